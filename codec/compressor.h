// Compressor: turns the bytes of one file, or of a run of files in a solid
// archive, into the method-29 stream.
//
// Input arrives through the data channel in pieces of up to 32 KB into a
// sliding window. The analyzer judges each piece, the filter encoders
// transform parts of it, and one of three coders codes the window: the LZ
// parser (tokens to the Huffman block coder), the PPM coder, or the fast LZ
// coder for filtered multimedia data. They switch at positions kept in the
// mode mark queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/data_analyzer.h"
#include "codec/huff_coder.h"
#include "codec/ppm_model.h"

class CoderIO;
class Decompressor;
struct CompressionSettings;
struct FilterJob;

// Extra bytes behind the window that mirror its start, so that reads up to
// 273 bytes past any position need no wrap.
constexpr uint32_t kWindowMirror = 273;
constexpr uint32_t kReadPieceSize = 0x8000;
constexpr uint32_t kFilterBufferSize = 0x20000;
constexpr uint32_t kDistanceTableSize = 265;
constexpr int kMaxKnownFilters = 16;

enum CoderMode : uint32_t {
  kModeNone = 0,
  kModeLz = 1,
  kModePpm = 2,
  kModeFast = 3,
};

enum ModeMark : uint32_t {
  kMarkToPpm = 1,
  kMarkToLz = 2,
  kMarkToFast = 3,
  kMarkBlockEdge = 4,
  kMarkDataEnd = 5,
};

// Where the coder must change. Holds every mark of the current read piece.
class ModeMarkQueue {
 public:
  static constexpr int kMaxMarks = 128;

  void Reset(uint32_t mask);
  void Add(uint32_t position, uint32_t mode);
  void Advance();

  uint32_t NextPos = 0;
  uint32_t NextMode = 0;
  uint32_t CurrentMode = 0;
  uint32_t Positions[kMaxMarks] = {};
  uint32_t Modes[kMaxMarks] = {};
  int Count = 0;
  uint32_t Mask = 0;
};

class Compressor {
 public:
  Compressor(uint32_t windowSize, CoderIO* channel);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // `forDecoder`: the window gets the 4 MB a decoder needs to unpack kept
  // solid data straight into it.
  void Allocate(bool forDecoder = false);
  uint8_t* Window() { return WindowData; }

  void CompressFile(bool solid, int methodIndex, const CompressionSettings* settings);
  void Finish();
  void ImportSolidState(Decompressor* decoder);

  void ResetState(bool solid, int methodIndex);
  void ResetHashes(bool partial);
  void SetMethod(int methodIndex);
  uint32_t ReadBlock(bool first);
  void RunModes(bool solid);
  void CompressPpm();
  void CompressFast();
  int EscapeByte() const { return Analyzer.Escape; }

  // LZ parser and match finder.
  void CompressLz();
  // The parse loop of CompressLz, with or without walks ahead.
  template <bool WalkAhead>
  void ParseLz();
  void SearchChain(uint32_t rounds, uint32_t candidate);
  bool LazyCheck(uint32_t rounds);
  bool ShortRepeatCheck();
  void ResolvePending();
  bool TryRepeatDistances();
  void EmitMatch(uint32_t length, uint32_t distance);
  void EmitRepeat(uint32_t length, uint32_t distance);
  void FlushPending();
  void InsertPosition(uint32_t p);
  void InsertChainOnly(uint32_t p);
  uint32_t Hash5At(uint32_t p) const;
  // Cache hint for the hash slots of position p.
  void PrefetchSlots(uint32_t p) const;
  bool IsRepDist(uint32_t distance) const;
  // Equal bytes at a and b, at most `limit`.
  uint32_t MatchLength(uint32_t a, uint32_t b, uint32_t limit) const;
  // Of the positions a match of n bytes at `start` covers, the offset of the
  // one whose chain predecessor lies furthest back: the chain to follow next.
  uint32_t FurthestChainShift(uint32_t start, uint32_t n) const {
    uint32_t best = Chain[start] != 0 ? Chain[start] : 0xFFFFFFFFu;
    uint32_t shift = 0;
    for (uint32_t j = 1; j + 5 <= n; ++j) {
      uint32_t v = Chain[(start + j) & WindowMask];
      if (v != 0 && v < best) {
        best = v;
        shift = j;
      }
    }
    return shift;
  }
  // The source at this distance lies inside data this stream has seen.
  bool Reachable(uint32_t distance) const { return Wrapped || distance <= ParsePos; }

