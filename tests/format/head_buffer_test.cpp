// Header buffers and the wide-name codec: the byte layouts the format
// depends on, encryption in whole blocks, and decoding hostile streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "format/block_format.h"
#include "format/builder_helpers.h"
#include "format/head_buffer.h"

using fixture::ScratchDir;

namespace {

std::vector<uint8_t> Encode(const char* name, const std::u16string& wide) {
  std::vector<uint8_t> out(kWideStreamBufferSize);
  WideNameCodec codec;
  int32_t size = codec.Encode(name, reinterpret_cast<const WideChar*>(wide.c_str()), out.data());
  out.resize(size_t(size));
  return out;
}

std::u16string Decode(const char* name, const std::vector<uint8_t>& stream, int32_t maxUnits = 1024) {
  std::vector<WideChar> out(size_t(maxUnits) + 1, 0x7777);
  WideNameCodec codec;
  codec.Decode(name, stream.data(), int32_t(stream.size()), out.data(), maxUnits);
  return std::u16string(reinterpret_cast<const char16_t*>(out.data()));
}

TEST(WideNameCodec, KnownStreams) {
  struct Case {
    const char* name;
    std::u16string wide;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"", u"", {0x01, 0x00}},
      {"abc", u"abc", {0x01, 0xC0, 0x01}},
      {"a", u"a", {0x01, 0x00, 'a'}},
      // One unit above 0xFF: H = 0x04, operation 1 with its low byte.
      {"x", u"\x0416", {0x04, 0x40, 0x16}},
      // Bytes 0x80 and up stop a plain run even where the units equal them
      // sign-extended: 'x' alone, a corrected run over them, a plain "yz".
      {"x\xC3\xA9yz", u"x\xFFC3\xFFA9yz", {0xFF, 0x3C, 'x', 0x80, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.name, c.wide), c.stream);
    EXPECT_EQ(Decode(c.name, c.stream), c.wide);
  }
}

TEST(WideNameCodec, RoundTripsMixedNames) {
  std::u16string longPlain(300, u'q');
  std::string longPlainNarrow(300, 'q');
  struct Case {
    std::string name;
    std::u16string wide;
  } cases[] = {
      {longPlainNarrow, longPlain},  // runs of 129, 129, then the rest
      {std::string(130, 'r'), std::u16string(130, u'r')},  // a remainder of one unit
      {"Z\xE9_\x80", u"Z\xFFE9_\xFF80"},  // high bytes never start a plain run
      {"doc??.txt", u"doc\x0414\x0415.txt"},
      {"ab??cd??", u"ab\x0410\x0411" u"cd\x2020\x2021"},  // two high bytes
      {"xyzw", u"\x0441\x0442\x0443\x0444"},  // a corrected run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> stream = Encode(c.name.c_str(), c.wide);
    EXPECT_EQ(Decode(c.name.c_str(), stream), c.wide);
  }
  // A plain run of 300 takes three runs: 129, 129, 42.
  std::vector<uint8_t> stream = Encode(longPlainNarrow.c_str(), longPlain);
  EXPECT_EQ(stream, (std::vector<uint8_t>{0x01, 0xFC, 127, 127, 40}));
}

TEST(WideNameCodec, DecodingStaysWithinItsLimits) {
  // A run that would pass the limit is cut and the last unit is the terminator.
  std::vector<uint8_t> run = {0x01, 0xC0, 0x7F};
  EXPECT_EQ(Decode("abcdefgh", run, 5), u"abcd");
  // A plain run over bytes 0x80 and up yields sign-extended units.
  std::vector<uint8_t> high = {0x01, 0xC0, 0x00};
  EXPECT_EQ(Decode("\xC3\xA9", high), u"\xFFC3\xFFA9");
  // Runs past the end of the 8-bit name read zeros, never beyond its buffer.
  EXPECT_EQ(Decode("a", run, 1024).size(), 1u);
  // Operations whose data bytes are missing end the name.
  std::vector<uint8_t> cut = {0x05, 0x80};
  EXPECT_EQ(Decode("n", cut), u"");
  std::vector<uint8_t> empty;
  EXPECT_EQ(Decode("n", empty), u"");
}

class CipherFillTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTable(); }
  ScratchDir dir_;
};

TEST_F(CipherFillTest, EncryptedHeadersTakeWholeBlocks) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string path = dir_.Path("h.bin");
  struct Case {
    int32_t headerBytes;
    int64_t written;
  } cases[] = {{13, 16}, {32, 32}, {40, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headerBytes);
    File out;
    ASSERT_TRUE(out.Create(path.c_str()));
    ArchiveCipher cipher;
    cipher.SetPassword("pw", salt, true, false);
    HeadBuilder builder(&out);
    builder.SetCipher(&cipher);
    for (int32_t i = 0; i < c.headerBytes - 2; i++) builder.PutU8(uint8_t(i));
    builder.Finish();
    EXPECT_EQ(out.Tell(), c.written);
    out.Close();

    // Reading back: prefix fill, then the rest; decrypted bytes match.
    File in;
    ASSERT_TRUE(in.Open(path.c_str()));
    ArchiveCipher reader;
    reader.SetPassword("pw", salt, false, false);
    HeadBuffer buf(&in);
    buf.SetCipher(&reader);
    buf.Fill(7);
    EXPECT_EQ(buf.BytesRead(), 16);
    buf.Fill(c.headerBytes - 7);
    EXPECT_EQ(buf.Held(), c.headerBytes);
    EXPECT_EQ(buf.BytesRead(), c.written);
    buf.SetPosition(2);
    for (int32_t i = 0; i < c.headerBytes - 2; i++) ASSERT_EQ(buf.GetU8(), uint8_t(i));
    // The stored CRC is that of the plain bytes before the padding.
    uint16_t stored = uint16_t(buf.Data()[0] | (buf.Data()[1] << 8));
    EXPECT_EQ(stored, uint16_t(~buf.HeaderCrc(false) & 0xFFFF));
  }
}

TEST_F(CipherFillTest, SecondFillReadsOnlyWhatTheFirstLacked) {
  std::string path = dir_.Write("z.bin", std::string(64, '\0'));
  const uint8_t salt[8] = {};
  struct Case {
    int32_t second;
    int32_t bytesRead;
  } cases[] = {{6, 16}, {25, 32}};
  for (const Case& c : cases) {
    File in;
    ASSERT_TRUE(in.Open(path.c_str()));
    ArchiveCipher cipher;
    cipher.SetPassword("pw", salt, false, false);
    HeadBuffer buf(&in);
    buf.SetCipher(&cipher);
    buf.Fill(7);
    buf.Fill(c.second);
    EXPECT_EQ(buf.BytesRead(), c.bytesRead);
    EXPECT_EQ(in.Tell(), c.bytesRead);
  }
}

TEST(HeadBufferTest, GettersPastTheHeldBytesYieldZeros) {
  HeadBuffer buf(nullptr);
  const uint8_t bytes[] = {0x34, 0x12, 0xAA};
  buf.Append(bytes, 3);
  EXPECT_EQ(buf.GetU16(), 0x1234);
  EXPECT_FALSE(buf.Overrun());
  EXPECT_EQ(buf.GetU32(), 0xAAu);
  EXPECT_TRUE(buf.Overrun());
  uint8_t out[4] = {9, 9, 9, 9};
  buf.GetBytes(out, 4);
  EXPECT_EQ(out[3], 0);
}

TEST(HeadBuilderTest, ExtendedTimeAndBodyCopy) {
  HeadBuilder builder(nullptr);
  builder.PutU16(0xC000);
  GrowBuffer<uint8_t> body;
  builder.CopyBody(body);
  ASSERT_EQ(body.Count, 2);
  EXPECT_EQ(body.Items[0], 0x00);
  EXPECT_EQ(body.Items[1], 0xC0);
  HeadBuilder empty(nullptr);
  empty.CopyBody(body);
  EXPECT_EQ(body.Count, 0);
}

}  // namespace
