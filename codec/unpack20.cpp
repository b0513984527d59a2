// Decoder for unpack versions 20 and 26: Huffman-coded LZ blocks with a
// 1 MB distance range, and an audio mode with one adaptive predictor per
// interleaved channel.
#include <cstdlib>
#include <cstring>

#include "codec/decompressor.h"

using namespace stream29;

namespace {

// Fills the window from either LZ blocks or audio blocks until TargetSize drops below zero.
// ReadBlockHeader20 decides the block kind and builds the code tables, and a new-table symbol
// inside the data calls it again. LZ symbols become bytes or copies through M20CopyMatch, while
// audio symbols are corrections that ApplyAudioPredictor turns into samples, one channel after
// another. Tables, saved code lengths and predictor state outlive a call, so a solid start or a
// resumed call continues from them.
constexpr int kM20MainSymbols = 298;
constexpr int kM20DistanceSlots = 48;
constexpr int kM20RepeatLengths = 28;
constexpr int kM20PreCodeSymbols = 19;
constexpr int kM20LzLengths = kM20MainSymbols + kM20DistanceSlots + kM20RepeatLengths;  // 374
constexpr uint32_t kM20FlushMargin = 270;

constexpr uint32_t kM20SymbolRepeatLast = 256;
constexpr uint32_t kM20SymbolRememberedFirst = 257;  // 257..260
constexpr uint32_t kM20SymbolShortFirst = 261;       // 261..268
constexpr uint32_t kM20SymbolNewTable = 269;
constexpr uint32_t kM20SymbolMatchFirst = 270;       // 270..297
constexpr uint32_t kM20AudioNewTable = 256;

struct M20DistanceTables {
  uint32_t base[kM20DistanceSlots];
  uint8_t bits[kM20DistanceSlots];
};

constexpr M20DistanceTables MakeM20DistanceTables() {
  M20DistanceTables tables{};
  uint32_t base = 0;
  for (int slot = 0; slot < kM20DistanceSlots; ++slot) {
    // Slots 0..3 have no extra bits, 4..33 come in pairs with 1..15 bits, and 34..47 have 16. Slot
    // 6, for example, has base 8 and 2 bits, giving distances 9..12.
    int bits = slot < 4 ? 0 : slot < 34 ? (slot - 2) / 2 : 16;
    tables.base[slot] = base;
    tables.bits[slot] = static_cast<uint8_t>(bits);
    base += 1u << bits;
  }
  return tables;
}

constexpr M20DistanceTables kM20Distances = MakeM20DistanceTables();
static_assert(kM20Distances.base[47] + (1u << kM20Distances.bits[47]) == 0x100000, "1 MB of distances");

}  // namespace

// Writes the bytes between FlushedPos and WindowPos in stream order, in two pieces when the window
// has wrapped. Equal positions write nothing. Both decoders resume from FlushedPos after a
// suspension.
void Decompressor::FlushWindowSimple() {
  if (FlushedPos != WindowPos) OutputStarted = true;
  if (WindowPos < FlushedPos) {
    WriteUnpacked(Window + FlushedPos, static_cast<int32_t>(kWindowSize - FlushedPos));
    if (WindowPos > 0) WriteUnpacked(Window, static_cast<int32_t>(WindowPos));
    WindowWrapped = true;
  } else if (WindowPos > FlushedPos) {
    WriteUnpacked(Window + FlushedPos, static_cast<int32_t>(WindowPos - FlushedPos));
  }
  FlushedPos = WindowPos;
}

// A solid start returns at once, keeping the predictors and the old code lengths that the next
// header may build on.
void Decompressor::M20ResetState(bool solid) {
  if (solid) return;
  M20CurrentChannel = 0;
  M20ChannelDelta = 0;
  M20Channels = 1;
  std::memset(M20Audio, 0, sizeof(M20Audio));
  std::memset(M20OldLengths, 0, sizeof(M20OldLengths));
}

// Each match enters the ring of four distances, repeats included. The arguments are length first,
// the reverse of M15CopyMatch.
void Decompressor::M20CopyMatch(uint32_t length, uint32_t distance) {
  OldDistances[OldDistanceIndex & 3] = distance;
  OldDistanceIndex = (OldDistanceIndex + 1) & 3;
  LastDistance = distance;
  LastLength = length;
  TargetSize -= length;
  CopyMatch29(length, distance);
}

