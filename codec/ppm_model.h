// PPM context model with its unit allocator and carry-less range coder.
//
// One class serves both directions: the compressor encodes plain bytes with
// it, the decompressor decodes them. Encoder and decoder must stay in step
// symbol by symbol, also when the model memory runs out and the model starts
// over, so the memory layout is fixed: 12-byte units and 6-byte states that
// hold 32-bit offsets from the start of the model memory, never pointers.
// That also keeps every reference of a hostile stream inside the block.
#pragma once

#include <cstdint>

class BitOutput;
class Decompressor;

// Where the range encoder puts its bytes: the writer's byte buffer and its
// fill count. `Flush` hands the buffer on once it holds kPpmFlushSize bytes;
// it runs only then, never per byte.
struct PpmByteSink {
  uint8_t* Buffer = nullptr;
  int32_t* Length = nullptr;
  void* Owner = nullptr;
  void (*Flush)(void* owner) = nullptr;
};

// Where the range decoder takes its bytes: the reader's buffer and its byte
// position. `Refill` runs when the position is above kPpmRefillLimit before a
// byte is taken. A position at or past `Capacity` yields zero bytes and is
// not advanced, so a stream that runs dry never leads outside the buffer.
struct PpmByteSource {
  const uint8_t* Buffer = nullptr;
  int32_t* Position = nullptr;
  int32_t Capacity = 0;
  void* Owner = nullptr;
  bool (*Refill)(void* owner) = nullptr;
};

inline constexpr int32_t kPpmFlushSize = 0x7FF0;
inline constexpr int32_t kPpmRefillLimit = 32738;

// Memory of the model: a text area growing up from the start, and a units
// area of 12-byte units handed out in 38 size classes of 1 to 128 units.
class PpmUnitAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kClassCount = 38;
  static constexpr int kMaxUnits = 128;

  PpmUnitAllocator() = default;
  PpmUnitAllocator(const PpmUnitAllocator&) = default;
  // Frees this allocator's own block first unless the source uses it too:
  // the model is copied whole when the compressor takes over a decoder's.
  PpmUnitAllocator& operator=(const PpmUnitAllocator& other);

  // (Re)allocates `megabytes` MB unless the block already has that size.
  // Failure is the fatal out-of-memory error.
  void Allocate(uint32_t megabytes);
  void Release();
  // Empties the free lists and lays out the text and units areas afresh.
  void Reset();

  // Offsets into Memory; 0 means the allocation failed.
  uint32_t AllocateUnits(int units);
  uint32_t AllocateContext();
  // Grows a block of `oldUnits` units by one unit, moving it when its class
  // changes.
  uint32_t ExpandUnits(uint32_t block, int oldUnits);
  uint32_t ShrinkUnits(uint32_t block, int oldUnits, int newUnits);
  void FreeUnits(uint32_t block, int units);

  // Number of blocks on the free list of a class.
  uint32_t FreeBlockCount(int cls) const;

  uint32_t Size = 0;          // requested bytes; 0 = no memory
  uint8_t* Memory = nullptr;  // AllocatedSize bytes
  uint32_t AllocatedSize = 0;
  uint32_t FreeList[kClassCount] = {};
  uint8_t ClassUnits[kClassCount] = {};
  uint8_t UnitsToClass[kMaxUnits] = {};
  uint32_t Text = 0;        // next free byte of the text area
  uint32_t UnitsStart = 0;  // first byte of the units area
  uint32_t LoUnit = 0;      // the untouched gap is LoUnit .. HiUnit
  uint32_t HiUnit = 0;
  uint32_t FakeUnitsStart = 0;  // second copy that the rare path moves down
  int GlueCount = 0;

 private:
  void InsertNode(uint32_t block, int cls);
  uint32_t RemoveNode(int cls);
  uint32_t AllocateUnitsRare(int cls);
  void SplitBlock(uint32_t block, int oldClass, int newClass);
  void GlueFreeBlocks();
};

// Carry-less range coder. The coding step's counts are set by the model.
class PpmRangeCoder {
 public:
  static constexpr uint32_t kTop = 1u << 24;
  static constexpr uint32_t kBottom = 1u << 15;

  void StartEncoding(const PpmByteSink& output);
  void StartDecoding(const PpmByteSource& input);

  void Encode() {
    Range /= Scale;
    Low += LowCount * Range;
    Range *= HighCount - LowCount;
  }
  void EncodeShift(int bits) {
    Range >>= bits;
    Low += LowCount * Range;
    Range *= HighCount - LowCount;
  }
  void NormalizeEncoder() {
    while ((Low ^ (Low + Range)) < kTop || (Range < kBottom && ((Range = (0 - Low) & (kBottom - 1)), true))) {
      PutByte(static_cast<uint8_t>(Low >> 24));
      Range <<= 8;
      Low <<= 8;
    }
  }
  // The 4 bytes of Low, most significant first.
  void FlushEncoder();

