/*
 * Exercises CoderIO, the layer that moves bytes between a coder and its memory, file, cipher or
 * decoder and keeps counts and checksums on the way. The source side delivers plain data to be
 * packed, the packed side reads and writes compressed data, and the unpacked side takes decoded
 * output. Each side has its own counters, so most tests compare both the bytes and the totals. The
 * last test joins the sides: packed bytes are read from a file, decoded and handed out again as
 * source data.
 */
#include "codec/coder_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/file.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "codec/decompressor.h"
#include "lz29_writer.h"

namespace {

// Keeps the files of one test in a temporary directory and prepares the CRC table before the test
// body runs. Test files must get their names from OpenWith or NewName, which record them for
// removal.
class CoderIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    char pattern[] = "/tmp/coder_io_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : files_) unlink(f.c_str());
    // rmdir removes only an empty directory, so the recorded files have to go first.
    rmdir(dir_.c_str());
  }

  // A file holding the bytes, open for reading at position 0.
  void OpenWith(File& file, const std::string& bytes) {
    // The number of recorded names serves as a counter. It grows with each file, so names within a
    // test do not repeat.
    std::string name = dir_ + "/f" + std::to_string(files_.size());
    files_.push_back(name);
    // The bytes are written and closed through stdio before File opens the name, so nothing is
    // left in a buffer when reading starts.
    FILE* f = std::fopen(name.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ASSERT_TRUE(file.Open(name.c_str()));
  }

  std::string NewName() {
    // Only reserves the name; the test creates the file itself. Recording it early is harmless, as
    // the result of unlink is ignored.
    std::string name = dir_ + "/out" + std::to_string(files_.size());
    files_.push_back(name);
    return name;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// Starts from all ones and leaves out the usual final inversion, so the result can be compared
// directly with the running values in CoderIO.
uint32_t CrcOf(const std::string& s) { return Crc32Update(0xFFFFFFFFu, s.data(), s.size()); }

TEST_F(CoderIOTest, MemorySourceCountsAndChecksums) {
  const std::string data = "The quick brown fox jumps over the lazy dog";
  CoderIO io;
  io.SetMemorySource(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()));
  uint8_t out[64];
  // A read of zero bytes must leave the counter and the checksum at their starting values.
  EXPECT_EQ(io.ReadSource(out, 0), 0);
  EXPECT_EQ(io.SourceTotal, 0);
  EXPECT_EQ(io.SourceCrc, 0xFFFFFFFFu);

  // The 43 bytes arrive as four reads of 10 and one of 3, then 0 ends the loop. The checksum must
  // not depend on this division.
  std::string got;
  int32_t n;
  while ((n = io.ReadSource(out, 10)) > 0) got.append(reinterpret_cast<char*>(out), size_t(n));
  EXPECT_EQ(got, data);
  EXPECT_EQ(io.SourceTotal, int64_t(data.size()));
  EXPECT_EQ(io.SourceProgress, int64_t(data.size()));
  EXPECT_EQ(io.SourceCrc, CrcOf(data));
}

TEST_F(CoderIOTest, PrefetchedByteComesFirstWithoutAnotherRead) {
  File source;
  OpenWith(source, "AB");
  CoderIO io;
  io.AttachFiles(&source, nullptr);
  // Prefetching takes the byte from the file at once, so the position is 1 before anything is
  // delivered. The byte enters the checksum once, which the comparison with "AB" confirms.
  ASSERT_TRUE(io.PrefetchByte());
  EXPECT_EQ(io.PrefetchedByte, 'A');
  EXPECT_EQ(source.Tell(), 1);
  uint8_t out[4] = {};
  EXPECT_EQ(io.ReadSource(out, 1), 1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(source.Tell(), 1);  // the file was not read for it
  EXPECT_EQ(io.ReadSource(out, 4), 1);
  EXPECT_EQ(out[0], 'B');
  EXPECT_EQ(io.ReadSource(out, 4), 0);
  EXPECT_EQ(io.SourceCrc, CrcOf("AB"));

  // At the end of the file nothing is kept and the result is still true.
  CoderIO atEnd;
  // The reads above have drained the source, so there is no byte left to prefetch.
  atEnd.AttachFiles(&source, nullptr);
  EXPECT_TRUE(atEnd.PrefetchByte());
  EXPECT_EQ(atEnd.PrefetchedByte, -1);
}

TEST_F(CoderIOTest, MemoryTargetDropsBlocksThatDoNotFit) {
  uint8_t room[100];
  std::memset(room, 0xEE, sizeof(room));
  CoderIO io;
  io.SetMemoryTarget(room, sizeof(room));
  std::string a(60, 'a'), b(50, 'b'), c(40, 'c');
  // The first block leaves 40 bytes of room. The second needs 50 and is dropped as a whole, not
  // cut, so the third still fits exactly.
  io.WriteUnpacked(reinterpret_cast<const uint8_t*>(a.data()), 60);
  io.WriteUnpacked(reinterpret_cast<const uint8_t*>(b.data()), 50);
  io.WriteUnpacked(reinterpret_cast<const uint8_t*>(c.data()), 40);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(room), 100), a + c);
  EXPECT_EQ(io.MemoryRoom, 0u);
  // The checksum covers every block, also the dropped one.
  EXPECT_EQ(io.UnpackedCrc, CrcOf(a + b + c));
  uint8_t* chunk = nullptr;
  uint32_t chunkSize = 0;
  io.LastUnpackedChunk(&chunk, &chunkSize);
  EXPECT_EQ(chunkSize, 40u);
}

