#include "crypto/crc32.h"

#include <cstring>

uint32_t CrcTable[256];

void BuildCrcTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    CrcTable[i] = c;
  }
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
  if (CrcTable[1] == 0) BuildCrcTable();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --length, ++p)
    crc = CrcTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  for (; length >= 8; length -= 8, p += 8) {
    // Two 4-byte steps per round; equal to the byte form, only faster.
    crc ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
    crc ^= static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
           static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
    crc = CrcTable[crc & 0xFF] ^ (crc >> 8);
  }
  for (; length > 0; --length, ++p) crc = CrcTable[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint16_t OldChecksum16(uint16_t sum, const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    sum = static_cast<uint16_t>(sum + p[i]);
    sum = static_cast<uint16_t>((sum << 1) | (sum >> 15));
  }
  return sum;
}
