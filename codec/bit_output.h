// Most-significant-bit-first writer with a 32 KB byte buffer.
//
// The buffer is handed on through the virtual flush hook whenever it holds
// kBitOutputFlushSize bytes, a multiple of the cipher's 16-byte block, so an
// intermediate flush never needs padding.
#pragma once

#include <cstdint>

constexpr int32_t kBitOutputBufferSize = 0x8000;
constexpr int32_t kBitOutputFlushSize = 0x7FF0;

class BitOutput {
 public:
  BitOutput();
  virtual ~BitOutput();
  BitOutput(const BitOutput&) = delete;
  BitOutput& operator=(const BitOutput&) = delete;

  void Reset();

  // Appends the low `count` bits (1..16) of `value`; `value` must have no
  // bits above them.
  void PutBits(int count, uint32_t value) {
    if (count < FreeBits) {
      FreeBits -= count;
      Accumulator |= value << FreeBits;
      return;
    }
    int spill = count - FreeBits;
    uint32_t word = Accumulator | (value >> spill);
    FreeBits = 16 - spill;
    Accumulator = (value << FreeBits) & 0xFFFF;
    PutByte(static_cast<uint8_t>(word >> 8));
    PutByte(static_cast<uint8_t>(word));
  }

  // Writes out the pending bits, zero-padded to the byte boundary.
  void FlushBits();

  // Appends one whole byte straight to the buffer; callers that mix it with
  // bit fields call FlushBits first.
  void PutByte(uint8_t byte) {
    Buffer[Length++] = byte;
    if (Length >= kBitOutputFlushSize) FlushBuffer();
  }

  virtual void FlushBuffer();

  uint32_t Accumulator;  // pending bits; the next byte out is bits 15..8
  int32_t FreeBits;      // free positions of the pending 16-bit word
  uint8_t* Buffer;       // kBitOutputBufferSize bytes
  int32_t Length;        // bytes held in Buffer
};