TEST_F(CoderIOTest, UnpackedOutputToFileUnlessTestMode) {
  File target;
  std::string name = NewName();
  ASSERT_TRUE(target.Create(name.c_str()));
  CoderIO io;
  io.AttachFiles(nullptr, &target);
  io.WriteUnpacked(reinterpret_cast<const uint8_t*>("written"), 7);
  // In test mode the data is still checksummed but no longer reaches the file, whose length stays
  // 7.
  io.TestMode = true;
  io.WriteUnpacked(reinterpret_cast<const uint8_t*>("-tested"), 7);
  EXPECT_EQ(target.Length(), 7);
  EXPECT_EQ(io.UnpackedCrc, CrcOf("written-tested"));
  // Test mode is still on, so this block changes neither the file nor the checksum.
  io.SkipUnpackedCrc = true;
  io.WriteUnpacked(reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(io.UnpackedCrc, CrcOf("written-tested"));
  target.Close();
}

TEST_F(CoderIOTest, ReadPackedStopsAtThePartEnd) {
  File source;
  OpenWith(source, "0123456789ABCDEF");
  CoderIO io;
  io.AttachFiles(&source, nullptr);
  io.ShowPercent = false;
  // The file holds 16 bytes and the buffer 64, but the part ends after 10. The limit keeps the
  // reader from running into whatever follows the part, and further reads return 0.
  io.PackedLeft = 10;
  uint8_t buffer[64];
  EXPECT_EQ(io.ReadPacked(buffer, 64), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "0123456789");
  EXPECT_EQ(io.PackedLeft, 0);
  EXPECT_EQ(io.PackedRead, 10);
  EXPECT_EQ(io.ReadPacked(buffer, 64), 0);

  CoderIO closed;
  File none;
  closed.AttachFiles(&none, nullptr);
  closed.ShowPercent = false;
  closed.PackedLeft = 4;
  // A failed read gives -1, which callers can tell from the 0 at the end of a part.
  EXPECT_EQ(closed.ReadPacked(buffer, 16), -1);
}

TEST_F(CoderIOTest, EncryptedStoredDataRoundTrip) {
  const char* password = "secret";
  const uint8_t salt[kSaltSize] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string plain = std::string(100, '\0');
  // The step of 7 is odd, so the 100 byte values all differ, and a block out of place would show.
  for (int i = 0; i < 100; ++i) plain[size_t(i)] = char(i * 7 + 3);

  // Packing: 100 bytes are written as 112.
  File packed;
  std::string name = NewName();
  ASSERT_TRUE(packed.Create(name.c_str()));
  CoderIO pack;
  pack.AttachFiles(nullptr, &packed);
  // The last argument selects the direction: true sets up packing, false unpacking.
  EXPECT_TRUE(pack.SetupCipher(29, password, salt, true));
  EXPECT_EQ(pack.PackMethod, 29);
  uint8_t buffer[128];
  std::memset(buffer, 0xAA, sizeof(buffer));  // stale bytes behind the data
  std::memcpy(buffer, plain.data(), 100);
  // The cipher works on blocks of 16 bytes, so 100 is rounded up to 7 * 16 = 112. The 12 added
  // bytes must come back as zeros, not as the 0xAA left in the buffer.
  pack.WritePacked(buffer, 100);
  EXPECT_EQ(pack.PackedWritten, 112);
  EXPECT_EQ(packed.Length(), 112);

  // Unpacking: 112 bytes come back decrypted.
  packed.Seek(0);
  CoderIO unpack;
  unpack.AttachFiles(&packed, nullptr);
  unpack.ShowPercent = false;
  EXPECT_TRUE(unpack.SetupCipher(29, password, salt, false));
  // The limit counts the encrypted bytes in the file, padding included, and not the 100 bytes of
  // plain data.
  unpack.PackedLeft = 112;
  uint8_t back[112];
  EXPECT_EQ(unpack.ReadPacked(back, 112), 112);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 100), plain);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back) + 100, 12), std::string(12, '\0'));  // zero padding
  packed.Close();

  // No password: no cipher.
  CoderIO clear;
  clear.SetupCipher(29, "", nullptr, false);
  EXPECT_EQ(clear.UnpackMethod, 0);
}

