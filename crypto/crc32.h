// CRC-32 (reflected polynomial 0xEDB88320) and the old format's 16-bit sum.
#pragma once

#include <cstdint>
#include <cstddef>

// The program-wide table; the older ciphers read its entries as key material.
extern uint32_t CrcTable[256];

void BuildCrcTable();

// Continues the register over `length` bytes; no inversion on entry or exit.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

// The old format's add-and-rotate-left sum.
uint16_t OldChecksum16(uint16_t sum, const void* data, size_t length);
