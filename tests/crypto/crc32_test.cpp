/*
 * Checks the CRC-32 update and an older 16-bit checksum against known values and a plain
 * byte-by-byte loop. The update function neither sets the start value nor inverts the result:
 * callers pass 0xFFFFFFFF and apply ~ at the end. The table must be built before it is read.
 */
#include "crypto/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace {

uint32_t ByteFormCrc(uint32_t crc, const std::string& s) {
  BuildCrcTable();
  for (unsigned char b : s) crc = CrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

TEST(Crc32, CheckValueAndEmpty) {
  BuildCrcTable();
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, "", 0), 0xFFFFFFFFu);
  EXPECT_EQ(CrcTable[0], 0u);
  EXPECT_NE(CrcTable[1], 0u);
}

TEST(Crc32, PiecesAndAlignmentsMatchByteForm) {
  std::string data;
  for (int i = 0; i < 301; ++i) data.push_back(static_cast<char>(i * 37 + 11));
  for (size_t start = 0; start < 9; ++start) {
    std::string part = data.substr(start);
    uint32_t expected = ByteFormCrc(0xFFFFFFFFu, part);
    EXPECT_EQ(Crc32Update(0xFFFFFFFFu, part.data(), part.size()), expected);
    // The running value is handed from call to call, so any split must give the whole-buffer
    // result.
    for (size_t piece = 1; piece <= 17; ++piece) {
      uint32_t crc = 0xFFFFFFFFu;
      for (size_t at = 0; at < part.size(); at += piece)
        crc = Crc32Update(crc, part.data() + at, std::min(piece, part.size() - at));
      EXPECT_EQ(crc, expected) << "start " << start << " piece " << piece;
    }
  }
}

TEST(OldChecksum16, AddAndRotate) {
  const unsigned char two[] = {0x01, 0x02};
  // Add, then rotate left by one: 0 + 1 becomes 2, and 2 + 2 becomes 8.
  EXPECT_EQ(OldChecksum16(0, two, 1), 0x0002);
  EXPECT_EQ(OldChecksum16(0, two, 2), 0x0008);
  EXPECT_EQ(OldChecksum16(0xFFFF, two, 1), 0x0000);
  EXPECT_EQ(OldChecksum16(0x8000, "", 0), 0x8000);
}

}  // namespace
