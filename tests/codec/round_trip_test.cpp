// Round trips: whatever the compressor writes, the decompressor must give
// back byte for byte, for every method, dictionary size and kind of data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/options.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "compressor_channel_double.h"
#include "crypto/crc32.h"
#include "decoder_channel_double.h"

namespace {

// A 64-bit xorshift generator, so the same size and seed give the same bytes on every run and a
// failure repeats. The + 1 matters for seed 0: a state of 0 would stay 0 through all shifts, while
// seed 0 starts from 1.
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

std::string Text(size_t size, unsigned seed) {
  static const char* words[] = {"the ", "archive ", "window ", "of ", "data ", "compress ", "and ", "files, ",
                                "volume ", "header ", "match ", "a ", "solid ", "block.\n", "record ", "is "};
  std::string random = Random(size, seed);
  std::string out;
  // Every word has at least two characters, so i stays below size and the modulo only bounds the
  // index. Size 0 never enters the loop, so there is no division by zero.
  for (size_t i = 0; out.size() < size; ++i) out += words[static_cast<uint8_t>(random[i % size]) % 16];
  out.resize(size);
  return out;
}

std::string Runs(size_t size) {
  std::string out;
  // Run lengths go from 1 to 400 and the byte value cycles through 0 to 6: one 0, then 38 ones,
  // then 75 twos. Neighbouring runs differ in value, so they never merge into a longer one.
  for (int i = 0; out.size() < size; ++i) out.append(static_cast<size_t>(1 + (i * 37) % 400), static_cast<char>(i % 7));
  out.resize(size);
  return out;
}

// Code-like bytes: calls to a few absolute targets among random filler.
std::string X86(size_t size, unsigned seed) {
  std::string out = Random(size, seed);
  for (size_t i = 0; i + 5 < size; i += 7 + (static_cast<uint8_t>(out[i]) % 9)) {
    if (out[i] == '\xE8' || out[i] == '\xE9') out[i] = 0;
    uint32_t target = 0x1000 * (1 + (i / 64) % 5);
    // The distance is counted from the opcode's own position and wraps modulo 2^32 once i passes
    // the target. At i = 15 and i = 30 the target is 0x1000 both times, but the stored values are
    // 0xFF1 and 0xFE2: the repetition shows only after relative addresses are turned into absolute
    // ones.
    uint32_t rel = target - static_cast<uint32_t>(i);
    out[i] = (i % 3 == 0) ? '\xE9' : '\xE8';
    for (int k = 0; k < 4; ++k) out[i + 1 + k] = static_cast<char>(rel >> (8 * k));
  }
  return out;
}

// Stereo 16-bit sound.
std::string Audio(size_t size) {
  std::string out(size, '\0');
  // A frame is four bytes, left then right, low byte first. Up to three bytes at the end stay zero
  // when size is not a multiple of 4. The left peak is at most 8300, well inside int16_t.
  for (size_t i = 0; i + 3 < size; i += 4) {
    double t = static_cast<double>(i / 4);
    int16_t l = static_cast<int16_t>(8000 * std::sin(t / 23.0) + 300 * std::sin(t / 3.1));
    int16_t r = static_cast<int16_t>(6000 * std::sin(t / 41.0 + 1));
    out[i] = static_cast<char>(l);
    out[i + 1] = static_cast<char>(l >> 8);
    out[i + 2] = static_cast<char>(r);
    out[i + 3] = static_cast<char>(r >> 8);
  }
  return out;
}

// A 24-bit image with smooth gradients, rows of 301 pixels.
std::string Image(size_t size) {
  std::string out(size, '\0');
  const size_t width = 301;
  // Each colour has its own slope: it grows by c + 1 per pixel to the right and by 3 - c per row
  // down, plus a slow x*y term. Pixel 1 of row 0 is 1, 2, 3. A row takes 903 bytes.
  for (size_t i = 0; i < size; ++i) {
    size_t pixel = i / 3, x = pixel % width, y = pixel / width;
    int c = static_cast<int>(i % 3);
    out[i] = static_cast<char>((x * (c + 1) + y * (3 - c) + ((x * y) >> 6)) & 0xFF);
  }
  return out;
}

// A table of slowly growing 32-bit numbers.
std::string Table(size_t size) {
  std::string out(size, '\0');
  uint32_t v = 1000;
  for (size_t i = 0; i + 3 < size; i += 4) {
    // Steps lie between 3 and 13: the table starts 1003, 1010, 1021, 1025. The low byte of each
    // number changes all the time and the high ones seldom, which suits a delta at distance 4.
    v += 3 + (i % 11);
    std::memcpy(&out[i], &v, 4);
  }
  return out;
}

// Packed bytes by file, in the order in which the files were given to Pack.
struct Packed {
  std::vector<std::vector<uint8_t>> files;
};

// Pack compresses into memory, ExpectUnpacks decodes and compares, and Check joins the two using
// the settings member. Settings are zeroed before each test; a test that needs others changes the
// member before it calls Check.
class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    std::memset(&settings, 0, sizeof(settings));
  }

  // Packs the files as one run (solid or not) and returns each file's bytes.
  Packed Pack(const std::vector<std::string>& files, int method, bool solid, uint32_t window,
              const CompressionSettings* s, std::vector<size_t> pieces = {}) {
    PackChannelDouble channel;
    channel.pieces = std::move(pieces);
    Compressor compressor(window, channel.AsCoder());
    compressor.Allocate();
    compressor.Huff.SetOwner(&channel);
    for (const std::string& data : files) {
      channel.Feed(data);
      // Tests count methods from 1 to 5, while CompressFile takes 0 to 4. One Compressor serves
      // all the files even in a non-solid run, so anything it carried over between them would show
      // up in the fresh decoders of ExpectUnpacks.
      compressor.CompressFile(solid, method - 1, s);
      if (!solid) compressor.Finish();
    }
    // A solid run is one stream, so it is finished once, after the last file, instead of after
    // each.
    if (solid) compressor.Finish();
    Packed packed;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The loop below therefore also stops at the number of file ends recorded.
    EXPECT_EQ(channel.fileStarts.size(), files.size());
    EXPECT_EQ(channel.fileEnds.size(), files.size());
    for (size_t i = 0; i < files.size() && i < channel.fileEnds.size(); ++i) packed.files.push_back(channel.File(i));
    return packed;
  }

  void ExpectUnpacks(const Packed& packed, const std::vector<std::string>& files, bool solid,
                     const std::string& label) {
    // A non-solid file gets a fresh decoder, so that a reference into an
    // earlier file's window cannot decode correctly by accident.
    ChannelDouble channel;
    std::unique_ptr<Decompressor> decoder;
    for (size_t i = 0; i < files.size() && i < packed.files.size(); ++i) {
      if (!solid || i == 0) {
        decoder = std::make_unique<Decompressor>(channel.AsCoder());
        decoder->SetWindow(nullptr);
      }
      // The channel outlives the single file, so its output is cleared, and TargetSize and
      // Finished are set again before each Run. The second argument of Run is true only from the
      // second file of a solid run on, when the decoder must keep its state.
      channel.Feed(packed.files[i]);
      channel.output.clear();
      decoder->TargetSize = static_cast<int64_t>(files[i].size());
      decoder->Finished = false;
      decoder->Run(29, solid && i > 0);
      ASSERT_EQ(channel.output.size(), files[i].size()) << label << " file " << i;
      // The decoder cuts its output at the file's size; what it decoded in
      // all shows a stream that says more than the file holds.
      ASSERT_EQ(decoder->WrittenSize, static_cast<int64_t>(files[i].size())) << label << " file " << i;
      // Comparing inside ASSERT_TRUE keeps a mismatch from printing two strings of perhaps 100,000
      // bytes.
      ASSERT_TRUE(channel.output == files[i]) << label << " file " << i << " differs";
    }
  }

  void Check(const std::vector<std::string>& files, int method, bool solid, uint32_t window,
             const std::string& label, std::vector<size_t> pieces = {}) {
    Packed packed = Pack(files, method, solid, window, &settings, std::move(pieces));
    ExpectUnpacks(packed, files, solid, label);
  }

  CompressionSettings settings;
};

