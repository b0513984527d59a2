/*
 * Turns files into a stream of Huffman-coded LZ blocks and PPM blocks. ReadBlock fills a circular
 * window piece by piece and has each piece analysed and filtered, with marks queued at the
 * positions where the coding mode may change; RunModes lets the coder of the current mode parse up
 * to the next mark, then switches or reads on. Window, hash tables and last distances are shared
 * by the coders and, in solid mode, outlive a file. Allocate must come before the first
 * CompressFile, and Finish after the last; ImportSolidState takes the history over from a decoder
 * instead of an empty start.
 */
#include "codec/compressor.h"

#include <cstring>
#include <new>

#include "base/options.h"
#include "codec/decompressor.h"
#include "codec/match_finder.h"
#include "codec/stream_format.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kMaxDistanceMargin = 0x8111;
constexpr uint32_t kHash5SmallSize = 0x40000;
constexpr uint32_t kHashTableSize = 0x40000;
constexpr uint32_t kHash2Size = 0x4000;
constexpr uint32_t kDecoderWindow = stream29::kWindowSize;
constexpr uint32_t kParseTail = 272;  // the LZ parser stops this far before a mark
constexpr uint32_t kMaxMatch = 257;

// Chain search rounds by method index; the lazy and short limits follow.
constexpr uint32_t kChainLimits[5] = {2, 6, 12, 30, 70};

// The window and the chain and 5-byte tables are walked at random, far
// beyond the caches; large pages spare most of the address translation misses.
template <typename T>
T* AllocateTable(size_t count) {
  void* memory = MemoryAllocateLarge(count * sizeof(T));
  if (memory == nullptr) throw std::bad_alloc();
  return static_cast<T*>(memory);
}

uint32_t Clamp(int32_t value, int32_t low, int32_t high) {
  return static_cast<uint32_t>(value < low ? low : value > high ? high : value);
}

}  // namespace

void ModeMarkQueue::Reset(uint32_t mask) {
  Count = 0;
  NextPos = NextMode = CurrentMode = 0;
  Mask = mask;
}

void ModeMarkQueue::Add(uint32_t position, uint32_t mode) {
  // A full queue overwrites its last slot, so the data-end mark, which ReadBlock adds last, always
  // gets in.
  if (Count > kMaxMarks - 1) Count = kMaxMarks - 1;
  position &= Mask;
  Positions[Count] = position;
  Modes[Count] = mode;
  ++Count;
  // Marks may arrive in any order, and the difference is taken round the window. With NextPos 500,
  // a mark at 300 gives 200 and becomes the next, while 700 wraps to a huge value and does not.
  if (NextMode == 0 || ((NextPos - position) & Mask) < Mask / 2) {
    NextPos = position;
    NextMode = mode;
  }
}

void ModeMarkQueue::Advance() {
  CurrentMode = NextMode;
  int best = -1;
  uint32_t bestDistance = 0;
  for (int i = 0; i < Count; ++i) {
    // Distance runs forward from the mark just reached, so marks already passed come out almost a
    // full circle away and lose to those ahead. Entries at the same position give 0 and are
    // skipped.
    uint32_t distance = (Positions[i] - NextPos) & Mask;
    if (distance != 0 && (best < 0 || distance < bestDistance)) {
      best = i;
      bestDistance = distance;
    }
  }
  if (best >= 0) {
    NextPos = Positions[best];
    NextMode = Modes[best];
  }
}

// The masks require a power-of-two window. A window of 0x400000 gets 0x200000 slots in Hash5; up
// to 0x100000 the fixed small size applies.
Compressor::Compressor(uint32_t windowSize, CoderIO* channel)
    : Hash5Size(windowSize <= 0x100000 ? kHash5SmallSize : windowSize / 2),
      Hash5Mask(Hash5Size - 1),
      WindowSize(windowSize),
      WindowMask(windowSize - 1),
      MaxDistance(windowSize - kMaxDistanceMargin),
      Channel(channel),
      Huff(channel) {}

