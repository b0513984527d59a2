// Decoder for unpack version 15 (and every stored version up to it): an
// adaptive LZ method with fixed prefix tables, running averages and
// self-organising lists in place of code tables.
#include <cstring>

#include "codec/decompressor.h"

using namespace stream29;

// DecodeMethod15 turns input bits into window bytes until TargetSize drops below zero. Flag bits
// choose a literal, a short match or a long match for each step; in literal mode no flags are read
// until an escape ends the mode. The handlers turn peeked bits into numbers through the fixed
// tables in M15DecodeValue, then update the averages and lists that steer later steps. One missed
// bit or update therefore changes how the rest decodes. Matches go through M15CopyMatch, and
// FlushWindowSimple writes out finished window bytes.
struct Decompressor::M15ValueTable {
  uint32_t start;
  uint32_t limits[12];  // ends with 0xFFFF
  uint32_t positions[13];
};

namespace {

using ValueTable = Decompressor::M15ValueTable;

// The longest copy one step makes is 255 + 3 + 8 = 266 bytes, from M15LongMatch, so a gap of 270
// keeps a copy off bytes not yet written out.
constexpr uint32_t kM15FlushMargin = 270;
constexpr uint32_t kByteCounterLimit = 0xA1;
constexpr uint32_t kWrapCounterLimit = 0;  // overflow = the counter wrapped to 0

struct ShortCode {
  uint8_t length;  // 0 = T, the toggle-dependent length
  uint8_t pattern;
};

// The index is the code M15ShortMatch acts on. Patterns are left-aligned in a byte and the first
// hit wins: with the toggle at 0, pattern 0xA0 is 3 bits long and covers 0xA0..0xBF, so code 14 at
// 0xB0 can be reached only with the toggle at 1.
constexpr ShortCode kShortFirst[15] = {{1, 0x00}, {0, 0xA0}, {4, 0xD0}, {4, 0xE0}, {5, 0xF0},
                                       {6, 0xF8}, {7, 0xFC}, {8, 0xFE}, {8, 0xFF}, {4, 0xC0},
                                       {4, 0x80}, {5, 0x90}, {6, 0x98}, {6, 0x9C}, {4, 0xB0}};
constexpr ShortCode kShortSecond[15] = {{2, 0x00}, {3, 0x40}, {3, 0x60}, {0, 0xA0}, {4, 0xD0},
                                        {4, 0xE0}, {5, 0xF0}, {6, 0xF8}, {6, 0xFC}, {4, 0xC0},
                                        {4, 0x80}, {5, 0x90}, {6, 0x98}, {6, 0x9C}, {4, 0xB0}};

}  // namespace

