// The LZ parser's tokens, read back by their meaning: every match copies what
// the data holds, and long runs give the longest match the stream allows.
#include "codec/match_finder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/options.h"
#include "codec/compressor.h"
#include "compressor_channel_double.h"
#include "crypto/crc32.h"

namespace {

// Replays held tokens as a reader would (remembered distances and the last
// match included) and returns the bytes they stand for.
std::string Replay(const HuffCoder& coder) {
  std::string out;
  uint32_t rep[4] = {};
  uint32_t lastLen = 0, lastDist = 0;
  auto copy = [&](uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) {
      if (distance == 0 || distance > out.size()) {
        ADD_FAILURE() << "distance " << distance << " reaches before the data at " << out.size();
        return;
      }
      out += out[out.size() - distance];
    }
  };
  auto push = [&](uint32_t distance) {
    for (int i = 3; i > 0; --i) rep[i] = rep[i - 1];
    rep[0] = distance;
  };
  for (uint32_t t = 0; t < coder.TokenCount; ++t) {
    const LzToken& token = coder.Tokens[t];
    switch (token.Type) {
      case kTokenLiteral: out += static_cast<char>(token.Byte); break;
      case kTokenMatch: {
        uint32_t d = token.Value + 1;
        uint32_t length = token.Length + 3u + (d >= 0x2000) + (d >= 0x40000);
        push(d);
        lastLen = length;
        lastDist = d;
        copy(length, d);
        break;
      }
      case kTokenShortMatch:
        push(token.Value + 1);
        lastLen = 2;
        lastDist = token.Value + 1;
        copy(2, token.Value + 1);
        break;
      case kTokenRepeatLast: copy(lastLen, lastDist); break;
      case kTokenRepeatDistance: {
        uint32_t i = token.Value, d = rep[i];
        for (; i > 0; --i) rep[i] = rep[i - 1];
        rep[0] = d;
        lastLen = token.Length + 2u;
        lastDist = d;
        copy(lastLen, d);
        break;
      }
      default: break;
    }
  }
  return out;
}

class MatchFinder : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    compressor.Allocate();
    std::memset(&settings, 0, sizeof(settings));
    settings[1].Mode = kSettingOff;  // no PPM: every method parses with LZ
  }
  // Parses one file and leaves its tokens held (LZ mode keeps them).
  void Parse(const std::string& data, int methodIndex) {
    channel.Feed(data);
    compressor.CompressFile(false, methodIndex, &settings);
    ASSERT_EQ(compressor.Mode, kModeLz);
  }

  PackChannelDouble channel;
  Compressor compressor{0x10000, channel.AsCoder()};
  CompressionSettings settings;
};

TEST_F(MatchFinder, TokensCopyWhatTheDataHolds) {
  std::string data;
  for (int i = 0; data.size() < 9000; ++i) {
    data += "token " + std::to_string(i % 37) + " of " + std::to_string(i % 11) + "; ";
    if (i % 50 == 0) data.append(static_cast<size_t>(20 + i % 90), static_cast<char>('A' + i % 5));
  }
  for (int method = 0; method < 5; ++method) {
    Parse(data, method);
    EXPECT_TRUE(Replay(compressor.Huff) == data) << "method index " << method;
    compressor.Finish();
  }
}

TEST_F(MatchFinder, LongRunTakesTheLongestMatch) {
  // Position 0 doubles as "no earlier position", so the run starts at 1.
  const std::string data = "x" + std::string(301, 'a');
  Parse(data, 0);
  const HuffCoder& huff = compressor.Huff;
  ASSERT_GE(huff.TokenCount, 4u);
  EXPECT_EQ(huff.Tokens[0].Type, kTokenFileStart);
  EXPECT_EQ(huff.Tokens[1].Type, kTokenLiteral);
  EXPECT_EQ(huff.Tokens[2].Type, kTokenLiteral);
  EXPECT_EQ(huff.Tokens[3].Type, kTokenMatch);
  EXPECT_EQ(huff.Tokens[3].Length, 257 - 3);  // the longest match
  EXPECT_EQ(huff.Tokens[3].Value, 0u);        // distance 1
  EXPECT_TRUE(Replay(huff) == data);
}

TEST_F(MatchFinder, ShortLengthsStayNearDistanceLimits) {
  // Three-byte and four-byte repeats far apart, among random bytes that
  // repeat nothing: the parser may code them only where the stream's
  // length rules allow (a replay failure shows a wrong length code).
  std::string data(60000, '\0');
  unsigned long long x = 7;
  for (char& c : data) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(x >> 56);
  }
  for (size_t at : {100u, 100u + 0x1FFF, 100u + 0x2000 + 7, 30000u, 30000u + 0x2001}) std::memcpy(&data[at], "kez3", 4);
  for (int method : {0, 2, 4}) {
    Parse(data.substr(0, 12000), method);  // one block of tokens at most
    EXPECT_TRUE(Replay(compressor.Huff) == data.substr(0, 12000)) << method;
    compressor.Finish();
  }
}

TEST_F(MatchFinder, PackedBytesArePinnedAtEveryMethod) {
  // Speed work on the match finder must not change what it finds. A mix
  // that wraps the 64 KB window four times: text that repeats near and far,
  // bytes that repeat nothing (their chains run into links the window has
  // overwritten), and such bytes again from beyond the window's reach.
  std::string data;
  unsigned long long x = 11;
  auto noise = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      data += static_cast<char>(x >> 56);
    }
  };
  for (int i = 0; data.size() < 60000; ++i) data += "line " + std::to_string(i % 97) + " holds " + std::to_string(i * 7 % 13) + "\n";
  noise(100000);
  data += data.substr(70000, 30000);  // 100 KB back: out of reach
  data += data.substr(190000, 8000);  // 8 KB back
  noise(60000);
  data += data.substr(1000, 20000);
  // The 256 KB window wraps once: the smallest whose chains are walked ahead.
  const struct {
    uint32_t window;
    uint32_t expected[5];
  } cases[] = {
      {0x10000, {0x5541FF79, 0xDF963BA8, 0x56C7076C, 0x84BFE597, 0x0A41351C}},
      {0x40000, {0x60F599DA, 0x53B6E2C4, 0x8A3CECA4, 0x623ADBE2, 0x1356901B}},
  };
  for (const auto& c : cases) {
    for (int method = 0; method < 5; ++method) {
      PackChannelDouble out;
      Compressor packer(c.window, out.AsCoder());
      packer.Allocate();
      for (const std::string& file : {data, data.substr(5000)}) {
        out.Feed(file);
        packer.CompressFile(true, method, &settings);
      }
      packer.Finish();
      EXPECT_EQ(Crc32Update(0xFFFFFFFFu, out.output.data(), out.output.size()), c.expected[method])
          << "window " << c.window << ", method index " << method;
    }
  }
}

}  // namespace
