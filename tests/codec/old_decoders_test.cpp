// Decoders of unpack versions 20/26 and 15.
#include <gtest/gtest.h>

#include <random>

#include "codec/decompressor.h"
#include "decoder_channel_double.h"
#include "lz29_writer.h"

namespace {

using lz29test::CanonicalCodes;
using lz29test::TestBitWriter;

const uint32_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const int kLengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Writer of version-20 LZ streams with the bytes a decoder must produce.
class Lz20Writer {
 public:
  // A header with main symbols 9 bits, distance slots 6, repeat lengths 5,
  // all written as differences to the previous header (keepOld) or to zeros.
  void Header(bool keepOld, uint8_t mainLength = 9) {
    bits.Put(0, 1);
    bits.Put(keepOld ? 1 : 0, 1);
    if (!keepOld) old_.assign(1028, 0);
    std::vector<uint8_t> pre(19, 5);
    for (uint8_t l : pre) bits.Put(l, 4);
    std::vector<uint32_t> preCodes = CanonicalCodes(pre);
    std::vector<uint8_t> lengths(374);
    for (int i = 0; i < 374; ++i) lengths[i] = i < 298 ? mainLength : i < 346 ? 6 : 5;
    // Differences first, then a run of the repeat code to show it.
    for (int i = 0; i < 374;) {
      if (i > 0 && i + 4 <= 298 && i % 50 == 1 && lengths[i - 1] == lengths[i]) {
        bits.Put(preCodes[16], 5);
        bits.Put(1, 2);  // 4 copies
        i += 4;
        continue;
      }
      bits.Put(preCodes[(lengths[i] - old_[i]) & 15], 5);
      ++i;
    }
    for (int i = 0; i < 374; ++i) old_[i] = lengths[i];
    main_.assign(lengths.begin(), lengths.begin() + 298);
    dist_.assign(lengths.begin() + 298, lengths.begin() + 346);
    rep_.assign(lengths.begin() + 346, lengths.end());
    mainCodes_ = CanonicalCodes(main_);
    distCodes_ = CanonicalCodes(dist_);
    repCodes_ = CanonicalCodes(rep_);
  }
  void Symbol(uint32_t s) { bits.Put(mainCodes_[s], main_[s]); }
  void Literal(uint8_t b) {
    Symbol(b);
    Out(std::string(1, static_cast<char>(b)));
  }
  void Literals(const std::string& s) {
    for (unsigned char c : s) Literal(c);
  }
  void Match(uint32_t length, uint32_t distance) {
    uint32_t adjusted = length - 3 - (distance >= 0x2000) - (distance >= 0x40000);
    int code = 27;
    while (kLengthBase[code] > adjusted) --code;
    Symbol(270 + static_cast<uint32_t>(code));
    bits.Put(adjusted - kLengthBase[code], kLengthBits[code]);
    uint32_t d = distance - 1;
    int slot = 47;
    while (SlotBase(slot) > d) --slot;
    bits.Put(distCodes_[slot], dist_[slot]);
    bits.Put(d - SlotBase(slot), SlotBits(slot));
    Copy(length, distance);
  }
  void Remembered(int back, uint32_t length) {
    uint32_t distance = distances_[(index_ - back) & 3];
    uint32_t adjusted = length - 2 - (distance > 256) - (distance >= 0x2000) - (distance >= 0x40000);
    int code = 27;
    while (kLengthBase[code] > adjusted) --code;
    EXPECT_LT(adjusted - kLengthBase[code], 1u << kLengthBits[code]);
    Symbol(256 + static_cast<uint32_t>(back));
    bits.Put(repCodes_[code], rep_[code]);
    bits.Put(adjusted - kLengthBase[code], kLengthBits[code]);
    Copy(length, distance);
  }
  void RepeatLast() {
    Symbol(256);
    Copy(lastLength_, lastDistance_);
  }
  void Short(uint32_t distance) {
    static const uint32_t base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static const int extra[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    int k = 7;
    while (base[k] > distance - 1) --k;
    Symbol(261 + static_cast<uint32_t>(k));
    bits.Put(distance - 1 - base[k], extra[k]);
    Copy(2, distance);
  }

  TestBitWriter bits;
  std::string expected;

 private:
  static uint32_t SlotBits(int slot) { return slot < 4 ? 0 : slot < 34 ? (slot - 2) / 2 : 16; }
  static uint32_t SlotBase(int slot) {
    uint32_t b = 0;
    for (int s = 0; s < slot; ++s) b += 1u << SlotBits(s);
    return b;
  }
  void Out(const std::string& s) {
    expected += s;
    window_ += s;
  }
  void Copy(uint32_t length, uint32_t distance) {
    distances_[index_] = distance;
    index_ = (index_ + 1) & 3;
    lastLength_ = length;
    lastDistance_ = distance;
    for (uint32_t i = 0; i < length; ++i) {
      ASSERT_LE(distance, window_.size());
      Out(std::string(1, window_[window_.size() - distance]));
    }
  }
  std::vector<uint8_t> old_ = std::vector<uint8_t>(1028, 0);
  std::vector<uint8_t> main_, dist_, rep_;
  std::vector<uint32_t> mainCodes_, distCodes_, repCodes_;
  std::string window_;
  uint32_t distances_[4] = {};
  uint32_t index_ = 0;
  uint32_t lastLength_ = 0, lastDistance_ = 0;
};

std::string DecodeWith(Decompressor& decoder, ChannelDouble& channel, const std::vector<uint8_t>& stream, int64_t size,
                int version, bool solid) {
  channel.Feed(stream);
  decoder.TargetSize = size;
  decoder.Finished = false;
  decoder.Run(version, solid);
  return channel.output;
}

// The first file of the solid test: every token kind, a new table within the
// file, and the next file's table right behind its last symbol (read with
// this file, used by the next).
std::vector<uint8_t> FirstFile(Lz20Writer& writer, std::string& expected) {
  writer.Header(false);
  writer.Literals("version twenty and twenty-six ");
  writer.Match(9, 4);
  writer.Short(7);
  writer.RepeatLast();  // also pushes the distance again
  writer.Remembered(2, 5);
  writer.Remembered(1, 2);
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 23));
  writer.Literals(text);
  writer.Match(40, 300);
  writer.Remembered(1, 200);  // above 256: one more than the coded length
  writer.Symbol(269);
  writer.Header(true, 10);    // as differences to the old lengths
  writer.Literals("after the new table");
  expected = writer.expected;
  writer.Symbol(269);
  writer.Header(true, 9);
  writer.bits.AlignZero();
  std::vector<uint8_t> stream = writer.bits.bytes;
  stream.insert(stream.end(), 8, 0);
  return stream;
}

