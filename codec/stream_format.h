// Method-29 stream: constants and tables shared by the compressor and the
// decompressor. Every value here is part of the wire format.
#pragma once

#include <cstdint>

namespace stream29 {

// Sliding window.
inline constexpr uint32_t kWindowSize = 0x400000;
inline constexpr uint32_t kWindowMask = kWindowSize - 1;

// Code tables and their alphabets.
inline constexpr int kMainSymbols = 299;
inline constexpr int kDistanceSlots = 60;
inline constexpr int kLowDistanceSymbols = 17;
inline constexpr int kRepeatLengthSymbols = 28;
inline constexpr int kPreCodeSymbols = 20;
inline constexpr int kTableLengths =
    kMainSymbols + kDistanceSlots + kLowDistanceSymbols + kRepeatLengthSymbols;  // 404
inline constexpr int kMaxCodeLength = 15;

// Offsets of each table's lengths inside the 404 lengths of a table header.
inline constexpr int kMainLengthsAt = 0;
inline constexpr int kDistanceLengthsAt = kMainSymbols;
inline constexpr int kLowDistanceLengthsAt = kDistanceLengthsAt + kDistanceSlots;
inline constexpr int kRepeatLengthLengthsAt = kLowDistanceLengthsAt + kLowDistanceSymbols;

// Pre-code: the escape among the 4-bit pre-code lengths, and its symbols.
inline constexpr int kPreCodeLengthEscape = 15;
inline constexpr int kPreCodeRepeatShort = 16;  // 3 extra bits: previous length 3..10 times
inline constexpr int kPreCodeRepeatLong = 17;   // 7 extra bits: previous length 11..138 times
inline constexpr int kPreCodeZerosShort = 18;   // 3 extra bits: 3..10 zero lengths
inline constexpr int kPreCodeZerosLong = 19;    // 7 extra bits: 11..138 zero lengths

// Main alphabet.
inline constexpr int kSymbolEndOfBlock = 256;
inline constexpr int kSymbolFilter = 257;
inline constexpr int kSymbolRepeatLast = 258;
inline constexpr int kSymbolRememberedFirst = 259;  // 259..262: remembered distance 0..3
inline constexpr int kSymbolShortFirst = 263;       // 263..270: length 2, short distance
inline constexpr int kSymbolMatchFirst = 271;       // 271..298: new distance
inline constexpr int kRememberedDistances = 4;

// Length codes (main symbols 271..298 and the repeat-length table).
inline constexpr int kLengthCodes = 28;
inline constexpr uint8_t kLengthBase[kLengthCodes] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,  14,  16,  20,
    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t kLengthBits[kLengthCodes] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr int kNewMatchMinLength = 3;
inline constexpr int kRememberedMinLength = 2;
// New-distance matches get longer at these distances.
inline constexpr uint32_t kLongDistance1 = 0x2000;
inline constexpr uint32_t kLongDistance2 = 0x40000;
inline constexpr int kMaxLzMatch = 260;

// Short distances (main symbols 263..270), length 2.
inline constexpr int kShortDistanceCodes = 8;
inline constexpr uint8_t kShortDistanceBase[kShortDistanceCodes] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t kShortDistanceBits[kShortDistanceCodes] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: how many slots have each extra-bit count 0..18.
inline constexpr uint8_t kSlotsPerBitCount[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                                  2, 2, 2, 2, 2, 2, 14, 0, 12};
// Slots from this one on take their low 4 bits from the low-distance code.
inline constexpr int kFirstLowCodedSlot = 10;
inline constexpr int kLowDistanceBits = 4;
inline constexpr int kLowDistanceRepeatSymbol = 16;
inline constexpr int kLowDistanceRepeatCount = 15;

struct DistanceSlotTables {
  uint32_t base[kDistanceSlots];
  uint8_t bits[kDistanceSlots];
};

constexpr DistanceSlotTables MakeDistanceSlotTables() {
  DistanceSlotTables tables{};
  uint32_t base = 0;
  int slot = 0;
  for (int bitCount = 0; bitCount < 19; ++bitCount) {
    for (int n = 0; n < kSlotsPerBitCount[bitCount]; ++n, ++slot) {
      tables.base[slot] = base;
      tables.bits[slot] = static_cast<uint8_t>(bitCount);
      base += 1u << bitCount;
    }
  }
  return tables;
}

// Distance = base + 1 + extra value; the last slot ends at exactly 4 MB.
inline constexpr DistanceSlotTables kDistanceSlotTables = MakeDistanceSlotTables();

// Block headers. The first bit of a header byte tells the block kind.
inline constexpr uint8_t kHeaderPpmBit = 0x80;
inline constexpr uint8_t kHeaderKeepOldLengthsBit = 0x40;  // LZ header, second bit

// End codes after kSymbolEndOfBlock: bit 1 = new block header follows;
// bit 0 then one more bit: 0 keeps the tables, 1 asks for new ones.

// PPM block header flags.
inline constexpr uint8_t kPpmFlagBlock = 0x80;
inline constexpr uint8_t kPpmFlagEscape = 0x40;
inline constexpr uint8_t kPpmFlagRestart = 0x20;
inline constexpr uint8_t kPpmOrderMask = 0x1F;
inline constexpr int kPpmDefaultEscape = 2;

// Order code c: 0..15 is order c + 1; 16..31 is order 3c - 29.
constexpr int PpmOrderFromCode(int code) { return code < 16 ? code + 1 : 3 * code - 29; }
// Orders above 16 round down to 16 + 3k.
constexpr int PpmCodeFromOrder(int order) {
  return order <= 16 ? order - 1 : (order - 16) / 3 + 15;
}

// What follows the escape value in PPM data.
inline constexpr int kPpmEscEndOfBlock = 0;
inline constexpr int kPpmEscEndOfFile = 2;
inline constexpr int kPpmEscFilter = 3;
inline constexpr int kPpmEscMatch = 4;
inline constexpr int kPpmEscRun = 5;
inline constexpr int kPpmEscLiteral = 1;  // what the writer uses for a literal escape byte
inline constexpr int kPpmMatchMinLength = 32;
inline constexpr int kPpmMatchMinDistance = 2;
inline constexpr int kPpmRunMinLength = 4;

// Filter record flags byte.
inline constexpr uint8_t kFilterFlagNewIndex = 0x80;
inline constexpr uint8_t kFilterFlagStartPlus258 = 0x40;
inline constexpr uint8_t kFilterFlagLength = 0x20;
inline constexpr uint8_t kFilterFlagRegisters = 0x10;
inline constexpr uint8_t kFilterFlagUserData = 0x08;
inline constexpr uint8_t kFilterBodySizeMask = 0x07;
inline constexpr int kFilterBodySizeByte = 6;   // L = next byte + 7
inline constexpr int kFilterBodySizeWord = 7;   // L = next 16 bits
inline constexpr uint32_t kFilterStartBias = 258;
inline constexpr uint32_t kMaxFilterCodeSize = 0xFFFF;
inline constexpr uint32_t kMaxFilterUserData = 0xFFFF;
inline constexpr int kFilterRegisterMaskBits = 7;

// Global area of a filter invocation (little-endian 32-bit fields).
inline constexpr uint32_t kGlobalFixedSize = 0x40;
inline constexpr uint32_t kGlobalRegisters = 0x00;       // registers 0..6
inline constexpr uint32_t kGlobalBlockLength = 0x1C;     // the program leaves its output size
inline constexpr uint32_t kGlobalOutputAddress = 0x20;   // the program leaves its output address
inline constexpr uint32_t kGlobalWrittenLow = 0x24;
inline constexpr uint32_t kGlobalWrittenHigh = 0x28;
inline constexpr uint32_t kGlobalInvocationCount = 0x2C;

// VM memory layout the records refer to.
inline constexpr uint32_t kVmGlobalAddress = 0x3C000;
inline constexpr uint32_t kVmStackTop = 0x40000;
inline constexpr int kVmInitialRegisters = 7;  // R0..R6 come from the record

}  // namespace stream29
