// PPM blocks of the version-29 stream as the decompressor reads them: the
// escape codes (match, run, filter record, block end, literal escape), a new
// escape value, and a match longer than the LZ flush margin at the window end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bit_output.h"
#include "codec/decompressor.h"
#include "codec/ppm_model.h"
#include "decoder_channel_double.h"
#include "lz29_writer.h"

namespace {

class CollectingOutput : public BitOutput {
 public:
  void FlushBuffer() override {
    bytes.insert(bytes.end(), Buffer, Buffer + Length);
    Length = 0;
  }
  std::vector<uint8_t> bytes;
};

// Writes PPM-coded symbols and keeps the bytes a decoder must produce.
class PpmWriter {
 public:
  PpmWriter() { out.Reset(); }
  void Begin(int escape = -1) {
    out.FlushBits();
    model.BeginEncoding(&out, 6, 1, !started_, escape);
    started_ = true;
    if (escape >= 0) escape_ = escape;
  }
  void Literal(uint8_t b) {
    model.EncodeByte(b);
    if (b == escape_) model.EncodeByte(1);
    expected.push_back(static_cast<char>(b));
  }
  void Literals(const std::string& s) {
    for (unsigned char c : s) Literal(c);
  }
  // The escape followed by a code that means nothing else: a literal escape byte.
  void OddEscape(uint8_t code) {
    model.EncodeByte(escape_);
    model.EncodeByte(code);
    expected.push_back(static_cast<char>(escape_));
  }
  void Match(uint32_t length, uint32_t distance) {
    model.EncodeByte(escape_);
    model.EncodeByte(4);
    uint32_t d = distance - 2;
    model.EncodeByte(static_cast<int>((d >> 16) & 0xFF));
    model.EncodeByte(static_cast<int>((d >> 8) & 0xFF));
    model.EncodeByte(static_cast<int>(d & 0xFF));
    model.EncodeByte(static_cast<int>(length - 32));
    Copy(length, distance);
  }
  void Run(uint32_t length) {
    model.EncodeByte(escape_);
    model.EncodeByte(5);
    model.EncodeByte(static_cast<int>(length - 4));
    Copy(length, 1);
  }
  void Filter(uint8_t flags, const std::vector<uint8_t>& body) {
    model.EncodeByte(escape_);
    model.EncodeByte(3);
    size_t length = body.size();
    uint8_t sizeCode = length <= 6 ? static_cast<uint8_t>(length - 1) : length <= 262 ? 6 : 7;
    model.EncodeByte((flags & ~7) | sizeCode);
    if (sizeCode == 6) model.EncodeByte(static_cast<int>(length - 7));
    if (sizeCode == 7) {
      model.EncodeByte(static_cast<int>(length >> 8));
      model.EncodeByte(static_cast<int>(length & 0xFF));
    }
    for (uint8_t b : body) model.EncodeByte(b);
  }
  // Escape 0 (a block header follows) or 2 (end of the file's data).
  void End(int code) {
    model.EncodeByte(escape_);
    model.EncodeByte(code);
    model.EndEncoding();
    out.FlushBits();
    out.FlushBuffer();
  }

  PpmModel model;
  CollectingOutput out;
  std::string expected;

 private:
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  }
  bool started_ = false;
  int escape_ = 2;
};

std::string Decode(Decompressor& decoder, ChannelDouble& channel, const std::vector<uint8_t>& stream, size_t size,
                   bool solid) {
  channel.Feed(stream);
  decoder.TargetSize = static_cast<int64_t>(size);
  decoder.Finished = false;
  decoder.Run(29, solid);
  return channel.output;
}