Compressor::~Compressor() {
  MemoryFreeLarge(WindowData, WindowBytes);
  delete[] Hash2;
  delete[] Hash3;
  delete[] Hash4;
  MemoryFreeLarge(Hash5, Hash5Size * sizeof(uint32_t));
  MemoryFreeLarge(Chain, WindowSize * sizeof(uint32_t));
  delete[] FilterBufA;
}

void Compressor::Allocate(bool forDecoder) {
  MemoryFreeLarge(WindowData, WindowBytes);
  // Cleared before the allocation, which can throw, so the destructor does not free the old block
  // again. The window is new on every call because its size depends on forDecoder; the tables are
  // made once and afterwards only cleared.
  WindowData = nullptr;
  WindowBytes = (forDecoder ? kDecoderWindow : WindowSize) + kWindowMirror;
  WindowData = AllocateTable<uint8_t>(WindowBytes);
  if (Chain == nullptr) {
    Chain = AllocateTable<uint32_t>(WindowSize);
    Hash2 = new uint8_t[kHash2Size];
    Hash3 = new uint16_t[kHashTableSize];
    Hash4 = new uint32_t[kHashTableSize];
    Hash5 = AllocateTable<uint32_t>(Hash5Size);
    FilterBufA = new uint8_t[kFilterBufferSize];
  }
  std::memset(Chain, 0, WindowSize * sizeof(uint32_t));
  std::memset(Hash3, 0, kHashTableSize * sizeof(uint16_t));
  std::memset(Hash4, 0, kHashTableSize * sizeof(uint32_t));
  std::memset(Hash5, 0, Hash5Size * sizeof(uint32_t));
  ResetState(false, 0);
  ResetHashes(false);
}

// Index 4 gives 70 chain rounds, a lazy limit of 17 and a short limit of 2; index 0 gives 2, 0 and
// 1.
void Compressor::SetMethod(int methodIndex) {
  if (methodIndex < 0) methodIndex = 0;
  if (methodIndex > 4) methodIndex = 4;
  MethodIndex = static_cast<uint32_t>(methodIndex);
  ChainLimit = kChainLimits[methodIndex];
  LazyLimit = ChainLimit / 4;
  ShortLimit = ChainLimit / 32 == 0 ? 1 : ChainLimit / 32;
}

// A solid file keeps window positions, last distances, filters and the PPM escape; method, mode,
// marks and the distance tables start afresh either way.
void Compressor::ResetState(bool solid, int methodIndex) {
  if (!solid) {
    std::memset(RepDist, 0, sizeof(RepDist));
    LastDist = LastLen = 0;
    ReadCount = 0;
    Wrapped = false;
    FillPos = ParsePos = 0;
    HasData = false;
    HasPendingMatch = false;
    HasPendingLiteral = false;
    LazyDist = PrevLazyDist = LazyLen = 0;
    PpmRestart = true;
    PpmEscape = stream29::kPpmDefaultEscape;
    ResetFilterState();
  }
  SetMethod(methodIndex);
  Mode = kModeNone;
  std::memset(DistTableA, 0, sizeof(DistTableA));
  std::memset(DistTableB, 0, sizeof(DistTableB));
  DistByLenTop = PrevDistByLenTop = 0;
  TotalRead = 0;
  Marks.Reset(WindowMask);
  Analyzer.Reset(this, solid);
  PpmOrder = PpmMemory = 0;
}

void Compressor::ResetHashes(bool partial) {
  std::memset(Hash2, 0, kHash2Size);
  // After little data it is cheaper to hash the parsed positions again and clear just the slots
  // they used. This needs ParsePos and the window as the last file left them, so CompressFile
  // calls it before ResetState zeroes ParsePos.
  if (partial && !Wrapped && ParsePos <= Hash5Size / 4) {
    for (uint32_t p = 0; p < ParsePos; ++p) {
      const uint8_t* b = WindowData + p;
      uint32_t h3 = LzHash3(b);
      uint32_t h4 = LzHash4(h3, b);
      uint32_t h5 = LzHash5(h4, b, Hash5Mask);
      Hash3[h3] = 0;
      Hash4[h4] = 0;
      Hash5[h5] = 0;
    }
    return;
  }
  std::memset(Hash3, 0, kHashTableSize * sizeof(uint16_t));
  std::memset(Hash4, 0, kHashTableSize * sizeof(uint32_t));
  std::memset(Hash5, 0, Hash5Size * sizeof(uint32_t));
}