void Decompressor::DecodeMethod20(bool solid) {
  if (Suspended) {
    WindowPos = FlushedPos;
  } else {
    ResetState(solid);
    if (!RefillInput()) return;
    // A solid start reads no header here and goes on with the tables already built.
    if (!solid && !ReadBlockHeader20()) return;
    --TargetSize;
  }

  while (TargetSize >= 0) {
    // Literals and audio samples advance WindowPos without a mask, so it can reach 0x400000 and
    // must be wrapped before it is used as an index.
    WindowPos &= kWindowMask;
    if (InAddr > InFilled - 30 && !RefillInput()) break;
    // The longest match is 255 + 3 + 2 = 260 bytes, so a gap of 270 leaves room for one full step.
    if (FlushedPos != WindowPos && ((FlushedPos - WindowPos) & kWindowMask) < kM20FlushMargin) {
      FlushWindowSimple();
      if (Suspended) return;
    }

    if (M20AudioBlock) {
      uint32_t symbol = ReadHuffmanSymbol(M20AudioTables[M20CurrentChannel]);
      if (symbol == kM20AudioNewTable) {
        if (!ReadBlockHeader20()) break;
        continue;
      }
      Window[WindowPos++] = ApplyAudioPredictor(symbol);
      if (++M20CurrentChannel >= M20Channels) M20CurrentChannel = 0;
      --TargetSize;
      continue;
    }

    uint32_t symbol = ReadHuffmanSymbol(MainTable);
    if (symbol < 256) {
      Window[WindowPos++] = static_cast<uint8_t>(symbol);
      --TargetSize;
    } else if (symbol >= kM20SymbolMatchFirst) {
      // The tables are shared with version 29: after a damaged header a
      // table may still hold that version's larger alphabets.
      uint32_t code = symbol - kM20SymbolMatchFirst;
      if (code >= static_cast<uint32_t>(kLengthCodes)) break;
      // Symbol 278 is code 8: base 8, plus 3, plus one extra bit, so length 11 or 12 before the
      // distance adjustments.
      uint32_t length = kLengthBase[code] + 3 + ReadBits(kLengthBits[code]);
      uint32_t slot = ReadHuffmanSymbol(DistanceTable);
      if (slot >= static_cast<uint32_t>(kM20DistanceSlots)) break;
      uint32_t distance = kM20Distances.base[slot] + 1 + ReadBits(kM20Distances.bits[slot]);
      if (distance >= kLongDistance1) {
        ++length;
        if (distance >= kLongDistance2) ++length;
      }
      M20CopyMatch(length, distance);
    } else if (symbol == kM20SymbolNewTable) {
      if (!ReadBlockHeader20()) break;
    } else if (symbol == kM20SymbolRepeatLast) {
      M20CopyMatch(LastLength, LastDistance);
    } else if (symbol < kM20SymbolShortFirst) {
      // Symbol 257 picks the newest remembered distance and 260 the oldest; the mask handles the
      // wrap below index 0.
      uint32_t distance = OldDistances[(OldDistanceIndex - (symbol - kM20SymbolRememberedFirst + 1)) & 3];
      uint32_t code = ReadHuffmanSymbol(RepeatLengthTable);
      uint32_t length = kLengthBase[code] + 2 + ReadBits(kLengthBits[code]);
      if (distance > 256) ++length;
      if (distance >= kLongDistance1) ++length;
      if (distance >= kLongDistance2) ++length;
      M20CopyMatch(length, distance);
    } else {
      uint32_t code = symbol - kM20SymbolShortFirst;
      // Symbol 264 is code 1, with base 4 and 2 extra bits, giving distances 5..8.
      uint32_t distance = kShortDistanceBase[code] + 1 + ReadBits(kShortDistanceBits[code]);
      M20CopyMatch(2, distance);
    }
  }
  M20ReadLastTables();
  FlushWindowSimple();
}

// Takes a new-table symbol that sits right after the last output, so the tables are ready for a
// solid start, which reads no header itself. With fewer than 5 bytes left nothing is read.
void Decompressor::M20ReadLastTables() {
  if (InFilled - InAddr < 5) return;
  if (M20AudioBlock) {
    if (ReadHuffmanSymbol(M20AudioTables[M20CurrentChannel]) == kM20AudioNewTable) ReadBlockHeader20();
  } else if (ReadHuffmanSymbol(MainTable) == kM20SymbolNewTable) {
    ReadBlockHeader20();
  }
}