TEST_F(RoundTrip, EveryMethodOnEveryKindOfData) {
  struct Kind {
    const char* name;
    std::string data;
  } kinds[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"five bytes", "abcab"},
      {"text", Text(150000, 1)},
      {"random", Random(70000, 2)},
      {"runs", Runs(90000)},
      {"one byte repeated", std::string(100000, 'q')},
      {"code", X86(100000, 3)},
      {"audio", Audio(120000)},
      {"image", Image(130000)},
      {"table", Table(80000)},
  };
  for (int method = 1; method <= 5; ++method) {
    for (const Kind& kind : kinds) {
      Check({kind.data}, method, false, 0x400000, std::string(kind.name) + " -m" + std::to_string(method));
      // A fatal assertion leaves only the function it stands in, here ExpectUnpacks. Without this
      // check the loops would run on through the remaining combinations.
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(RoundTrip, TinyFilesOneByOne) {
  for (int method = 1; method <= 5; ++method) {
    for (size_t size = 0; size <= 5; ++size) {
      std::string data = Random(size, static_cast<unsigned>(size));
      Check({data}, method, false, 0x10000, "size " + std::to_string(size));
      // The same few bytes three times with an empty file between them: later files can refer back
      // to earlier ones, and a file without data must not upset the stream.
      Check({data, data, "", data}, method, true, 0x10000, "solid size " + std::to_string(size));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(RoundTrip, EveryDictionarySizeAcrossTheWindowEdge) {
  // More data than the smaller windows hold, with repeats further back
  // than some of them reach.
  std::string block = Text(40000, 7) + Random(30000, 8);
  std::string data;
  // Five rounds make 385,000 bytes, and each block returns 75,000 to 78,000 bytes after its last
  // copy. That is out of reach for a 64K window and within reach from 128K up; windows of 64K,
  // 128K and 256K are also smaller than the whole input.
  for (int i = 0; i < 5; ++i) data += block + Runs(5000 + i * 1000);
  for (uint32_t window = 0x10000; window <= 0x400000; window *= 2) {
    for (int method : {1, 3, 5}) {
      Check({data}, method, false, window, "window " + std::to_string(window) + " -m" + std::to_string(method));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(RoundTrip, SolidRunsCarryStateAcrossFiles) {
  // The fifth file equals the first and starts 70,500 bytes after it, so a 4 MB window can reach
  // the copy and a 64K window cannot. The empty third file checks that state passes through a file
  // with no data.
  std::vector<std::string> files = {Text(30000, 11), Text(500, 12), "", X86(40000, 13), Text(30000, 11),
                                    Audio(50000),    Random(3000, 14), std::string(20000, 'z')};
  for (int method = 1; method <= 5; ++method) {
    Check(files, method, true, 0x400000, "solid -m" + std::to_string(method));
    Check(files, method, true, 0x10000, "solid 64K -m" + std::to_string(method));
    Check(files, method, false, 0x10000, "non-solid -m" + std::to_string(method));
    if (HasFatalFailure()) return;
  }
}

TEST_F(RoundTrip, SmallReadsAndTokenBlockLimits) {
  // Pieces shorter than the analyzer's and filters' thresholds, and inputs
  // that put a file end right at the 16,384-token block limit.
  std::string text = Text(60000, 21);
  for (int method : {2, 4}) {
    Check({text}, method, false, 0x400000, "dribbled", {1, 100, 7, 5000, 129});
    // Random bytes offer hardly any matches, so the number of tokens is close to the number of
    // bytes: just under, at and just over one block, and two full blocks. The short second file
    // then continues right after that edge.
    for (size_t size : {16383u, 16384u, 16385u, 32768u}) {
      std::string literals = Random(size, static_cast<unsigned>(size));
      Check({literals, literals.substr(0, 100)}, method, true, 0x400000, "tokens " + std::to_string(size));
    }
    if (HasFatalFailure()) return;
  }
}

TEST_F(RoundTrip, ForcedCompressionSettings) {
  struct Case {
    const char* name;
    // Index into settings; mode and the two parameters are stored in that entry.
    int slot;
    int mode;
    int param1;
    int param2;
    std::string data;
    int secondSlot = 0;  // also forced on, when not 0
  } cases[] = {
      {"text PPM forced", 1, kSettingForce, 0, 0, Random(40000, 31) + Text(40000, 32)},
      {"PPM order and memory", 1, kSettingForce, 100, 200, Text(60000, 33)},
      {"PPM order 2", 1, kSettingForce, 2, 1, Text(30000, 34)},
      {"x86 forced", 2, kSettingForce, 0, 0, Random(50000, 35)},
      {"audio forced 3 channels", 5, kSettingForce, 3, 0, Audio(60000)},
      {"audio forced, channels detected", 5, kSettingForce, 0, 0, Audio(60000)},
      {"image forced", 6, kSettingForce, 0, 0, Image(70000)},
      {"delta forced 4 channels", 7, kSettingForce, 4, 0, Table(70000)},
      {"Itanium forced", 8, kSettingForce, 0, 0, Random(50000, 36)},
      {"everything off", 1, kSettingOff, 0, 0, Text(30000, 37)},
      // Filter records written while the PPM coder runs.
      {"PPM with audio records", 1, kSettingForce, 0, 0, Text(40000, 38) + Audio(60000) + Text(30000, 39), 5},
      {"PPM with delta records", 1, kSettingForce, 0, 0, Text(40000, 40) + Table(60000), 7},
  };
  for (const Case& c : cases) {
    for (int method : {3, 5}) {
      // Clears what the previous case or method forced, so that only this case's slots are set.
      std::memset(&settings, 0, sizeof(settings));
      settings[c.slot] = {c.mode, c.param1, c.param2};
      if (c.secondSlot != 0) settings[c.secondSlot] = {kSettingForce, 0, 0};
      // The second file repeats the start of the first: packed by itself in the non-solid run, and
      // with the first file's state behind it in the solid one.
      Check({c.data, c.data.substr(0, 1000)}, method, false, 0x400000, c.name);
      Check({c.data, c.data.substr(0, 1000)}, method, true, 0x400000, std::string(c.name) + " solid");
      if (HasFatalFailure()) return;
    }
  }
}

// A solid update unpacks the kept files straight into the compressor's
// window and goes on from the decoder's state.
TEST_F(RoundTrip, ImportedSolidStateContinuesTheStream) {
  std::string first = Text(200000, 51) + Audio(40000) + Runs(20000);
  // The second file opens with bytes 150,000 to 210,000 of the first, the end of its text and the
  // start of its sound. They lie 110,000 bytes back, so the 4 MB window can use them across the
  // import and the 64K window cannot.
  std::string second = first.substr(150000, 60000) + Text(20000, 52);
  for (int method : {1, 3, 5}) {
    Packed kept = Pack({first}, method, true, 0x400000, &settings);
    for (uint32_t window : {0x400000u, 0x10000u}) {
      PackChannelDouble channel;
      Compressor compressor(window, channel.AsCoder());
      compressor.Allocate(true);
      compressor.Huff.SetOwner(&channel);
      ChannelDouble feed;
      Decompressor unpacker(feed.AsCoder());
      // The order matters: the window must be allocated before the unpacker is pointed at it, and
      // the kept file must be fully decoded before its state is imported.
      unpacker.SetWindow(compressor.Window());
      feed.Feed(kept.files[0]);
      unpacker.TargetSize = static_cast<int64_t>(first.size());
      unpacker.Finished = false;
      unpacker.Run(29, false);
      ASSERT_TRUE(feed.output == first);
      compressor.ImportSolidState(&unpacker);
      channel.Feed(second);
      compressor.CompressFile(true, method - 1, &settings);
      compressor.Finish();
      ASSERT_EQ(channel.fileEnds.size(), 1u);
      Packed all;
      // One decoder reads the kept bytes and then the new ones, so the new file decodes only if
      // the compressor continued exactly from where the kept stream ended.
      all.files = {kept.files[0], channel.File(0)};
      ExpectUnpacks(all, {first, second}, true, "imported, window " + std::to_string(window));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(RoundTrip, StreamsStartWithTheBlockKindOfTheirFirstCoder) {
  // Text at -m5 goes to PPM at its first byte: no Huffman table comes
  // before the PPM block header. At -m1 the stream opens with a table.
  std::string text = Text(50000, 61);
  Packed ppm = Pack({text}, 5, false, 0x400000, &settings);
  // Guards the read of the first byte below.
  ASSERT_FALSE(ppm.files[0].empty());
  EXPECT_EQ(ppm.files[0][0] & stream29::kHeaderPpmBit, stream29::kHeaderPpmBit);
  Packed lz = Pack({text}, 1, false, 0x400000, &settings);
  EXPECT_EQ(lz.files[0][0] & stream29::kHeaderPpmBit, 0);
  // Unencrypted packed data is not padded to the cipher's block size.
  EXPECT_NE(lz.files[0].size() % 16, 0u);
}

TEST_F(RoundTrip, DataHeaderPayloadsWithoutSettings) {
  std::string payload = Text(5000, 41);
  // Passes a null settings pointer, which is a different case from the zeroed settings used by
  // Check.
  Packed packed = Pack({payload}, 3, false, 0x10000, nullptr);
  ExpectUnpacks(packed, {payload}, false, "payload");
}

}  // namespace