void Compressor::CompressFile(bool solid, int methodIndex, const CompressionSettings* settings) {
  Huff.ResetTables(solid);
  Huff.PushToken(kTokenFileStart, 0, 0);
  MethodIndex = static_cast<uint32_t>(methodIndex);
  if (!solid) ResetHashes(true);
  ResetState(solid, methodIndex);
  if (settings != nullptr) {
    Analyzer.SetFilterOptions(*settings);
    const CompressionEntry& text = (*settings)[1];
    int32_t order = text.Param1;
    PpmOrder = order <= 1 ? 0 : Clamp(order, 0, 63);
    PpmMemory = Clamp(text.Param2, 0, 128);
  }
  FillPos = ParsePos;
  // Only a file continuing earlier data may find FillPos at 0 because the window has gone round;
  // for a fresh start it just means empty.
  if (ReadBlock(!(solid && HasData)) != 0) RunModes(solid);
  if (Mode == kModePpm) {
    Ppm.EncodeByte(static_cast<int>(PpmEscape));
    Ppm.EncodeByte(stream29::kPpmEscEndOfFile);
    Ppm.EndEncoding();
  }
  Huff.PushToken(kTokenFileEnd, 0, 0);
  // An LZ block stays open, so a following file can add to it, or Finish writes it.
  if (Mode != kModeLz) Huff.EncodeBlock();
}

void Compressor::Finish() {
  Huff.EncodeBlock();
  Huff.Finish();
}

uint32_t Compressor::ReadBlock(bool first) {
  Marks.Reset(WindowMask);
  if (!first && FillPos == 0) Wrapped = true;
  uint32_t n = WindowSize - FillPos;
  if (n > kReadPieceSize) n = kReadPieceSize;
  std::memset(Chain + FillPos, 0, n * sizeof(uint32_t));
  uint8_t* piece = WindowData + FillPos;
  int32_t got = ReadInput(piece, static_cast<int32_t>(n));
  ReadCount = got > 0 ? static_cast<uint32_t>(got) : 0;
  Analyzer.AnalyzeBlock(FillPos, piece, ReadCount);
  if (ReadCount != 0) HasData = true;
  if (ReadCount > 128) ApplyFilters(piece, ReadCount, FillPos);
  TotalRead += ReadCount;
  Analyzer.ChooseCoder(FillPos, Mode != kModePpm, piece, ReadCount);
  Analyzer.CountBlock(ReadCount);
  // The mirror repeats the first bytes behind the window's end, so hashing and comparing there
  // need no wrap; it is renewed whenever this piece may have touched them.
  if (FillPos <= kWindowMirror) std::memcpy(WindowData + WindowSize, WindowData, kWindowMirror);
  FillPos = (FillPos + ReadCount) & WindowMask;
  Marks.Add(FillPos, kMarkDataEnd);
  return ReadCount;
}

void Compressor::SwitchMode(uint32_t next) {
  if (Mode == kModePpm) {
    Ppm.EncodeByte(static_cast<int>(PpmEscape));
    Ppm.EncodeByte(stream29::kPpmEscEndOfBlock);
    Ppm.EndEncoding();
  } else if (Mode == kModeLz || Mode == kModeFast || next == kModePpm || next == kModeFast) {
    FlushPending();
    Huff.EncodeBlock();
  }
  if (next == kModePpm) {
    uint32_t order = PpmOrder;
    if (order == 0) order = MethodIndex == 4 ? 8 : MethodIndex == 3 ? 6 : 4;
    uint32_t memory = PpmMemory != 0 ? PpmMemory : (MethodIndex + 1) * 5;
    int escape = EscapeByte();
    int given = -1;
    if (static_cast<uint32_t>(escape) != PpmEscape) {
      given = escape;
      PpmEscape = static_cast<uint32_t>(escape);
    }
    Ppm.BeginEncoding(&Huff, static_cast<int>(order), static_cast<int>(memory), PpmRestart, given);
    PpmRestart = false;
  }
}