// From the top, the bits are audio flag, keep-old-lengths flag and, for audio only, two bits of
// channel count less one: 1011 means audio, lengths cleared, four channels. False means that input
// ran out or the lengths were invalid.
bool Decompressor::ReadBlockHeader20() {
  if (InAddr > InFilled - 25 && !RefillInput()) return false;
  uint32_t bits = Peek16();
  M20AudioBlock = (bits & 0x8000) != 0;
  if ((bits & 0x4000) == 0) std::memset(M20OldLengths, 0, sizeof(M20OldLengths));
  Skip(2);
  int tableSize;
  if (M20AudioBlock) {
    M20Channels = static_cast<int>((bits >> 12) & 3) + 1;
    // The new block may have fewer channels than the last one, which would leave the index past
    // the end.
    if (M20CurrentChannel >= M20Channels) M20CurrentChannel = 0;
    Skip(2);
    tableSize = kM20AudioSymbols * M20Channels;
  } else {
    tableSize = kM20LzLengths;
  }

  uint8_t preLengths[kM20PreCodeSymbols];
  for (int i = 0; i < kM20PreCodeSymbols; ++i) preLengths[i] = static_cast<uint8_t>(ReadBits(4));
  BuildCanonicalTable(preLengths, PreCodeTable, kM20PreCodeSymbols);

  uint8_t lengths[kM20Lengths] = {};
  for (int i = 0; i < tableSize;) {
    if (InAddr > InFilled - 5 && !RefillInput()) return false;
    uint32_t symbol = ReadHuffmanSymbol(PreCodeTable);
    if (symbol < 16) {
      // Lengths are coded as differences modulo 16 from the previous header: old 14 and symbol 3
      // give 1. Runs below store final lengths instead.
      lengths[i] = static_cast<uint8_t>((symbol + M20OldLengths[i]) & 15);
      ++i;
    } else if (symbol == 16) {
      uint32_t count = 3 + ReadBits(2);
      // Nothing to repeat: valid data never starts with a repeat.
      if (i == 0) return false;
      // The run is cut at tableSize, so an overlong count cannot write past the lengths in use.
      for (; count > 0 && i < tableSize; --count, ++i) lengths[i] = lengths[i - 1];
    } else {
      uint32_t count = symbol == 17 ? 3 + ReadBits(3) : 11 + ReadBits(7);
      for (; count > 0 && i < tableSize; --count) lengths[i++] = 0;
    }
  }
  if (InAddr > InFilled) return true;
  if (M20AudioBlock) {
    // The channels' lengths lie back to back, kM20AudioSymbols for each.
    for (int channel = 0; channel < M20Channels; ++channel)
      BuildCanonicalTable(lengths + channel * kM20AudioSymbols, M20AudioTables[channel], kM20AudioSymbols);
  } else {
    BuildCanonicalTable(lengths, MainTable, kM20MainSymbols);
    BuildCanonicalTable(lengths + kM20MainSymbols, DistanceTable, kM20DistanceSlots);
    BuildCanonicalTable(lengths + kM20MainSymbols + kM20DistanceSlots, RepeatLengthTable, kM20RepeatLengths);
  }
  // Saved as the base for the next header's differences.
  std::memcpy(M20OldLengths, lengths, sizeof(M20OldLengths));
  return true;
}

// Predicts the next sample of the current channel, subtracts the coded symbol and adapts the
// weights. With last byte 100 and zero weights the prediction is 800 >> 3 = 100, so symbol 3
// yields 97.
uint8_t Decompressor::ApplyAudioPredictor(uint32_t symbol) {
  AudioPredictor& v = M20Audio[M20CurrentChannel];
  v.count++;
  v.d[3] = v.d[2];
  v.d[2] = v.d[1];
  // d[0] is the last delta and d[1] to d[3] are successive changes of it. The shifts run from the
  // oldest down, and d[1] needs d[0] before it is replaced.
  v.d[1] = v.lastDelta - v.d[0];
  v.d[0] = v.lastDelta;
  int32_t sum = 8 * static_cast<int32_t>(v.lastByte) + v.k[0] * v.d[0] + v.k[1] * v.d[1] + v.k[2] * v.d[2] +
                v.k[3] * v.d[3] + v.k[4] * M20ChannelDelta;
  uint32_t prediction = (static_cast<uint32_t>(sum) >> 3) & 0xFF;
  uint32_t byte = (prediction - symbol) & 0xFF;

  // The correction is scaled by 8 to match the terms. Slot 0 adds up the error as it stands; each
  // odd slot shows the error had one weight been 1 lower, and the even slot after it 1 higher.
  int32_t d = static_cast<int8_t>(static_cast<uint8_t>(symbol)) * 8;
  const int32_t terms[5] = {v.d[0], v.d[1], v.d[2], v.d[3], M20ChannelDelta};
  v.errors[0] += static_cast<uint32_t>(std::abs(d));
  for (int i = 0; i < 5; ++i) {
    v.errors[1 + 2 * i] += static_cast<uint32_t>(std::abs(d - terms[i]));
    v.errors[2 + 2 * i] += static_cast<uint32_t>(std::abs(d + terms[i]));
  }

  // Must come before lastByte is replaced. The cast wraps the difference to a signed byte: from
  // 250 to 4 is +10. The next channel uses it as M20ChannelDelta.
  v.lastDelta = M20ChannelDelta = static_cast<int8_t>(static_cast<uint8_t>(byte - v.lastByte));
  v.lastByte = byte;

  // Every 32 samples the smallest error sum picks at most one weight to move by 1; ties go to the
  // lower slot, so slot 0 wins them and changes nothing.
  if ((v.count & 31) == 0) {
    int best = 0;
    for (int i = 1; i < 11; ++i) {
      if (v.errors[i] < v.errors[best]) best = i;
    }
    std::memset(v.errors, 0, sizeof(v.errors));
    if (best > 0) {
      // Slots 5 and 6 both belong to k[2], the first lowering it and the second raising it. The
      // tests keep weights within -17..16.
      int32_t& weight = v.k[(best - 1) / 2];
      if (best % 2 == 1) {
        if (weight >= -16) --weight;
      } else if (weight <= 15) {
        ++weight;
      }
    }
  }
  return static_cast<uint8_t>(byte);
}