  // Decoder: the count of the current step, or kInvalidCount when the range
  // cannot be divided by the scale (only a corrupt stream gets there).
  static constexpr uint32_t kInvalidCount = 0xFFFFFFFF;
  uint32_t CurrentCount() {
    uint32_t step = Range / Scale;
    if (step == 0) return kInvalidCount;
    Range = step;
    return (Code - Low) / step;
  }
  uint32_t CurrentShiftCount(int bits) {
    uint32_t step = Range >> bits;
    if (step == 0) return kInvalidCount;
    Range = step;
    return (Code - Low) / step;
  }
  void Decode() {
    Low += Range * LowCount;
    Range *= HighCount - LowCount;
  }
  void NormalizeDecoder() {
    while ((Low ^ (Low + Range)) < kTop || (Range < kBottom && ((Range = (0 - Low) & (kBottom - 1)), true))) {
      Code = (Code << 8) | GetByte();
      Range <<= 8;
      Low <<= 8;
    }
  }

  void PutByte(uint8_t byte) {
    Output.Buffer[(*Output.Length)++] = byte;
    if (*Output.Length >= kPpmFlushSize) Output.Flush(Output.Owner);
  }
  uint8_t GetByte() {
    if (*Input.Position > kPpmRefillLimit) Input.Refill(Input.Owner);
    int32_t pos = *Input.Position;
    if (pos < 0 || pos >= Input.Capacity) return 0;
    *Input.Position = pos + 1;
    return Input.Buffer[pos];
  }

  uint32_t Low = 0;
  uint32_t Code = 0;
  uint32_t Range = 0;
  uint32_t LowCount = 0;
  uint32_t HighCount = 0;
  uint32_t Scale = 0;
  PpmByteSink Output;
  PpmByteSource Input;
};

// Secondary escape estimation context.
struct PpmSeeContext {
  uint16_t Sum;
  uint8_t Shift;
  uint8_t Count;
};

class PpmModel {
 public:
  static constexpr int kMaxOrder = 64;

  PpmModel() = default;
  ~PpmModel();
  // A plain object: a copy shares the memory block (see DisownMemory).
  PpmModel(const PpmModel&) = default;
  PpmModel& operator=(const PpmModel& other) = default;

  // Starts a PPM block on `output`, which the caller has brought to a byte
  // boundary: writes the block header bytes (flags, memory byte on restart,
  // escape value when `escape` is not -1) and starts the range encoder. An
  // order above 16 is rounded down to 16 + 3k; a model without context is
  // always restarted.
  void BeginEncoding(BitOutput* output, int maxOrder, int memoryMb, bool restart, int escape);
  void BeginEncoding(const PpmByteSink& output, int maxOrder, int memoryMb, bool restart, int escape);
  void EncodeByte(int byte);
  // Flushes the range encoder; the model is kept for later blocks.
  void EndEncoding();

  // Reads a PPM block header and starts the range decoder. False when the
  // header cannot start a model (order 1 with restart, or no model memory
  // without restart). With the escape flag, `escape` takes the new value.
  bool BeginDecoding(Decompressor* decoder, int& escape);
  bool BeginDecoding(const PpmByteSource& input, int& escape);
  // The next byte, or -1 when the data cannot be valid.
  int DecodeByte();

  // Forgets the memory block without freeing it: it now belongs to a copy.
  void DisownMemory();
  void Configure(int order);
  void ResetContexts();

  bool HasContext() const { return MinContext != 0; }
  int MaxOrderValue() const { return MaxOrder; }
  const PpmUnitAllocator& Allocator() const { return Alloc; }

 private:
  void ClearMask();
  void Rescale();
  void UpdateModel();
  uint32_t CreateSuccessors(bool skip, uint32_t p1);
  void RestartModel();
  PpmSeeContext* MakeEscapeFreq(uint32_t diff, uint32_t& scale);
  uint16_t& BinaryProbability(uint32_t oneState);
  void Update1(uint32_t state);
  void Update2(uint32_t state);
  void EncodeSymbol1(int symbol);
  void BinaryHit(uint32_t rs, uint16_t& bs);
  void BinaryMiss(uint32_t rs, uint16_t& bs);
  void EncodeBinSymbol(int symbol);
  void EncodeSymbol2(int symbol);
  bool DecodeSymbol1();
  bool DecodeBinSymbol();
  bool DecodeSymbol2();
  bool ContextInMemory(uint32_t context) const;
  uint32_t CollectUnmasked(uint32_t context, uint32_t wanted, uint32_t* states, uint32_t& total);

  PpmSeeContext See[25][16] = {};
  PpmSeeContext DummySee = {};
  uint32_t MinContext = 0;
  uint32_t MaxContext = 0;
  uint32_t FoundState = 0;
  uint32_t NumMasked = 0;
  uint32_t InitEsc = 0;
  int OrderFall = 0;
  int MaxOrder = 0;
  int RunLength = 0;
  int InitRunLength = 0;
  uint8_t CharMask[256] = {};
  uint8_t NsToSeeIndex[256] = {};
  uint8_t NsToBinaryIndex[256] = {};
  uint8_t HighBitFlag[256] = {};
  uint8_t EscCount = 0;
  uint8_t PrevSuccess = 0;
  uint8_t HiBitsFlag = 0;
  uint16_t BinSumm[128][64] = {};
  PpmRangeCoder Coder;
  PpmUnitAllocator Alloc;
};