TEST(Decompressor29Ppm, EscapeCodesAndBlockSwitches) {
  PpmWriter writer;
  writer.Begin();
  writer.Literals("ppm block with \x02 escapes and repeats, ");
  writer.Match(40, 20);
  writer.Run(259);
  writer.OddEscape(1);
  writer.OddEscape(6);
  writer.OddEscape(255);
  // A delta filter over the next 64 bytes.
  const uint8_t delta[29] = {0x2F, 0x01, 0x9A, 0x41, 0x80, 0xEC, 0x27, 0x48, 0x2F, 0x09,
                             0x76, 0x6D, 0xD3, 0xEA, 0x41, 0x5B, 0x59, 0x44, 0xE8, 0x17,
                             0x5C, 0xE1, 0x6C, 0x91, 0x4C, 0x4E, 0x3F, 0x77, 0x00};
  lz29test::FilterBodyWriter body;
  body.Number(0);
  body.Number(0);
  body.Number(64);
  body.Bits(1, 7);
  body.Number(1);
  body.Number(29);
  for (uint8_t b : delta) body.Bits(b, 8);
  writer.Filter(0x80 | 0x20 | 0x10, body.Finish());
  size_t at = writer.expected.size();
  std::string block;
  for (int i = 0; i < 64; ++i) block.push_back('\xFF');  // each byte one more than the last
  writer.Literals(block);
  for (int i = 0; i < 64; ++i) writer.expected[at + i] = static_cast<char>(i + 1);
  writer.End(0);  // an LZ block follows
  std::vector<uint8_t> stream = writer.out.bytes;

  lz29test::Lz29Writer lz;
  lz.DefaultHeader();
  lz.Literals(" then LZ, ");
  lz.EndBlock();
  lz.bits.AlignZero();
  std::vector<uint8_t> tail = lz.bits.bytes;
  stream.insert(stream.end(), tail.begin(), tail.end());
  std::string expected = writer.expected + lz.expected;

  // Back to PPM with a new escape value; the model continues.
  PpmWriter& second = writer;
  second.out.bytes.clear();
  second.expected.clear();
  second.Begin(7);
  second.Literals("new escape \x07 and old \x02, ");
  second.Run(10);
  second.End(2);
  stream.insert(stream.end(), second.out.bytes.begin(), second.out.bytes.end());
  expected += second.expected;

  for (size_t piece : {0, 1, 13}) {
    ChannelDouble channel;
    if (piece) channel.pieces = {piece};
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    EXPECT_EQ(Decode(decoder, channel, stream, expected.size(), false), expected) << piece;
    EXPECT_EQ(decoder.EscapeValue, 7);
    EXPECT_FALSE(decoder.PpmError);
    EXPECT_FALSE(decoder.TablesRead);  // a following solid file starts with a header
  }
}

TEST(Decompressor29Ppm, LongMatchAtTheWindowEndLeavesUnflushedBytesAlone) {
  // A PPM match may be 287 bytes long. Started 270 bytes before the first
  // unflushed byte (here the window start) it must not overwrite it first.
  PpmWriter writer;
  writer.Begin();
  std::string head;
  for (int i = 0; i < 47; ++i) head.push_back(static_cast<char>('A' + i % 50));
  writer.Literals(head);
  for (int i = 0; i < 16193; ++i) writer.Run(259);
  ASSERT_EQ(writer.expected.size(), 0x400000u - 270);
  writer.Match(287, 0x300000);
  writer.Literals("end");
  writer.End(2);
  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  std::string out = Decode(decoder, channel, writer.out.bytes, writer.expected.size(), false);
  ASSERT_EQ(out.size(), writer.expected.size());
  EXPECT_EQ(out.substr(0, 47), head);
  EXPECT_TRUE(out == writer.expected);
}

TEST(Decompressor29Ppm, HeaderFaultsEndDecoding) {
  // Order 1 with a restart, and a block that continues a model that was
  // never started.
  for (uint8_t flags : {uint8_t(0x80 | 0x20 | 0x00), uint8_t(0x80 | 0x05)}) {
    std::vector<uint8_t> stream = {flags, 0, 0, 0, 0, 0, 0, 0, 0};
    ChannelDouble channel;
    Decompressor decoder(channel.AsCoder());
    decoder.SetWindow(nullptr);
    EXPECT_EQ(Decode(decoder, channel, stream, 100, false), "");
  }
}

TEST(Decompressor29Ppm, AModelIsContinuedOnlyWhereOneIsSound) {
  // Two PPM files of one solid run, the second continuing the model.
  PpmWriter writer;
  writer.Begin();
  writer.Literals("first file of the model ");
  writer.End(2);
  std::vector<uint8_t> first = writer.out.bytes;
  std::string firstExpected = writer.expected;
  writer.out.bytes.clear();
  writer.expected.clear();
  writer.Begin();
  writer.Literals("second file continues it");
  writer.End(2);
  std::vector<uint8_t> second = writer.out.bytes;
  ASSERT_EQ(second[0] & 0x20, 0);

  ChannelDouble channel;
  Decompressor decoder(channel.AsCoder());
  decoder.SetWindow(nullptr);
  EXPECT_EQ(Decode(decoder, channel, first, firstExpected.size(), false), firstExpected);
  EXPECT_EQ(Decode(decoder, channel, second, writer.expected.size(), true), writer.expected);
  // Not after a non-solid start, though the model's memory is still there.
  EXPECT_EQ(Decode(decoder, channel, second, writer.expected.size(), false), "");
  // Nor after the model failed on damaged data.
  Decompressor damaged(channel.AsCoder());
  damaged.SetWindow(nullptr);
  std::vector<uint8_t> broken = first;
  for (size_t i = 4; i < broken.size(); ++i) broken[i] = 0xFF;
  Decode(damaged, channel, broken, firstExpected.size(), false);
  ASSERT_TRUE(damaged.PpmError);
  EXPECT_EQ(Decode(damaged, channel, second, writer.expected.size(), true), "");
}

}  // namespace