void Compressor::RunModes(bool /*solid*/) {
  MaxLength = ReadCount < kMaxMatch ? ReadCount : kMaxMatch;
  uint32_t next = Mode;
  for (;;) {
    if (next == kModeNone) next = kModeLz;
    if (next != Mode) SwitchMode(next);
    Mode = next;
    if (Mode == kModeLz) CompressLz();
    else if (Mode == kModePpm) CompressPpm();
    else CompressFast();
    switch (Marks.CurrentMode) {
      case kMarkToPpm: next = kModePpm; break;
      case kMarkToLz: next = kModeLz; break;
      case kMarkToFast: next = kModeFast; break;
      case kMarkBlockEdge:
        if (Mode == kModeLz) Huff.EncodeBlock();
        break;
      default: break;
    }
    uint32_t left = (FillPos - ParsePos) & WindowMask;
    // With more than the tail left, parsing goes on; otherwise more input is read first, so that
    // matches can run across the piece boundary. Once a read has returned 0, ReadCount stops
    // further reads and the loop only finishes the remaining bytes.
    if (left > kParseTail) continue;
    if (ReadCount != 0 && ReadBlock(false) != 0) continue;
    if (left != 0) continue;
    return;
  }
}

void Compressor::PpmEncodeMatch(uint32_t length, uint32_t distance) {
  // Positions the match covers after the first go into all tables.
  for (uint32_t k = 1; k < length; ++k) InsertPosition((ParsePos + k) & WindowMask);
  Ppm.EncodeByte(static_cast<int>(PpmEscape));
  if (distance == 1) {
    Ppm.EncodeByte(stream29::kPpmEscRun);
    Ppm.EncodeByte(static_cast<int>(length - stream29::kPpmRunMinLength));
  } else {
    uint32_t d = distance - stream29::kPpmMatchMinDistance;
    Ppm.EncodeByte(stream29::kPpmEscMatch);
    Ppm.EncodeByte(static_cast<int>((d >> 16) & 0xFF));
    Ppm.EncodeByte(static_cast<int>((d >> 8) & 0xFF));
    Ppm.EncodeByte(static_cast<int>(d & 0xFF));
    Ppm.EncodeByte(static_cast<int>(length - stream29::kPpmMatchMinLength));
  }
  ParsePos = (ParsePos + length) & WindowMask;
}

void Compressor::CompressPpm() {
  const uint32_t mark = Marks.NextPos;
  const uint8_t* w = WindowData;
  // The loop ends on equality alone, so every step must land on the mark and not jump it; past it,
  // parsing would run on round the window.
  while (ParsePos != Marks.NextPos) {
    uint32_t p = ParsePos;
    uint32_t toMark = (mark - p) & WindowMask;
    uint32_t runLength = 0;
    if (w[p] == w[(p - 1) & WindowMask]) {
      uint32_t limit = toMark < 256 ? toMark : 256;
      runLength = MatchLength(p, (p - 1) & WindowMask, limit);
      if (runLength <= 6) runLength = 0;
    }
    // Tables are cleared to 0, so 0 reads as no candidate, and position 0 itself is never tried.
    uint32_t candidate = Hash5[Hash5At(p)] & WindowMask;
    InsertChainOnly(p);
    uint32_t length = 0;
    uint32_t distance = 0;
    if (runLength != 0) {
      length = runLength;
      distance = 1;
    } else if ((p & 15) == 0 && candidate != 0) {
      BestLen = 31;
      BestDist = 0;
      uint32_t savedMax = MaxLength;
      MaxLength = toMark < kMaxMatch ? toMark : kMaxMatch;
      SearchChain(1, candidate);
      MaxLength = savedMax;
      if (BestLen > 127 && BestDist >= stream29::kPpmMatchMinDistance) {
        length = BestLen;
        distance = BestDist;
      }
    }
    if (length != 0 && length <= toMark && Reachable(distance)) {
      PpmEncodeMatch(length, distance);
      continue;
    }
    uint32_t byte = w[p];
    Ppm.EncodeByte(static_cast<int>(byte));
    // The decoder would take a plain byte of this value for an escape, so a code marking it as
    // literal follows.
    if (byte == PpmEscape) Ppm.EncodeByte(stream29::kPpmEscLiteral);
    ParsePos = (p + 1) & WindowMask;
  }
  Marks.Advance();
}

