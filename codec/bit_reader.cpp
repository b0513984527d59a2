#include "codec/bit_reader.h"

#include <cstring>

BitReader::BitReader() {
  InBuffer = new uint8_t[kBufferSize + kBufferSlack];
  std::memset(InBuffer, 0, kBufferSize + kBufferSlack);
}

BitReader::~BitReader() { delete[] InBuffer; }

void BuildCanonicalTable(const uint8_t* lengths, CanonicalTable& table, uint32_t count) {
  if (count > CanonicalTable::kMaxSymbols) count = CanonicalTable::kMaxSymbols;
  uint32_t lengthCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;

  // Wide arithmetic: an over-subscribed hostile code would overflow 32 bits;
  // the cap keeps the limits monotone, so decoding stays in bounds.
  uint64_t code = 0;
  table.limit[0] = 0;
  table.position[0] = 0;
  for (int length = 1; length < 16; ++length) {
    code = (code + lengthCount[length]) * 2;
    uint64_t limit = code << (15 - length);
    table.limit[length] = limit > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(limit);
    table.position[length] = table.position[length - 1] + lengthCount[length - 1];
    if (code > 0x10000) code = 0x10000;
  }

  uint32_t next[16];
  for (int length = 0; length < 16; ++length) next[length] = table.position[length];
  std::memset(table.symbols, 0, sizeof(table.symbols));
  for (uint32_t symbol = 0; symbol < count; ++symbol) {
    int length = lengths[symbol] & 15;
    if (length != 0) table.symbols[next[length]++] = static_cast<uint16_t>(symbol);
  }
  table.count = count;

  // A code of L <= kQuickBits bits is decided by its first L bits alone
  // (the limits it is compared with are multiples of 2^(16-L) or the cap,
  // which every value passes), so one entry per prefix gives the same result.
  constexpr int kShift = 16 - CanonicalTable::kQuickBits;
  for (uint32_t quick = 0; quick < (1u << CanonicalTable::kQuickBits); ++quick) {
    uint32_t v = quick << kShift;
    uint32_t codeLength = CanonicalCodeLength(table, v);
    if (codeLength <= static_cast<uint32_t>(CanonicalTable::kQuickBits)) {
      table.quickLength[quick] = static_cast<uint8_t>(codeLength);
      table.quickSymbol[quick] = static_cast<uint16_t>(CanonicalSymbol(table, v, codeLength));
    } else {
      table.quickLength[quick] = 0;
    }
  }
}
