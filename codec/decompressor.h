// Decompressor: turns a file's packed data back into its bytes. It owns the
// 4 MB window, the code tables, the PPM model, the filter machine and the
// queued filter invocations, and keeps them across files so that solid
// archives decode as one stream. Bad input ends decoding after a final flush;
// the data CRC then shows the damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/filter_vm.h"
#include "codec/stream_format.h"

class CoderIO;
class PpmModel;

struct FilterRecord {
  uint32_t BlockStart = 0;
  uint32_t BlockLength = 0;
  uint32_t InvocationCount = 0;
  bool NextWindow = false;
  FilterProgram Program;
};

class Decompressor : public BitReader {
 public:
  explicit Decompressor(CoderIO* coder);
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // With a window, uses it (borrowed: never freed); with null, allocates one.
  void SetWindow(uint8_t* window);
  // Decodes with the decoder of the unpack version; other versions do nothing.
  void Run(int version, bool solid);

  // Refills the input buffer; false on a read error or when decoding has run
  // past the end of the data. Also used by the PPM model.
  bool RefillInput();

  CoderIO* Coder;
  PpmModel* Ppm;
  int32_t EscapeValue = stream29::kPpmDefaultEscape;
  FilterVm Vm;

  std::vector<FilterRecord*> Filters;
  std::vector<FilterRecord*> Queue;  // queued invocations, null = empty slot
  std::vector<uint32_t> BlockLengths;
  uint32_t LastFilter = 0;

  bool TablesRead = false;
  CanonicalTable MainTable;
  CanonicalTable DistanceTable;
  CanonicalTable LowDistanceTable;
  CanonicalTable RepeatLengthTable;
  CanonicalTable PreCodeTable;

  uint32_t OldDistances[stream29::kRememberedDistances] = {};
  uint32_t OldDistanceIndex = 0;
  uint32_t LastDistance = 0;
  uint32_t LastLength = 0;

  uint32_t WindowPos = 0;
  uint32_t FlushedPos = 0;
  int32_t InFilled = 0;
  int32_t ReadBorder = 0;

  uint8_t OldLengths[stream29::kTableLengths] = {};
  int BlockKind = 0;  // 0 LZ, 1 PPM

  uint8_t* Window = nullptr;
  bool WindowBorrowed = false;

  int64_t TargetSize = 0;
  bool Suspended = false;
  bool WindowWrapped = false;
  bool OutputStarted = false;
  int64_t WrittenSize = 0;
  bool Finished = false;
  bool PpmError = false;
  // A non-solid start or a PPM decoding failure leaves no model to continue:
  // the next PPM block must restart it.
  bool PpmNeedsRestart = true;

  uint32_t LowDistanceLast = 0;
  uint32_t LowDistanceRepeats = 0;

  // Version 20 and 26 state.
  struct AudioPredictor {
    int32_t k[5];
    int32_t d[4];
    int32_t lastDelta;
    uint32_t errors[11];
    uint32_t count;
    uint32_t lastByte;
  };
  static constexpr int kM20MaxChannels = 4;
  static constexpr int kM20AudioSymbols = 257;
  static constexpr int kM20Lengths = kM20MaxChannels * kM20AudioSymbols;  // 1028
  bool M20AudioBlock = false;
  int M20Channels = 1;
  int M20CurrentChannel = 0;
  int32_t M20ChannelDelta = 0;
  uint8_t M20OldLengths[kM20Lengths] = {};
  CanonicalTable M20AudioTables[kM20MaxChannels];
  AudioPredictor M20Audio[kM20MaxChannels] = {};

  // Version 15 state.
  struct M15ValueTable;
  uint32_t M15FlagByte = 0;
  int32_t M15FlagsLeft = 0;
  uint32_t M15ByteAverage = 0;
  uint32_t M15DistanceAverage = 0;
  uint32_t M15ShortLengthAverage = 0;
  uint32_t M15LongLengthAverage = 0;
  uint32_t M15ThirdAverage = 0;
  uint32_t M15Toggle = 0;
  uint32_t M15LiteralRun = 0;
  bool M15LiteralMode = false;
  uint32_t M15RepeatCount = 0;
  uint32_t M15LiteralWeight = 0;
  uint32_t M15MatchWeight = 0;
  uint32_t M15LongThreshold = 0;
  uint32_t M15ByteTable[256] = {};
  uint32_t M15ShortDistances[256] = {};
  uint32_t M15LongDistances[256] = {};
  uint32_t M15FlagTable[256] = {};
  uint32_t M15ByteBuckets[256] = {};
  uint32_t M15LongBuckets[256] = {};
  uint32_t M15FlagBuckets[256] = {};

 private:
  void DecodeMethod29(bool solid);
  bool ReadBlockHeader29();
  bool HandleBlockEnd();
  uint32_t ReadHuffmanSymbol(const CanonicalTable& table) {
    return DecodeCanonicalSymbol(*this, table);
  }
  void CopyMatch29(uint32_t length, uint32_t distance);
  bool ReadFilterFromBits();
  bool ReadFilterFromPpm();
  bool ParseFilterRecord(uint32_t flags, const uint8_t* body, uint32_t length);
  void ForgetFilters();
  void FlushWindowWithFilters();
  void RunFilter(FilterRecord& invocation);
  void WriteWindowArea(uint32_t start, uint32_t end);
  void WriteOutput(const uint8_t* data, size_t size);
  void ResetState(bool solid);
  void PushDistance(uint32_t distance);
  bool StartPpmBlock();
  int DecodePpmByte();

  void FlushWindowSimple();

  void DecodeMethod20(bool solid);
  bool ReadBlockHeader20();
  void M20ReadLastTables();
  void M20ResetState(bool solid);
  void M20CopyMatch(uint32_t length, uint32_t distance);
  uint8_t ApplyAudioPredictor(uint32_t symbol);

  void DecodeMethod15(bool solid);
  void M15ResetState(bool solid);
  void M15InitTables();
  static void M15ResetCounts(uint32_t* table, uint32_t* buckets);
  uint32_t M15UseEntry(uint32_t* table, uint32_t* buckets, uint32_t place, uint32_t counterLimit);
  void M15TakeFlag();
  void M15ReadFlags();
  void M15Literal();
  void M15ShortMatch();
  void M15LongMatch();
  void M15CopyMatch(uint32_t distance, uint32_t length);
  void M15Remember(uint32_t distance, uint32_t length);
  uint32_t M15DecodeValue(uint32_t bits, const M15ValueTable& table);

  // The data channel. Kept apart in their own source file so that the codec
  // can be exercised over another channel.
  int32_t ReadPacked(uint8_t* buffer, int32_t size);
  void WriteUnpacked(const uint8_t* data, int32_t size);
};
