// Most-significant-bit-first reader over an input buffer, and the canonical
// Huffman decoding table that every decoder uses with it.
#pragma once

#include <cstdint>

class BitReader {
 public:
  static constexpr int32_t kBufferSize = 0x8000;
  // Zeroed bytes behind the buffer: a peek or a short overrun past the valid
  // data reads these instead of leaving the allocation.
  static constexpr int32_t kBufferSlack = 64;

  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  void ResetBits() {
    InAddr = 0;
    InBit = 0;
  }

  // The next 16 bits, not consumed.
  uint32_t Peek16() const {
    const uint8_t* p = InBuffer + InAddr;
    uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    return (v >> (8 - InBit)) & 0xFFFF;
  }

  void Skip(int bits) {
    bits += InBit;
    InAddr += bits >> 3;
    InBit = bits & 7;
  }

  // Reads n bits (0 to 16) as an unsigned number.
  uint32_t ReadBits(int n) {
    if (n == 0) return 0;
    uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }

  void AlignToByte() {
    if (InBit != 0) {
      InBit = 0;
      ++InAddr;
    }
  }

  // Byte position and bit position (0 to 7) of the next bit.
  int32_t InAddr = 0;
  int32_t InBit = 0;
  // kBufferSize bytes plus kBufferSlack zeroed bytes.
  uint8_t* InBuffer = nullptr;
};

// Canonical prefix code over up to 299 symbols with code lengths 1 to 15.
struct CanonicalTable {
  static constexpr int kMaxSymbols = 299;
  // Codes of up to kQuickBits bits decode with one lookup.
  static constexpr int kQuickBits = 10;
  uint32_t count = 0;
  // limit[L]: first code after the codes of length L, left-aligned to 16 bits.
  uint32_t limit[16] = {};
  // position[L]: index of the first symbol of length L in `symbols`.
  uint32_t position[16] = {};
  uint16_t symbols[kMaxSymbols] = {};
  // By the first kQuickBits bits: the code length (0: longer, use the limits)
  // and the symbol, exactly as the limits would decode them.
  uint8_t quickLength[1 << kQuickBits] = {};
  uint16_t quickSymbol[1 << kQuickBits] = {};
};

// Builds `table` from `count` code lengths (each taken modulo 16; 0 = absent).
void BuildCanonicalTable(const uint8_t* lengths, CanonicalTable& table, uint32_t count);

// Length of the code that starts the 16 bits `v` (lowest bit clear).
inline uint32_t CanonicalCodeLength(const CanonicalTable& table, uint32_t v) {
  uint32_t length;
  if (v < table.limit[8]) {
    if (v < table.limit[4]) {
      length = v < table.limit[2] ? (v < table.limit[1] ? 1 : 2) : (v < table.limit[3] ? 3 : 4);
    } else {
      length = v < table.limit[6] ? (v < table.limit[5] ? 5 : 6) : (v < table.limit[7] ? 7 : 8);
    }
  } else if (v < table.limit[12]) {
    length = v < table.limit[10] ? (v < table.limit[9] ? 9 : 10) : (v < table.limit[11] ? 11 : 12);
  } else {
    length = v < table.limit[14] ? (v < table.limit[13] ? 13 : 14) : 15;
  }
  return length;
}

// The symbol of the code of `length` bits that starts `v`; an index past the
// table's symbols yields symbols[0].
inline uint32_t CanonicalSymbol(const CanonicalTable& table, uint32_t v, uint32_t length) {
  uint32_t index = table.position[length] + ((v - table.limit[length - 1]) >> (16 - length));
  if (index >= table.count) index = 0;
  return table.symbols[index];
}

// Decodes one symbol: one 16-bit peek, then a lookup for short codes or a
// comparison tree over the limits for long ones.
inline uint32_t DecodeCanonicalSymbol(BitReader& reader, const CanonicalTable& table) {
  uint32_t v = reader.Peek16() & 0xFFFE;
  uint32_t quick = v >> (16 - CanonicalTable::kQuickBits);
  uint32_t length = table.quickLength[quick];
  if (length != 0) {
    reader.Skip(static_cast<int>(length));
    return table.quickSymbol[quick];
  }
  length = CanonicalCodeLength(table, v);
  reader.Skip(static_cast<int>(length));
  return CanonicalSymbol(table, v, length);
}