// Searches only at every sixteenth position or right after a match, and takes only runs above 10
// and matches above 64 bytes; the rest goes out as literals. Encoding the block at both ends keeps
// its tokens apart from other modes.
void Compressor::CompressFast() {
  Huff.EncodeBlock();
  const uint8_t* w = WindowData;
  bool afterMatch = false;
  while (ParsePos != Marks.NextPos) {
    uint32_t p = ParsePos;
    uint32_t toMark = (Marks.NextPos - p) & WindowMask;
    uint32_t runLength = 0;
    if (w[p] == w[(p - 1) & WindowMask]) {
      uint32_t limit = toMark < kMaxMatch ? toMark : kMaxMatch;
      runLength = MatchLength(p, (p - 1) & WindowMask, limit);
      if (runLength <= 10) runLength = 0;
    }
    uint32_t candidate = Hash5[Hash5At(p)] & WindowMask;
    InsertChainOnly(p);
    uint32_t length = 0;
    uint32_t distance = 0;
    if (runLength != 0) {
      length = runLength;
      distance = 1;
    } else if (((p & 15) == 0 || afterMatch) && candidate != 0) {
      BestLen = 64;
      BestDist = 0;
      uint32_t savedMax = MaxLength;
      MaxLength = toMark < kMaxMatch ? toMark : kMaxMatch;
      SearchChain(1, candidate);
      MaxLength = savedMax;
      if (BestLen > 64) {
        length = BestLen;
        distance = BestDist;
      }
    }
    afterMatch = false;
    if (length != 0 && length < toMark && Reachable(distance)) {
      for (uint32_t k = 1; k < length; ++k) InsertPosition((p + k) & WindowMask);
      EmitMatch(length, distance);
      ParsePos = (p + length) & WindowMask;
      afterMatch = true;
      continue;
    }
    Huff.PushByteToken(kTokenLiteral, w[p]);
    ParsePos = (p + 1) & WindowMask;
  }
  Huff.EncodeBlock();
  Marks.Advance();
}

void Compressor::ImportSolidState(Decompressor* decoder) {
  Wrapped = decoder->WindowWrapped;
  HasData = decoder->OutputStarted;
  ParsePos = decoder->WindowPos & (kDecoderWindow - 1);
  PpmEscape = static_cast<uint32_t>(decoder->EscapeValue) & 0xFF;
  Huff.CopyOldLengths(decoder->OldLengths);
  if (WindowSize < kDecoderWindow) {
    // Brings the decoder's window down to a smaller one. A position inside it stays, and the bytes
    // from there on come from the end of the decoder's window, the older history. Otherwise the
    // last WindowSize bytes move to the front: position 0x180000 with a window of 0x100000 gives a
    // shift of 0x80000, and ParsePos becomes 0.
    uint32_t shift = ParsePos < WindowSize ? kDecoderWindow - WindowSize : ParsePos - WindowSize;
    if (ParsePos < WindowSize) {
      for (uint32_t p = ParsePos; p < WindowSize; ++p) WindowData[p] = WindowData[p + shift];
    } else {
      std::memmove(WindowData, WindowData + shift, WindowSize);
      ParsePos = 0;
      Wrapped = true;
    }
  }
  std::memcpy(WindowData + WindowSize, WindowData, kWindowMirror);
  // Inserts from the oldest position to the newest, so the latest occurrence ends up in the
  // tables; the mirror must be in place first, since hashes near the end read past it.
  for (uint32_t p = (ParsePos + 1) & WindowMask; p != ParsePos; p = (p + 1) & WindowMask) InsertPosition(p);
  PpmRestart = false;
  if (decoder->Ppm != nullptr) {
    Ppm = *decoder->Ppm;
    decoder->Ppm->DisownMemory();
  }
  Analyzer.InitByteCounts();
  ResetFilterState();
}