TEST_F(CoderIOTest, Version26DecryptsLikeVersion20) {
  const char* password = "pw";
  std::string plain(32, '\0');
  for (int i = 0; i < 32; ++i) plain[size_t(i)] = char(200 - i);
  uint8_t blocks[32];
  std::memcpy(blocks, plain.data(), 32);
  ArchiveCipher cipher;
  cipher.SetPassword(password, nullptr, true, true);
  // The data is encrypted with the version 20 block function, 16 bytes at a time, and read back as
  // version 26. Matching text proves that both use the same cipher, although UnpackMethod keeps
  // the value 26.
  cipher.Cipher20EncryptBlock(blocks);
  cipher.Cipher20EncryptBlock(blocks + 16);

  File source;
  OpenWith(source, std::string(reinterpret_cast<char*>(blocks), 32));
  CoderIO io;
  io.AttachFiles(&source, nullptr);
  io.ShowPercent = false;
  io.SetupCipher(26, password, nullptr, false);
  EXPECT_EQ(io.UnpackMethod, 26);
  io.PackedLeft = 32;
  uint8_t back[32];
  ASSERT_EQ(io.ReadPacked(back, 32), 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 32), plain);
}

TEST_F(CoderIOTest, UnpackPercentPrintedOnlyWhenItChanges) {
  File source;
  OpenWith(source, "x");
  CoderIO io;
  io.AttachFiles(&source, nullptr);
  io.ProgressTotal = 200;
  testing::internal::CaptureStdout();
  // 50 of 200 is 25 %. 51 gives 25.5, which is cut to 25 and prints nothing. Each output is four
  // characters wide and follows four backspaces, so it overwrites the one before; the first one,
  // too, expects four columns to be there.
  io.PrintUnpackPercent(50);
  io.PrintUnpackPercent(51);  // still 25 %
  io.PrintUnpackPercent(100);
  io.PrintUnpackPercent(400);  // above the total: 100 %
  io.ShowPercent = false;
  io.PrintUnpackPercent(10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\b\b\b\b 25%\b\b\b\b 50%\b\b\b\b100%");
}

TEST_F(CoderIOTest, SolidSourceFeedsDecodedBytesWithoutTouchingTheUnpackedCrc) {
  // The writer builds a compressed stream and keeps the plain text it stands for in expected.
  lz29test::Lz29Writer writer;
  writer.DefaultHeader();
  std::string text;
  for (int i = 0; i < 300; ++i) text += "block " + std::to_string(i) + ";";
  writer.Literals(text);
  writer.Match(200, 150);
  writer.EndFile(false);
  const std::string& expected = writer.expected;

  File packed;
  OpenWith(packed, std::string(writer.bits.bytes.begin(), writer.bits.bytes.end()));
  CoderIO io;
  io.AttachFiles(&packed, nullptr);
  // This limit counts compressed bytes, while TargetSize below counts decoded ones. Both must be
  // set before the first ReadSource call, which starts the decoding.
  io.PackedLeft = int64_t(writer.bits.bytes.size());
  Decompressor decoder(&io);
  decoder.SetWindow(nullptr);
  decoder.TargetSize = int64_t(expected.size());
  decoder.Finished = false;
  io.SetSolidSource(&decoder);

  std::string got;
  // The text is far longer than 100 bytes (the literals alone are 2890), so the decoder has to
  // pause when the buffer is full and resume on the next call.
  uint8_t out[100];
  int32_t n;
  while ((n = io.ReadSource(out, sizeof(out))) > 0) got.append(reinterpret_cast<char*>(out), size_t(n));
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
  EXPECT_EQ(io.SourceCrc, CrcOf(expected));
  // Decoded bytes count as source data here. The unpacked checksum is switched off while a solid
  // source is attached and keeps its starting value.
  EXPECT_EQ(io.UnpackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(io.SourceTotal, int64_t(expected.size()));
  io.SetSolidSource(nullptr);
  EXPECT_FALSE(io.SkipUnpackedCrc);  // a later pass keeps its CRC again
}

}  // namespace
