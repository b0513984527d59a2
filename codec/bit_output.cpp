/*
 * Holds the out-of-line part of the bit writer: buffer ownership, restarting, and padding out the
 * last word.
 */
#include "codec/bit_output.h"

BitOutput::BitOutput() : Accumulator(0), FreeBits(16), Buffer(new uint8_t[kBitOutputBufferSize]), Length(0) {}

BitOutput::~BitOutput() { delete[] Buffer; }

void BitOutput::Reset() {
  Accumulator = 0;
  Length = 0;
  FreeBits = 16;
}

void BitOutput::FlushBits() {
  if (FreeBits > 15) return;
  uint32_t word = Accumulator & (0xFFFFu << FreeBits) & 0xFFFF;
  // Seven free bits leave nine pending, which need two bytes.
  bool both = FreeBits <= 7;
  FreeBits = 16;
  Accumulator = 0;
  PutByte(static_cast<uint8_t>(word >> 8));
  if (both) PutByte(static_cast<uint8_t>(word));
}

void BitOutput::FlushBuffer() {}