TEST(Decompressor20, LzTokensTablesAndSolidContinuation) {
  for (size_t piece : {0, 1, 3, 16}) {
    SCOPED_TRACE(piece);
    Lz20Writer writer;
    std::string firstExpected;
    std::vector<uint8_t> first = FirstFile(writer, firstExpected);
    ChannelDouble channel;
    if (piece) channel.pieces = {piece};
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    ASSERT_EQ(DecodeWith(decoder, channel, first, static_cast<int64_t>(firstExpected.size()), 20, false),
              firstExpected);

    writer.bits = TestBitWriter();
    writer.expected.clear();
    writer.Literals("solid");
    writer.Match(12, 30);
    writer.bits.AlignZero();
    std::vector<uint8_t> second = writer.bits.bytes;
    second.insert(second.end(), 8, 0);
    EXPECT_EQ(DecodeWith(decoder, channel, second, static_cast<int64_t>(writer.expected.size()), 26, true),
              writer.expected);
  }
}

TEST(Decompressor20, AudioBlockUndoesTheFirstPredictions) {
  // One channel; the predictor starts at 0, so the first byte is -symbol and
  // the second follows the last byte (weights are still 0).
  TestBitWriter bits;
  bits.Put(1, 1);  // audio
  bits.Put(0, 1);
  bits.Put(0, 2);  // one channel
  std::vector<uint8_t> pre(19, 5);
  for (uint8_t l : pre) bits.Put(l, 4);
  std::vector<uint32_t> preCodes = CanonicalCodes(pre);
  for (int i = 0; i < 257; ++i) bits.Put(preCodes[9], 5);
  std::vector<uint8_t> lengths(257, 9);
  std::vector<uint32_t> codes = CanonicalCodes(lengths);
  bits.Put(codes[0x10], 9);  // byte = 0 - 0x10 = 0xF0
  bits.Put(codes[0x00], 9);  // prediction = last byte = 0xF0
  bits.Put(codes[0xFF], 9);  // past the size: read as the lookahead symbol only
  bits.AlignZero();
  std::vector<uint8_t> stream = bits.bytes;
  for (int i = 0; i < 8; ++i) stream.push_back(0);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  std::string out = DecodeWith(decoder, channel, stream, 2, 20, false);
  EXPECT_EQ(out, std::string("\xF0\xF0", 2));
}

TEST(OldDecoders, HostileStreamsEndQuietly) {
  std::mt19937 random(9);
  for (int version : {15, 20, 26}) {
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<uint8_t> noise(static_cast<size_t>(trial) * 53);
      for (auto& b : noise) b = static_cast<uint8_t>(trial % 3 == 0 ? 0 : trial % 3 == 1 ? 0xFF : random());
      ChannelDouble channel;
      Decompressor decoder(channel.AsCoder());
      decoder.SetWindow(nullptr);
      DecodeWith(decoder, channel, noise, 100000, version, false);
      // A few bytes beyond the size may come out with the last match.
      EXPECT_LE(channel.output.size(), 100000u + 270u) << version;
      DecodeWith(decoder, channel, noise, 5000, version, true);
    }
  }
}

TEST(OldDecoders, Version15FillsItsSizeFromAnyInput) {
  // The method has no invalid codes: enough input always yields the size.
  std::mt19937 random(21);
  std::vector<uint8_t> noise(200000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  std::string out = DecodeWith(decoder, channel, noise, 20000, 15, false);
  EXPECT_GE(out.size(), 20000u);
  EXPECT_LE(out.size(), 20000u + 267u);
}

TEST(OldDecoders, VersionsSharingOneDecoderStayInBounds) {
  // Version 29 leaves tables of larger alphabets behind; a following solid
  // file of version 20 must not index its own smaller tables with them.
  lz29test::Lz29Writer writer;
  writer.DefaultHeader();
  writer.Literals("tables of version 29");
  writer.EndFile(false);
  std::mt19937 random(4);
  for (int trial = 0; trial < 40; ++trial) {
    ChannelDouble channel;
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    DecodeWith(decoder, channel, writer.bits.bytes, 20, 29, false);
    for (int version : {20, 29, 15, 26}) {
      std::vector<uint8_t> noise(64 + trial * 17);
      for (auto& b : noise) b = static_cast<uint8_t>(random());
      DecodeWith(decoder, channel, noise, 4000, version, true);
    }
  }
}

}  // namespace
