/*
 * Computes a CRC-32 eight bytes at a time from tables built on first use, and a separate 16-bit
 * rotating sum. Both take the running value and return the new one, so data can be fed in
 * consecutive pieces.
 */
#include "crypto/crc32.h"

#include <cstring>

uint32_t CrcTable[256];

namespace {

// Slice k gives the register change of a byte followed by k zero bytes, so
// eight bytes fold in with eight independent lookups.
uint32_t SliceTable[8][256];

}  // namespace

// CrcTable holds zeros until this has run, so code that reads it directly depends on an earlier
// build.
void BuildCrcTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    CrcTable[i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = CrcTable[i];
    SliceTable[0][i] = c;
    for (int k = 1; k < 8; ++k) {
      c = CrcTable[c & 0xFF] ^ (c >> 8);
      SliceTable[k][i] = c;
    }
  }
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
  // In a built table this entry is non-zero, so zero means the tables are still empty.
  if (SliceTable[7][1] == 0) BuildCrcTable();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --length, ++p)
    crc = CrcTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  for (; length >= 8; length -= 8, p += 8) {
    // The register overlaps only the first four bytes. Byte p[0] has seven bytes after it and so
    // uses slice 7, while p[7] uses slice 0.
    uint32_t a = crc ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                        static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    uint32_t b = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                 static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
    crc = SliceTable[7][a & 0xFF] ^ SliceTable[6][(a >> 8) & 0xFF] ^ SliceTable[5][(a >> 16) & 0xFF] ^
          SliceTable[4][a >> 24] ^ SliceTable[3][b & 0xFF] ^ SliceTable[2][(b >> 8) & 0xFF] ^
          SliceTable[1][(b >> 16) & 0xFF] ^ SliceTable[0][b >> 24];
  }
  for (; length > 0; --length, ++p) crc = CrcTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Byte order matters: from 0, bytes 1, 2 give 8, but 2, 1 give 10.
uint16_t OldChecksum16(uint16_t sum, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    sum = static_cast<uint16_t>(sum + p[i]);
    sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
  }
  return sum;
}
