// Data analyzer decisions: which coder a piece gets by method, and which
// code filters it detects.
#include "codec/data_analyzer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/options.h"
#include "codec/compressor.h"
#include "codec/filter_encoder.h"
#include "compressor_channel_double.h"
#include "crypto/crc32.h"

namespace {

std::string Random(size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned long long x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

std::string Words(size_t size) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "omega\n", "kappa ", "sigma ", "tau "};
  std::string random = Random(size, 5), out;
  for (size_t i = 0; out.size() < size; ++i) out += words[static_cast<uint8_t>(random[i]) % 8];
  out.resize(size);
  return out;
}

// Calls to a handful of absolute targets between random bytes.
std::string Code(size_t size) {
  std::string out = Random(size, 9);
  for (size_t i = 0; i < size; ++i)
    if (out[i] == '\xE8' || out[i] == '\xE9') out[i] = 0;
  for (size_t i = 16; i + 5 < size; i += 12) {
    uint32_t rel = 0x400 * (1 + (i / 600) % 3) - static_cast<uint32_t>(i);
    out[i] = (i % 5 == 0) ? '\xE9' : '\xE8';
    std::memcpy(&out[i + 1], &rel, 4);
  }
  return out;
}

class Analyzer : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    compressor.Allocate();
    std::memset(&settings, 0, sizeof(settings));
  }
  DataAnalyzer& Start(int methodIndex) {
    compressor.ResetState(false, methodIndex);
    compressor.Analyzer.SetFilterOptions(settings);
    return compressor.Analyzer;
  }
  // The mode of the mark the analyzer placed for a first piece, 0 for none.
  uint32_t CoderMark(int methodIndex, const std::string& data) {
    DataAnalyzer& analyzer = Start(methodIndex);
    uint8_t* w = compressor.Window();
    std::memcpy(w, data.data(), data.size());
    analyzer.AnalyzeBlock(0, w, static_cast<uint32_t>(data.size()));
    analyzer.ChooseCoder(0, true, w, static_cast<uint32_t>(data.size()));
    return compressor.Marks.Count == 0 ? 0 : compressor.Marks.Modes[0];
  }

  PackChannelDouble channel;
  Compressor compressor{0x10000, channel.AsCoder()};
  CompressionSettings settings;
};

TEST_F(Analyzer, CoderChoiceByMethod) {
  const std::string uniform(32768, 'u');
  const std::string text = Words(32768);
  const std::string random = Random(32768, 3);
  struct Case {
    const char* name;
    const std::string& data;
    uint32_t marks[5];  // by method index 0..4
  } cases[] = {
      // One repeated byte goes to PPM where PPM is allowed at all.
      {"uniform", uniform, {0, 0, 0, kMarkToPpm, kMarkToPpm}},
      {"text", text, {0, 0, 0, kMarkToPpm, kMarkToPpm}},
      // Binary data stays with LZ.
      {"random", random, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    for (int method = 0; method < 5; ++method)
      EXPECT_EQ(CoderMark(method, c.data), c.marks[method]) << c.name << " method index " << method;
}

TEST_F(Analyzer, ForcedPpmStillLeavesSmallLaterPiecesToLz) {
  settings[1] = {kSettingForce, 0, 0};
  DataAnalyzer& analyzer = Start(2);
  std::string random = Random(32768, 4);
  uint8_t* w = compressor.Window();
  std::memcpy(w, random.data(), random.size());
  analyzer.AnalyzeBlock(0, w, 32768);
  analyzer.ChooseCoder(0, true, w, 32768);
  ASSERT_EQ(compressor.Marks.Count, 1);
  EXPECT_EQ(compressor.Marks.Modes[0], kMarkToPpm);
  analyzer.CountBlock(32768);
  compressor.Marks.Reset(compressor.WindowMask);
  analyzer.AnalyzeBlock(32768, w + 32768 - 100, 100);
  analyzer.ChooseCoder(32768, true, w, 100);
  EXPECT_EQ(compressor.Marks.Count, 0);
}

TEST_F(Analyzer, CodeFilterDetection) {
  std::string code = Code(32768);
  std::string random = Random(32768, 6);
  DataAnalyzer& analyzer = Start(2);
  const uint8_t* c = reinterpret_cast<const uint8_t*>(code.data());
  EXPECT_EQ(analyzer.DetectX86(c, 32768), kFilterE8);
  EXPECT_EQ(analyzer.DetectX86(reinterpret_cast<const uint8_t*>(random.data()), 32768), kFilterNone);
  // E8 and E9 together only from the third full block of a file on.
  analyzer.BlockCount = 2;
  int32_t later = analyzer.DetectX86(c, 32768);
  EXPECT_TRUE(later == kFilterE8 || later == kFilterE8E9);
  EXPECT_EQ(analyzer.DetectX86(c, 32767) == kFilterE8E9, false);

  FilterRegion regions[16];
  auto codeRegions = [&] {
    int count = analyzer.DetectFilters(c, 32768, regions, 0, 16), code = 0;
    for (int i = 0; i < count; ++i) code += regions[i].Type == kFilterE8 || regions[i].Type == kFilterE8E9;
    return code;
  };
  EXPECT_GE(codeRegions(), 1);
  // No code filter once the file is past its first 256 MB.
  analyzer.InputBytes = 0x10000000;
  EXPECT_EQ(codeRegions(), 0);
}

TEST_F(Analyzer, ReservedItaniumTemplateEndsTheTest) {
  DataAnalyzer& analyzer = Start(4);
  std::string bundles(4096 + 16, '\0');
  // Calls (opcode 5 in slot 2 of template 0x10) that all reach one target.
  for (size_t b = 0; b + 32 <= bundles.size(); b += 16) {
    uint8_t* x = reinterpret_cast<uint8_t*>(&bundles[b]);
    x[0] = 0x10;
    PutBitField(x, 5, 42 + 82, 4);
    PutBitField(x, static_cast<uint32_t>(1000 - b / 16), 18 + 82, 20);
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bundles.data());
  EXPECT_EQ(analyzer.DetectItanium(data, 4096), kFilterItanium);
  bundles[32] = 0x06;  // a reserved template before enough hits
  EXPECT_EQ(analyzer.DetectItanium(data, 4096), kFilterNone);
}

}  // namespace
