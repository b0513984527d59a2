// Hashes of the LZ match finder. The parser itself is part of Compressor
// (match_finder.cpp); the analyzer and the PPM and fast coders use the same
// 5-byte hash.
#pragma once

#include <cstdint>

#include "crypto/crc32.h"

// Bytes at p .. p + 4 are read through the window mirror, never wrapped.
inline uint32_t LzHash2(const uint8_t* b) { return (b[0] + b[1] * 256u) & 0x3FFF; }
inline uint32_t LzHash3(const uint8_t* b) { return (CrcTable[b[2]] * 1024 + CrcTable[b[1]] * 16 + b[0]) & 0x3FFFF; }
inline uint32_t LzHash4(uint32_t h3, const uint8_t* b) { return (h3 + CrcTable[b[3]] * 64) & 0x3FFFF; }
inline uint32_t LzHash5(uint32_t h4, const uint8_t* b, uint32_t mask) { return (h4 + CrcTable[b[4]] * 256) & mask; }

// A distance e is worth coding for a match of k bytes.
inline bool DistanceFits(uint32_t k, uint32_t e) {
  return e != 0 && ((k == 2 && e <= 0xFF) || (k == 3 && e <= 0x1FFF) || (k == 4 && e <= 0x3FFFF) || k > 4);
}