// A repeated limit gives one code length no values: with 0xF200 listed twice, no kL1 code is 11
// bits long.
static const ValueTable kL1 = {2,
                               {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200,
                                0xFFFF},
                               {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
static const ValueTable kL2 = {3,
                               {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF},
                               {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
static const ValueTable kH0 = {4,
                               {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF},
                               {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
static const ValueTable kH1 = {5,
                               {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF},
                               {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
static const ValueTable kH2 = {5,
                               {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF},
                               {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
static const ValueTable kH3 = {6,
                               {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF},
                               {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
static const ValueTable kH4 = {8, {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

// Finds the code length from the first limit above the peeked bits, skips that many bits and
// returns the value. With kL1 and bits 0xB000, i is 2 and n is 4, so the result is positions[4] +
// ((0xB000 - 0xA000) >> 12) = 3 + 1 = 4. Codes have at most 12 bits, so the low four can be masked
// off.
uint32_t Decompressor::M15DecodeValue(uint32_t bits, const M15ValueTable& table) {
  uint32_t v = bits & 0xFFF0;
  uint32_t i = 0;
  while (v >= table.limits[i]) ++i;  // the last limit, 0xFFFF, is above every v
  uint32_t n = table.start + i;
  Skip(static_cast<int>(n));
  return table.positions[n] + ((v - (i > 0 ? table.limits[i - 1] : 0)) >> (16 - n));
}

// A solid start keeps the averages and weights learned so far; only flag, mode and input state is
// cleared. It has to run before RefillInput, or the main loop would find InFilled at 0.
void Decompressor::M15ResetState(bool solid) {
  if (!solid) {
    M15Toggle = 0;
    M15LiteralRun = 0;
    M15ThirdAverage = 0;
    M15LongLengthAverage = 0;
    M15ShortLengthAverage = 0;
    M15DistanceAverage = 0;
    M15ByteAverage = 0x3500;
    M15LongThreshold = 0x2001;
    M15LiteralWeight = 128;
    M15MatchWeight = 128;
  }
  M15FlagsLeft = 0;
  M15FlagByte = 0;
  M15LiteralMode = false;
  M15RepeatCount = 0;
  InFilled = 0;
}

// Regroups the list without moving values: places 0..31 get counter 7, the next 32 get 6, down to
// 0 for the last 32. Each bucket then holds the first place of its counter's group, such as 224
// for counter 0.
void Decompressor::M15ResetCounts(uint32_t* table, uint32_t* buckets) {
  for (uint32_t i = 0; i < 256; ++i) table[i] = (table[i] & ~0xFFu) | (7 - i / 32);
  std::memset(buckets, 0, 256 * sizeof(uint32_t));
  for (uint32_t c = 0; c < 7; ++c) buckets[c] = (7 - c) * 32;
}

// Entries hold the value above an 8-bit use counter, except M15ShortDistances, which holds bare
// values and has no buckets.
void Decompressor::M15InitTables() {
  for (uint32_t i = 0; i < 256; ++i) {
    M15ByteTable[i] = i << 8;
    M15ShortDistances[i] = i;
    M15LongDistances[i] = i << 8;
    M15FlagTable[i] = ((256 - i) & 0xFF) << 8;
  }
  std::memset(M15ByteBuckets, 0, sizeof(M15ByteBuckets));
  std::memset(M15LongBuckets, 0, sizeof(M15LongBuckets));
  std::memset(M15FlagBuckets, 0, sizeof(M15FlagBuckets));
  M15ResetCounts(M15LongDistances, M15LongBuckets);
}

// Raises the entry's counter and swaps it to the front of its old counter group, so frequent
// values drift to low places, which have shorter codes. On a fresh byte table, using place 5 puts
// 0x501 at place 0 and moves bucket 0 on to 1.
uint32_t Decompressor::M15UseEntry(uint32_t* table, uint32_t* buckets, uint32_t place, uint32_t counterLimit) {
  place &= 0xFF;
  for (;;) {
    uint32_t entry = table[place];
    uint32_t counter = entry & 0xFF;
    // Masked: the list order keeps every bucket inside the table, and a
    // hostile stream must not be able to prove otherwise.
    uint32_t target = buckets[counter] & 0xFF;
    buckets[counter]++;
    ++entry;
    uint32_t newCounter = entry & 0xFF;
    bool overflow = counterLimit == kWrapCounterLimit ? newCounter == 0 : newCounter > counterLimit;
    if (overflow) {
      // The raised entry is dropped unsaved, so a carry out of the counter never reaches the
      // stored value. After the reset counters are at most 7, so the second pass succeeds.
      M15ResetCounts(table, buckets);
      continue;
    }
    table[place] = table[target];
    table[target] = entry;
    return entry;
  }
}

void Decompressor::M15ReadFlags() {
  uint32_t place = M15DecodeValue(Peek16(), kH2);
  // The highest patterns give 256; kept inside the 256-entry table.
  if (place > 255) place = 255;
  uint32_t entry = M15UseEntry(M15FlagTable, M15FlagBuckets, place, kWrapCounterLimit);
  M15FlagByte = entry >> 8;
}

// Only makes sure that bit 7 of M15FlagByte is a fresh flag; the caller tests it and shifts it
// out. Seven are left after a reload because the current one is already counted.
void Decompressor::M15TakeFlag() {
  if (--M15FlagsLeft < 0) {
    M15ReadFlags();
    M15FlagsLeft = 7;
  }
}

void Decompressor::M15CopyMatch(uint32_t distance, uint32_t length) {
  TargetSize -= length;
  CopyMatch29(length, distance);
}

// OldDistances is a ring of four, with OldDistanceIndex at the slot to overwrite next, which is
// the oldest.
void Decompressor::M15Remember(uint32_t distance, uint32_t length) {
  OldDistances[OldDistanceIndex & 3] = distance;
  OldDistanceIndex = (OldDistanceIndex + 1) & 3;
  LastDistance = distance;
  LastLength = length;
}

void Decompressor::DecodeMethod15(bool solid) {
  if (Suspended) {
    WindowPos = FlushedPos;
  } else {
    ResetState(solid);
    M15ResetState(solid);
    RefillInput();
    if (!solid) {
      M15InitTables();
      WindowPos = 0;
    } else {
      WindowPos = FlushedPos;
    }
    // The loop runs while TargetSize >= 0, so the count is lowered by one first: a size of 1 gives
    // 0 and exactly one literal.
    --TargetSize;
    if (TargetSize >= 0) {
      M15ReadFlags();
      M15FlagsLeft = 8;
    }
  }

  while (TargetSize >= 0) {
    WindowPos &= kWindowMask;
    if (InAddr > InFilled - 30 && !RefillInput()) break;
    // Equal positions mean nothing is pending, not that the window is full, so they are left out
    // of the gap test.
    if (FlushedPos != WindowPos && ((FlushedPos - WindowPos) & kWindowMask) < kM15FlushMargin) {
      FlushWindowSimple();
      if (Suspended) return;
    }
    if (M15LiteralMode) {
      M15Literal();
      continue;
    }
    M15TakeFlag();
    if (M15FlagByte & 0x80) {
      M15FlagByte <<= 1;
      // Flag 1 selects whichever of literal and long match has the larger weight, 01 the other
      // one, and 00 a short match. On equal weights 1 means a literal.
      if (M15MatchWeight > M15LiteralWeight) M15LongMatch();
      else M15Literal();
      continue;
    }
    M15FlagByte <<= 1;
    M15TakeFlag();
    if (M15FlagByte & 0x80) {
      M15FlagByte <<= 1;
      if (M15MatchWeight > M15LiteralWeight) M15Literal();
      else M15LongMatch();
    } else {
      M15FlagByte <<= 1;
      M15ShortMatch();
    }
  }
  FlushWindowSimple();
}

void Decompressor::M15Literal() {
  uint32_t bits = Peek16();
  const ValueTable& table = M15ByteAverage >= 0x7600   ? kH4
                            : M15ByteAverage >= 0x5E00 ? kH3
                            : M15ByteAverage >= 0x3600 ? kH2
                            : M15ByteAverage >= 0x0E00 ? kH1
                                                       : kH0;
  uint32_t place = M15DecodeValue(bits, table) & 0xFF;
  if (M15LiteralMode) {
    // In literal mode place 0 is the escape. A decoded 256 also masks to 0, but its code starts
    // with high bits, while a true 0 has bits below 0x1000.
    if (place == 0 && bits > 0xFFF) place = 256;
    if (place == 0) {
      uint32_t leave = Peek16() >> 15;
      Skip(1);
      if (leave) {
        M15LiteralMode = false;
        M15LiteralRun = 0;
        return;
      }
      uint32_t length = (Peek16() & 0x8000) ? 4 : 3;
      Skip(1);
      // This escape match has its own distance form, a kH2 value followed by 5 raw bits, and
      // leaves the remembered distances alone.
      uint32_t distance = M15DecodeValue(Peek16(), kH2) << 5;
      distance |= Peek16() >> 11;
      Skip(5);
      M15CopyMatch(distance, length);
      return;
    }
    --place;
  } else {
    // The mode starts only when the flag byte is used up, so no unread flags are lost.
    if (M15LiteralRun >= 16 && M15FlagsLeft == 0) M15LiteralMode = true;
    ++M15LiteralRun;
  }
  // A decaying average scaled by 256: at 0x3500 a place of 53 leaves it unchanged, and smaller
  // places pull it down.
  M15ByteAverage += place;
  M15ByteAverage -= M15ByteAverage >> 8;
  M15LiteralWeight += 16;
  if (M15LiteralWeight > 0xFF) {
    // Starting from 128 each, the eighth literal in a row reaches 256, which sets this weight to
    // 144 and halves the match weight to 64.
    M15LiteralWeight = 0x90;
    M15MatchWeight >>= 1;
  }
  Window[WindowPos] = static_cast<uint8_t>(M15ByteTable[place] >> 8);
  WindowPos = (WindowPos + 1) & kWindowMask;
  --TargetSize;
  // Must follow the window write, since it may move another entry into this place.
  M15UseEntry(M15ByteTable, M15ByteBuckets, place, kByteCounterLimit);
}

void Decompressor::M15ShortMatch() {
  M15LiteralRun = 0;
  uint32_t bits = Peek16();
  // After two code 9 repeats, a single 1 bit repeats again; a 0 bit is dropped and a normal code
  // follows.
  if (M15RepeatCount == 2) {
    Skip(1);
    if (bits >= 0x8000) {
      M15CopyMatch(LastDistance, LastLength);
      return;
    }
    bits <<= 1;
    M15RepeatCount = 0;
  }
  uint32_t top = (bits >> 8) & 0xFF;
  const uint32_t toggleLength = M15Toggle + 3;
  const ShortCode* codes = M15ShortLengthAverage > 36 ? kShortSecond : kShortFirst;
  uint32_t code = 14;
  uint32_t length = 4;
  for (uint32_t k = 0; k < 15; ++k) {
    uint32_t codeLength = codes[k].length != 0 ? codes[k].length : toggleLength;
    if (((top ^ codes[k].pattern) & ~(0xFFu >> codeLength) & 0xFF) == 0) {
      code = k;
      length = codeLength;
      break;
    }
  }
  Skip(static_cast<int>(length));

  if (code <= 8) {
    M15RepeatCount = 0;
    M15ShortLengthAverage = (M15ShortLengthAverage + code) - ((M15ShortLengthAverage + code) >> 4);
    uint32_t place = M15DecodeValue(Peek16(), kH2) & 0xFF;
    uint32_t value = M15ShortDistances[place];
    // Swapping with the neighbour moves a used distance up one place at a time.
    if (place > 0) {
      M15ShortDistances[place] = M15ShortDistances[place - 1];
      M15ShortDistances[place - 1] = value;
    }
    uint32_t matchLength = code + 2;
    uint32_t distance = value + 1;
    M15Remember(distance, matchLength);
    M15CopyMatch(distance, matchLength);
    return;
  }
  if (code == 9) {
    ++M15RepeatCount;
    M15CopyMatch(LastDistance, LastLength);
    return;
  }
  if (code == 14) {
    M15RepeatCount = 0;
    uint32_t matchLength = M15DecodeValue(Peek16(), kL2) + 5;
    // The 15 raw bits cover distances 0x8000..0xFFFF. This match updates the last match but not
    // the ring.
    uint32_t distance = (Peek16() >> 1) | 0x8000;
    Skip(15);
    LastLength = matchLength;
    LastDistance = distance;
    M15CopyMatch(distance, matchLength);
    return;
  }
  M15RepeatCount = 0;
  // Code 10 takes the newest remembered distance and code 13 the oldest.
  uint32_t distance = OldDistances[(OldDistanceIndex - (code - 9)) & 3];
  uint32_t n = M15DecodeValue(Peek16(), kL1);
  // This combination copies nothing; it switches the toggle-dependent code length between 3 and 4
  // bits.
  if (n == 255 && code == 10) {
    M15Toggle ^= 1;
    return;
  }
  uint32_t matchLength = n + 2;
  if (distance > 256) ++matchLength;
  if (distance >= M15LongThreshold) ++matchLength;
  M15Remember(distance, matchLength);
  M15CopyMatch(distance, matchLength);
}

void Decompressor::M15LongMatch() {
  M15LiteralRun = 0;
  M15MatchWeight += 16;
  if (M15MatchWeight > 0xFF) {
    M15MatchWeight = 0x90;
    M15LiteralWeight >>= 1;
  }
  const uint32_t oldLongAverage = M15LongLengthAverage;

  uint32_t bits = Peek16();
  uint32_t n;
  if (M15LongLengthAverage >= 122) {
    n = M15DecodeValue(bits, kL2);
  } else if (M15LongLengthAverage >= 64) {
    n = M15DecodeValue(bits, kL1);
  } else if (bits < 0x100) {
    // Eight zero bits announce a raw 8-bit value. Otherwise n is the number of leading zeros, so
    // 001 gives 2 and takes 3 bits.
    n = bits;
    Skip(16);
  } else {
    n = 0;
    while (((bits << n) & 0x8000) == 0) ++n;
    Skip(static_cast<int>(n + 1));
  }
  M15LongLengthAverage = (M15LongLengthAverage + n) - ((M15LongLengthAverage + n) >> 5);

  bits = Peek16();
  uint32_t place = M15DistanceAverage > 0x28FF  ? M15DecodeValue(bits, kH2)
                   : M15DistanceAverage > 0x6FF ? M15DecodeValue(bits, kH1)
                                                : M15DecodeValue(bits, kH0);
  M15DistanceAverage = (M15DistanceAverage + place) - ((M15DistanceAverage + place) >> 8);
  uint32_t entry = M15UseEntry(M15LongDistances, M15LongBuckets, place & 0xFF, kWrapCounterLimit);
  // The list gives the upper 8 bits and the input the lower 7: value 2 followed by 1000000 gives
  // 0x140.
  uint32_t distance = ((entry & 0xFF00) | (Peek16() >> 8)) >> 1;
  Skip(7);

  const uint32_t oldThird = M15ThirdAverage;
  if (n != 1 && n != 4) {
    if (n == 0 && distance <= M15LongThreshold) {
      M15ThirdAverage = (oldThird + 1) - ((oldThird + 1) >> 8);
    } else if (oldThird > 0) {
      --M15ThirdAverage;
    }
  }
  uint32_t length = n + 3;
  if (distance >= M15LongThreshold) ++length;
  if (distance <= 256) length += 8;
  // Set only after the length was adjusted with the old threshold, and from averages saved before
  // this match changed them.
  M15LongThreshold = (oldThird > 0xB0 || (M15ByteAverage >= 0x2A00 && oldLongAverage < 0x40)) ? 0x7F00 : 0x2001;
  M15Remember(distance, length);
  M15CopyMatch(distance, length);
}