  // Filters.
  void ApplyFilters(uint8_t* bytes, uint32_t size, uint32_t windowPos);
  void TransformX86(uint8_t* x, uint32_t n, FilterJob& job, uint32_t filePos, bool withE9);
  void TransformItanium(uint8_t* x, uint32_t n, FilterJob& job, uint32_t filePos);
  void TransformAudio(uint8_t* x, uint32_t n, FilterJob& job, uint32_t channels, uint32_t windowPos);
  void TransformRgb(uint8_t* x, uint32_t n, FilterJob& job, uint32_t windowPos);
  void TransformDelta(uint8_t* x, uint32_t n, FilterJob& job, uint32_t channels, uint32_t windowPos);
  uint32_t DetectRowWidth(const uint8_t* x, uint32_t n, bool thorough);
  int DetectRgbOrder(const uint8_t* x, uint32_t n);
  static void WriteFilterNumber(uint32_t value, BitOutput& out);
  void WriteFilterRecord(const FilterJob& job, uint32_t windowPos);
  void ResetFilterState();

  uint8_t* WindowData = nullptr;
  size_t WindowBytes = 0;
  uint8_t* Hash2 = nullptr;
  uint16_t* Hash3 = nullptr;
  uint32_t* Hash4 = nullptr;
  uint32_t* Hash5 = nullptr;
  uint32_t* Chain = nullptr;
  uint32_t Hash5Size;
  uint32_t Hash5Mask;
  uint32_t WindowSize;
  uint32_t WindowMask;
  uint32_t MaxDistance;
  uint32_t FillPos = 0;
  uint32_t MethodIndex = 0;
  uint32_t ChainLimit = 0;
  uint32_t LazyLimit = 0;
  uint32_t ShortLimit = 0;
  uint32_t Mode = kModeNone;
  uint32_t ReadCount = 0;

  // LZ parser state.
  uint32_t BestLen = 1;
  uint32_t BestDist = 0;
  uint32_t DistTableA[kDistanceTableSize] = {};
  uint32_t DistTableB[kDistanceTableSize] = {};
  uint32_t* DistByLen = DistTableA;
  uint32_t* PrevDistByLen = DistTableB;
  uint32_t DistByLenTop = 0;
  uint32_t PrevDistByLenTop = 0;
  uint32_t MaxLength = 0;
  bool HasPendingMatch = false;
  uint32_t PendMatchLen = 0;
  uint32_t PendMatchDist = 0;
  bool HasPendingLiteral = false;
  uint32_t PendLiteral = 0;
  uint32_t LazyLen = 0;
  uint32_t LazyDist = 0;
  uint32_t PrevLazyDist = 0;
  uint32_t RepDist[4] = {};
  uint32_t LastLen = 0;
  uint32_t LastDist = 0;

  // The filters the reader already knows.
  int32_t KnownFilters[kMaxKnownFilters] = {};
  uint32_t KnownLengths[kMaxKnownFilters] = {};
  int32_t KnownCount = 0;
  int32_t LastFilter = 0;
  bool ForgetFilters = true;
  uint8_t* FilterBufA = nullptr;

  ModeMarkQueue Marks;
  DataAnalyzer Analyzer;
  CoderIO* Channel;
  uint32_t ParsePos = 0;
  bool HasData = false;
  bool Wrapped = false;
  uint64_t TotalRead = 0;
  PpmModel Ppm;
  bool PpmRestart = true;
  uint32_t PpmEscape = 2;
  uint32_t PpmOrder = 0;
  uint32_t PpmMemory = 0;
  HuffCoder Huff;

 private:
  // The one call into the data channel; kept in its own source file so that
  // the coder can be exercised over another channel.
  int32_t ReadInput(uint8_t* out, int32_t n);
  void SwitchMode(uint32_t next);
  void PpmEncodeMatch(uint32_t length, uint32_t distance);
};
