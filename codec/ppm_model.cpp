// PPM context model: symbol coding in multi-symbol and binary contexts, the
// escape path with secondary escape estimation, the model update with
// successor creation, and rescaling.
//
// All references inside the model memory are 32-bit offsets. A context is
// one unit {16-bit symbol count; 16-bit total frequency, or the single state
// itself from here on; 32-bit states; 32-bit suffix}; a state is 6 bytes
// {symbol, frequency, 32-bit successor}. Fields are little-endian.
#include "codec/ppm_model.h"

#include <cstring>

#include "codec/stream_format.h"

namespace {

constexpr int kPeriodBits = 7;
constexpr int kTotalBits = 14;
constexpr uint32_t kInterval = 1u << kPeriodBits;
constexpr uint32_t kBinaryScale = 1u << kTotalBits;
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kStateSize = 6;
constexpr uint32_t kContextSize = PpmUnitAllocator::kUnitSize;
constexpr int kMinOrder = 2;
constexpr int kMaxMemoryMb = 256;

const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
const uint16_t kBinarySeeds[8] = {15581, 7999, 22975, 18675, 25761, 23228, 26162, 24657};

struct StateRec {
  uint8_t Symbol;
  uint8_t Freq;
  uint32_t Successor;
};

inline uint32_t Load16(const uint8_t* m, uint32_t at) { return m[at] | (uint32_t(m[at + 1]) << 8); }
inline uint32_t Load32(const uint8_t* m, uint32_t at) {
  return m[at] | (uint32_t(m[at + 1]) << 8) | (uint32_t(m[at + 2]) << 16) | (uint32_t(m[at + 3]) << 24);
}
inline void Store16(uint8_t* m, uint32_t at, uint32_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Store32(uint8_t* m, uint32_t at, uint32_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
  m[at + 2] = static_cast<uint8_t>(v >> 16);
  m[at + 3] = static_cast<uint8_t>(v >> 24);
}

// Context fields.
inline uint32_t NumStats(const uint8_t* m, uint32_t c) { return Load16(m, c); }
inline void SetNumStats(uint8_t* m, uint32_t c, uint32_t v) { Store16(m, c, v); }
inline uint32_t SummFreq(const uint8_t* m, uint32_t c) { return Load16(m, c + 2); }
inline void SetSummFreq(uint8_t* m, uint32_t c, uint32_t v) { Store16(m, c + 2, v); }
inline uint32_t StatsOf(const uint8_t* m, uint32_t c) { return Load32(m, c + 4); }
inline void SetStats(uint8_t* m, uint32_t c, uint32_t v) { Store32(m, c + 4, v); }
inline uint32_t SuffixOf(const uint8_t* m, uint32_t c) { return Load32(m, c + 8); }
inline void SetSuffix(uint8_t* m, uint32_t c, uint32_t v) { Store32(m, c + 8, v); }
inline uint32_t OneState(uint32_t c) { return c + 2; }

// State fields.
inline uint32_t Symbol(const uint8_t* m, uint32_t s) { return m[s]; }
inline uint32_t Freq(const uint8_t* m, uint32_t s) { return m[s + 1]; }
inline void SetFreq(uint8_t* m, uint32_t s, uint32_t v) { m[s + 1] = static_cast<uint8_t>(v); }
inline uint32_t Successor(const uint8_t* m, uint32_t s) { return Load32(m, s + 2); }
inline void SetSuccessor(uint8_t* m, uint32_t s, uint32_t v) { Store32(m, s + 2, v); }

inline StateRec LoadState(const uint8_t* m, uint32_t s) {
  return StateRec{m[s], m[s + 1], Load32(m, s + 2)};
}
inline void StoreState(uint8_t* m, uint32_t s, const StateRec& r) {
  m[s] = r.Symbol;
  m[s + 1] = r.Freq;
  Store32(m, s + 2, r.Successor);
}
inline void SwapStates(uint8_t* m, uint32_t a, uint32_t b) {
  uint8_t t[kStateSize];
  std::memcpy(t, m + a, kStateSize);
  std::memcpy(m + a, m + b, kStateSize);
  std::memcpy(m + b, t, kStateSize);
}

inline void SeeInit(PpmSeeContext& see, uint32_t initValue) {
  see.Shift = kPeriodBits - 4;
  see.Sum = static_cast<uint16_t>(initValue << see.Shift);
  see.Count = 4;
}
inline uint32_t SeeMean(PpmSeeContext& see) {
  uint32_t mean = see.Sum >> see.Shift;
  see.Sum = static_cast<uint16_t>(see.Sum - mean);
  return mean + (mean == 0);
}
inline void SeeUpdate(PpmSeeContext& see) {
  if (see.Shift < kPeriodBits && --see.Count == 0) {
    see.Sum = static_cast<uint16_t>(see.Sum + see.Sum);
    see.Count = static_cast<uint8_t>(3 << see.Shift++);
  }
}

inline uint32_t BinaryMean(uint32_t value) { return (value + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

// ---------------------------------------------------------------------------
// Range coder

void PpmRangeCoder::StartEncoding(const PpmByteSink& output) {
  Output = output;
  Low = 0;
  Range = 0xFFFFFFFF;
}

void PpmRangeCoder::FlushEncoder() {
  for (int i = 0; i < 4; ++i) {
    PutByte(static_cast<uint8_t>(Low >> 24));
    Low <<= 8;
  }
}

void PpmRangeCoder::StartDecoding(const PpmByteSource& input) {
  Input = input;
  Low = 0;
  Code = 0;
  Range = 0xFFFFFFFF;
  for (int i = 0; i < 4; ++i) Code = (Code << 8) | GetByte();
}

// ---------------------------------------------------------------------------
// Allocator copy: the model is copied whole.

PpmUnitAllocator& PpmUnitAllocator::operator=(const PpmUnitAllocator& other) {
  if (this == &other) return *this;
  if (Memory != nullptr && Memory != other.Memory) Release();
  Size = other.Size;
  Memory = other.Memory;
  AllocatedSize = other.AllocatedSize;
  std::memcpy(FreeList, other.FreeList, sizeof(FreeList));
  std::memcpy(ClassUnits, other.ClassUnits, sizeof(ClassUnits));
  std::memcpy(UnitsToClass, other.UnitsToClass, sizeof(UnitsToClass));
  Text = other.Text;
  UnitsStart = other.UnitsStart;
  LoUnit = other.LoUnit;
  HiUnit = other.HiUnit;
  FakeUnitsStart = other.FakeUnitsStart;
  GlueCount = other.GlueCount;
  return *this;
}

// ---------------------------------------------------------------------------
// Model set-up

PpmModel::~PpmModel() { Alloc.Release(); }

void PpmModel::DisownMemory() {
  Alloc.Memory = nullptr;
  Alloc.Size = 0;
  Alloc.AllocatedSize = 0;
  MinContext = MaxContext = FoundState = 0;
}

void PpmModel::ClearMask() {
  EscCount = 1;
  std::memset(CharMask, 0, sizeof(CharMask));
}

void PpmModel::Configure(int order) {
  EscCount = 1;
  MaxOrder = order;
  ResetContexts();
  NsToBinaryIndex[0] = 0;
  NsToBinaryIndex[1] = 2;
  std::memset(NsToBinaryIndex + 2, 4, 9);
  std::memset(NsToBinaryIndex + 11, 6, 256 - 11);
  int i = 0;
  for (; i < 3; ++i) NsToSeeIndex[i] = static_cast<uint8_t>(i);
  // Then runs of growing length 1, 2, 3, ... of the values 3, 4, 5, ...
  for (int value = i, left = 1, step = 1; i < 256; ++i) {
    NsToSeeIndex[i] = static_cast<uint8_t>(value);
    if (--left == 0) {
      left = ++step;
      ++value;
    }
  }
  std::memset(HighBitFlag, 0, 0x40);
  std::memset(HighBitFlag + 0x40, 0x08, 0x100 - 0x40);
  DummySee.Shift = kPeriodBits;
  DummySee.Sum = 0;
  DummySee.Count = 0;
}

void PpmModel::ResetContexts() {
  std::memset(CharMask, 0, sizeof(CharMask));
  MinContext = MaxContext = FoundState = 0;
  if (Alloc.Memory == nullptr) return;
  Alloc.Reset();
  InitRunLength = -(MaxOrder < 12 ? MaxOrder : 12) - 1;
  uint8_t* m = Alloc.Memory;
  uint32_t root = Alloc.AllocateContext();
  uint32_t stats = Alloc.AllocateUnits(128);
  if (root == 0 || stats == 0) return;  // memory far too small for a model
  MinContext = MaxContext = root;
  SetSuffix(m, root, 0);
  OrderFall = MaxOrder;
  SetNumStats(m, root, 256);
  SetSummFreq(m, root, 257);
  SetStats(m, root, stats);
  FoundState = stats;
  for (uint32_t i = 0; i < 256; ++i) StoreState(m, stats + i * kStateSize, StateRec{uint8_t(i), 1, 0});
  RunLength = InitRunLength;
  PrevSuccess = 0;
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 8; ++k) {
      for (int j = 0; j < 64; j += 8) {
        BinSumm[i][k + j] = static_cast<uint16_t>(kBinaryScale - kBinarySeeds[k] / (i + 2));
      }
    }
  }
  for (int i = 0; i < 25; ++i) {
    for (int k = 0; k < 16; ++k) SeeInit(See[i][k], 5 * i + 10);
  }
}

void PpmModel::RestartModel() {
  ResetContexts();
  EscCount = 0;
}

// ---------------------------------------------------------------------------
// Block start and end

void PpmModel::BeginEncoding(const PpmByteSink& output, int maxOrder, int memoryMb, bool restart, int escape) {
  Coder.StartEncoding(output);
  if (maxOrder < kMinOrder) maxOrder = kMinOrder;
  if (maxOrder > kMaxOrder) maxOrder = kMaxOrder;
  if (maxOrder > 16) maxOrder = 16 + (maxOrder - 16) / 3 * 3;
  if (memoryMb < 1) memoryMb = 1;
  if (memoryMb > kMaxMemoryMb) memoryMb = kMaxMemoryMb;
  if (MinContext == 0) restart = true;
  if (restart) {
    Alloc.Allocate(static_cast<uint32_t>(memoryMb));
    Configure(maxOrder);
  }
  uint32_t flags = stream29::PpmCodeFromOrder(maxOrder) | stream29::kPpmFlagBlock;
  if (escape >= 0) flags |= stream29::kPpmFlagEscape;
  if (restart) flags |= stream29::kPpmFlagRestart;
  Coder.PutByte(static_cast<uint8_t>(flags));
  if (restart) Coder.PutByte(static_cast<uint8_t>(memoryMb - 1));
  if (escape >= 0) Coder.PutByte(static_cast<uint8_t>(escape));
}

void PpmModel::EndEncoding() { Coder.FlushEncoder(); }

bool PpmModel::BeginDecoding(const PpmByteSource& input, int& escape) {
  Coder.Input = input;
  uint32_t flags = Coder.GetByte();
  bool restart = (flags & stream29::kPpmFlagRestart) != 0;
  uint32_t memoryByte = 0;
  if (restart) {
    memoryByte = Coder.GetByte();
  } else if (Alloc.Memory == nullptr) {
    return false;
  }
  if (flags & stream29::kPpmFlagEscape) escape = Coder.GetByte();
  Coder.StartDecoding(input);
  if (restart) {
    int order = stream29::PpmOrderFromCode(static_cast<int>(flags & stream29::kPpmOrderMask));
    if (order == 1) {
      Alloc.Release();
      MinContext = MaxContext = FoundState = 0;
      return false;
    }
    Alloc.Allocate(memoryByte + 1);
    Configure(order);
  }
  return MinContext != 0;
}

// ---------------------------------------------------------------------------
// Estimates

bool PpmModel::ContextInMemory(uint32_t context) const {
  return context > Alloc.Text && context <= Alloc.AllocatedSize - kContextSize;
}

uint16_t& PpmModel::BinaryProbability(uint32_t oneState) {
  const uint8_t* m = Alloc.Memory;
  uint32_t suffix = SuffixOf(m, MinContext);
  uint32_t suffixStats = suffix != 0 ? NumStats(m, suffix) : 1;
  uint32_t column = PrevSuccess + NsToBinaryIndex[(suffixStats - 1) & 0xFF] + HiBitsFlag +
                    2 * HighBitFlag[Symbol(m, oneState)] + ((RunLength >> 26) & 0x20);
  return BinSumm[(Freq(m, oneState) - 1) & 0x7F][column];
}

PpmSeeContext* PpmModel::MakeEscapeFreq(uint32_t diff, uint32_t& scale) {
  const uint8_t* m = Alloc.Memory;
  int ns = static_cast<int>(NumStats(m, MinContext));
  if (ns == 256) {
    scale = 1;
    return &DummySee;
  }
  uint32_t suffix = SuffixOf(m, MinContext);
  int suffixStats = suffix != 0 ? static_cast<int>(NumStats(m, suffix)) : 0;
  int d = static_cast<int>(diff);
  int column = (d < suffixStats - ns) + 2 * (SummFreq(m, MinContext) < 11u * ns) +
               4 * (static_cast<int>(NumMasked) > d) + HiBitsFlag;
  PpmSeeContext* see = &See[NsToSeeIndex[(diff - 1) & 0xFF]][column];
  scale = SeeMean(*see);
  return see;
}

// The first `wanted` unmasked states of a context, in order, and the sum of
// their frequencies. The scan never leaves the context's states.
uint32_t PpmModel::CollectUnmasked(uint32_t context, uint32_t wanted, uint32_t* states, uint32_t& total) {
  const uint8_t* m = Alloc.Memory;
  uint32_t p = StatsOf(m, context);
  uint32_t end = p + NumStats(m, context) * kStateSize;
  uint32_t found = 0;
  total = 0;
  if (wanted > 256) wanted = 256;
  for (; found < wanted && p < end; p += kStateSize) {
    if (CharMask[Symbol(m, p)] == EscCount) continue;
    total += Freq(m, p);
    states[found++] = p;
  }
  return found;
}

// ---------------------------------------------------------------------------
// Frequency updates

void PpmModel::Rescale() {
  uint8_t* m = Alloc.Memory;
  uint32_t ctx = MinContext;
  uint32_t oldStats = NumStats(m, ctx);
  uint32_t stats = StatsOf(m, ctx);
  for (uint32_t p = FoundState; p != stats; p -= kStateSize) SwapStates(m, p, p - kStateSize);
  SetFreq(m, stats, Freq(m, stats) + 4);
  uint32_t summ = SummFreq(m, ctx) + 4;
  int escFreq = static_cast<int>(summ) - static_cast<int>(Freq(m, stats));
  uint32_t adder = OrderFall != 0;
  uint32_t f = (Freq(m, stats) + adder) >> 1;
  SetFreq(m, stats, f);
  summ = f;
  uint32_t p = stats;
  int i = static_cast<int>(oldStats) - 1;
  do {
    p += kStateSize;
    escFreq -= static_cast<int>(Freq(m, p));
    f = (Freq(m, p) + adder) >> 1;
    SetFreq(m, p, f);
    summ += f;
    if (f > Freq(m, p - kStateSize)) {
      // Keep the states sorted by falling frequency.
      StateRec moving = LoadState(m, p);
      uint32_t q = p;
      do {
        std::memmove(m + q, m + q - kStateSize, kStateSize);
        q -= kStateSize;
      } while (q != stats && moving.Freq > Freq(m, q - kStateSize));
      StoreState(m, q, moving);
    }
  } while (--i);
  if (Freq(m, p) == 0) {
    do {
      ++i;
      p -= kStateSize;
    } while (Freq(m, p) == 0);
    escFreq += i;
    uint32_t newStats = oldStats - static_cast<uint32_t>(i);
    SetNumStats(m, ctx, newStats);
    if (newStats == 1) {
      StateRec only = LoadState(m, stats);
      do {
        only.Freq = static_cast<uint8_t>(only.Freq - (only.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      Alloc.FreeUnits(stats, static_cast<int>((oldStats + 1) >> 1));
      FoundState = OneState(ctx);
      StoreState(m, FoundState, only);
      return;
    }
  }
  escFreq -= escFreq >> 1;
  summ += static_cast<uint32_t>(escFreq);
  SetSummFreq(m, ctx, summ);
  int oldUnits = static_cast<int>((oldStats + 1) >> 1);
  int newUnits = static_cast<int>((NumStats(m, ctx) + 1) >> 1);
  if (oldUnits != newUnits) SetStats(m, ctx, Alloc.ShrinkUnits(stats, oldUnits, newUnits));
  FoundState = StatsOf(m, ctx);
}

void PpmModel::Update1(uint32_t state) {
  uint8_t* m = Alloc.Memory;
  FoundState = state;
  SetFreq(m, state, Freq(m, state) + 4);
  SetSummFreq(m, MinContext, SummFreq(m, MinContext) + 4);
  if (Freq(m, state) > Freq(m, state - kStateSize)) {
    SwapStates(m, state, state - kStateSize);
    FoundState = state - kStateSize;
    if (Freq(m, FoundState) > kMaxFreq) Rescale();
  }
}

void PpmModel::Update2(uint32_t state) {
  uint8_t* m = Alloc.Memory;
  FoundState = state;
  SetFreq(m, state, Freq(m, state) + 4);
  SetSummFreq(m, MinContext, SummFreq(m, MinContext) + 4);
  if (Freq(m, state) > kMaxFreq) Rescale();
  ++EscCount;
  RunLength = InitRunLength;
}

// ---------------------------------------------------------------------------
// Model update

uint32_t PpmModel::CreateSuccessors(bool skip, uint32_t p1) {
  uint8_t* m = Alloc.Memory;
  uint32_t pc = MinContext;
  uint32_t upBranch = Successor(m, FoundState);
  uint32_t symbol = Symbol(m, FoundState);
  // States waiting for a new child context, the found state included; a
  // chain deeper than the largest order restarts the model.
  uint32_t pending[kMaxOrder];
  uint32_t count = 0;
  bool walk = true;
  if (!skip) {
    pending[count++] = FoundState;
    if (SuffixOf(m, pc) == 0) walk = false;
  }
  if (walk) {
    uint32_t p = 0;
    bool entered = false;
    if (p1 != 0) {
      p = p1;
      pc = SuffixOf(m, pc);
      entered = true;
    }
    for (;;) {
      if (!entered) {
        pc = SuffixOf(m, pc);
        if (pc == 0) return 0;
        if (NumStats(m, pc) != 1) {
          p = StatsOf(m, pc);
          uint32_t end = p + NumStats(m, pc) * kStateSize;
          while (p < end && Symbol(m, p) != symbol) p += kStateSize;
          if (p >= end) return 0;
        } else {
          p = OneState(pc);
        }
      }
      entered = false;
      if (Successor(m, p) != upBranch) {
        pc = Successor(m, p);
        break;
      }
      if (count >= sizeof(pending) / sizeof(pending[0])) return 0;
      pending[count++] = p;
      if (SuffixOf(m, pc) == 0) break;
    }
  }
  if (count == 0) return pc;
  if (upBranch >= Alloc.AllocatedSize) return 0;
  StateRec up{m[upBranch], 0, upBranch + 1};
  if (NumStats(m, pc) != 1) {
    if (pc <= Alloc.Text) return 0;
    uint32_t p = StatsOf(m, pc);
    uint32_t end = p + NumStats(m, pc) * kStateSize;
    while (p < end && Symbol(m, p) != up.Symbol) p += kStateSize;
    if (p >= end) return 0;
    uint32_t cf = Freq(m, p) - 1;
    uint32_t s0 = SummFreq(m, pc) - NumStats(m, pc) - cf;
    if (s0 == 0) s0 = 1;  // only a broken model has no escape share
    up.Freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    up.Freq = static_cast<uint8_t>(Freq(m, OneState(pc)));
  }
  do {
    uint32_t child = Alloc.AllocateContext();
    if (child == 0) return 0;
    SetNumStats(m, child, 1);
    StoreState(m, OneState(child), up);
    SetSuffix(m, child, pc);
    SetSuccessor(m, pending[--count], child);
    pc = child;
  } while (count != 0);
  return pc;
}

void PpmModel::UpdateModel() {
  uint8_t* m = Alloc.Memory;
  StateRec fs = LoadState(m, FoundState);
  uint32_t p = 0;
  uint32_t pc = SuffixOf(m, MinContext);
  if (fs.Freq < kMaxFreq / 4 && pc != 0) {
    if (NumStats(m, pc) != 1) {
      p = StatsOf(m, pc);
      if (Symbol(m, p) != fs.Symbol) {
        uint32_t end = p + NumStats(m, pc) * kStateSize;
        do {
          p += kStateSize;
        } while (p < end && Symbol(m, p) != fs.Symbol);
        if (p >= end) return RestartModel();
        if (Freq(m, p) >= Freq(m, p - kStateSize)) {
          SwapStates(m, p, p - kStateSize);
          p -= kStateSize;
        }
      }
      if (Freq(m, p) < kMaxFreq - 9) {
        SetFreq(m, p, Freq(m, p) + 2);
        SetSummFreq(m, pc, SummFreq(m, pc) + 2);
      }
    } else {
      p = OneState(pc);
      SetFreq(m, p, Freq(m, p) + (Freq(m, p) < 32));
    }
  }
  if (OrderFall == 0) {
    MinContext = MaxContext = CreateSuccessors(true, p);
    SetSuccessor(m, FoundState, MinContext);
    if (MinContext == 0) return RestartModel();
    return;
  }
  m[Alloc.Text++] = fs.Symbol;
  uint32_t successor = Alloc.Text;
  if (Alloc.Text >= Alloc.UnitsStart) return RestartModel();
  if (fs.Successor != 0) {
    if (fs.Successor <= Alloc.Text) {
      fs.Successor = CreateSuccessors(false, p);
      if (fs.Successor == 0) return RestartModel();
    }
    if (--OrderFall == 0) {
      successor = fs.Successor;
      Alloc.Text -= (MaxContext != MinContext);
    }
  } else {
    SetSuccessor(m, FoundState, successor);
    fs.Successor = MinContext;
  }
  uint32_t ns = NumStats(m, MinContext);
  uint32_t s0 = SummFreq(m, MinContext) - ns - (fs.Freq - 1u);
  for (pc = MaxContext; pc != MinContext; pc = SuffixOf(m, pc)) {
    if (pc == 0) return RestartModel();
    uint32_t ns1 = NumStats(m, pc);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        uint32_t stats = Alloc.ExpandUnits(StatsOf(m, pc), static_cast<int>(ns1 >> 1));
        if (stats == 0) return RestartModel();
        SetStats(m, pc, stats);
      }
      uint32_t summ = SummFreq(m, pc);
      summ += (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1));
      SetSummFreq(m, pc, summ);
    } else {
      StateRec only = LoadState(m, OneState(pc));
      uint32_t stats = Alloc.AllocateUnits(1);
      if (stats == 0) return RestartModel();
      if (only.Freq < kMaxFreq / 4 - 1) {
        only.Freq = static_cast<uint8_t>(only.Freq + only.Freq);
      } else {
        only.Freq = kMaxFreq - 4;
      }
      StoreState(m, stats, only);
      SetStats(m, pc, stats);
      SetSummFreq(m, pc, only.Freq + InitEsc + (ns > 3));
    }
    uint32_t summ = SummFreq(m, pc);
    uint32_t cf = 2 * fs.Freq * (summ + 6);
    uint32_t sf = s0 + summ;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      summ += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      summ += cf;
    }
    SetSummFreq(m, pc, summ);
    StoreState(m, StatsOf(m, pc) + ns1 * kStateSize, StateRec{fs.Symbol, uint8_t(cf), successor});
    SetNumStats(m, pc, ns1 + 1);
  }
  MaxContext = MinContext = fs.Successor;
}

// ---------------------------------------------------------------------------
// Encoding

void PpmModel::EncodeSymbol1(int symbol) {
  uint8_t* m = Alloc.Memory;
  uint32_t ctx = MinContext;
  uint32_t p = StatsOf(m, ctx);
  Coder.Scale = SummFreq(m, ctx);
  if (Symbol(m, p) == static_cast<uint32_t>(symbol)) {
    Coder.HighCount = Freq(m, p);
    PrevSuccess = 2 * Coder.HighCount > Coder.Scale;
    RunLength += PrevSuccess;
    FoundState = p;
    SetFreq(m, p, Freq(m, p) + 4);
    SetSummFreq(m, ctx, SummFreq(m, ctx) + 4);
    if (Freq(m, p) > kMaxFreq) Rescale();
    Coder.LowCount = 0;
    return;
  }
  PrevSuccess = 0;
  uint32_t lowCount = Freq(m, p);
  uint32_t ns = NumStats(m, ctx);
  for (uint32_t i = ns - 1; i != 0; --i) {
    p += kStateSize;
    if (Symbol(m, p) == static_cast<uint32_t>(symbol)) {
      Coder.LowCount = lowCount;
      Coder.HighCount = lowCount + Freq(m, p);
      Update1(p);
      return;
    }
    lowCount += Freq(m, p);
  }
  // Escape: every symbol of this context is masked for the lower orders.
  HiBitsFlag = HighBitFlag[Symbol(m, FoundState)];
  for (uint32_t i = 0, s = StatsOf(m, ctx); i < ns; ++i, s += kStateSize) CharMask[Symbol(m, s)] = EscCount;
  NumMasked = ns;
  FoundState = 0;
  Coder.LowCount = lowCount;
  Coder.HighCount = Coder.Scale;
}

// The one state of a binary context was coded (hit) or escaped (miss):
// the same model update in both directions.
void PpmModel::BinaryHit(uint32_t rs, uint16_t& bs) {
  uint8_t* m = Alloc.Memory;
  FoundState = rs;
  SetFreq(m, rs, Freq(m, rs) + (Freq(m, rs) < 128));
  Coder.LowCount = 0;
  Coder.HighCount = bs;
  bs = static_cast<uint16_t>(bs + kInterval - BinaryMean(bs));
  PrevSuccess = 1;
  ++RunLength;
}

void PpmModel::BinaryMiss(uint32_t rs, uint16_t& bs) {
  uint8_t* m = Alloc.Memory;
  Coder.LowCount = bs;
  bs = static_cast<uint16_t>(bs - BinaryMean(bs));
  Coder.HighCount = kBinaryScale;
  InitEsc = kExpEscape[(bs >> 10) & 0x0F];
  NumMasked = 1;
  CharMask[Symbol(m, rs)] = EscCount;
  PrevSuccess = 0;
  FoundState = 0;
}

void PpmModel::EncodeBinSymbol(int symbol) {
  uint8_t* m = Alloc.Memory;
  uint32_t rs = OneState(MinContext);
  HiBitsFlag = HighBitFlag[Symbol(m, FoundState)];
  uint16_t& bs = BinaryProbability(rs);
  if (Symbol(m, rs) == static_cast<uint32_t>(symbol)) {
    BinaryHit(rs, bs);
  } else {
    BinaryMiss(rs, bs);
  }
}

void PpmModel::EncodeSymbol2(int symbol) {
  uint8_t* m = Alloc.Memory;
  uint32_t ctx = MinContext;
  uint32_t ns = NumStats(m, ctx);
  uint32_t remaining = ns - NumMasked;
  uint32_t escape;
  PpmSeeContext* see = MakeEscapeFreq(remaining, escape);
  uint32_t p = StatsOf(m, ctx);
  uint32_t end = p + ns * kStateSize;
  uint32_t hiCnt = 0;
  for (; remaining != 0 && p < end; p += kStateSize) {
    uint32_t sym = Symbol(m, p);
    if (CharMask[sym] == EscCount) continue;
    hiCnt += Freq(m, p);
    --remaining;
    if (sym == static_cast<uint32_t>(symbol)) {
      uint32_t found = p;
      Coder.HighCount = hiCnt;
      Coder.LowCount = hiCnt - Freq(m, found);
      for (p += kStateSize; remaining != 0 && p < end; p += kStateSize) {
        if (CharMask[Symbol(m, p)] == EscCount) continue;
        hiCnt += Freq(m, p);
        --remaining;
      }
      Coder.Scale = escape + hiCnt;
      SeeUpdate(*see);
      Update2(found);
      return;
    }
    CharMask[sym] = EscCount;
  }
  Coder.LowCount = hiCnt;
  Coder.Scale = escape + hiCnt;
  Coder.HighCount = Coder.Scale;
  see->Sum = static_cast<uint16_t>(see->Sum + Coder.Scale);
  NumMasked = ns;
}

void PpmModel::EncodeByte(int byte) {
  if (Alloc.Memory == nullptr || !ContextInMemory(MinContext)) return;
  uint8_t* m = Alloc.Memory;
  if (NumStats(m, MinContext) != 1) {
    EncodeSymbol1(byte);
    Coder.Encode();
  } else {
    EncodeBinSymbol(byte);
    Coder.EncodeShift(kTotalBits);
  }
  while (FoundState == 0) {
    Coder.NormalizeEncoder();
    do {
      ++OrderFall;
      MinContext = SuffixOf(m, MinContext);
      if (MinContext == 0) return;  // every symbol is in the root: not reached
    } while (NumStats(m, MinContext) <= NumMasked);
    EncodeSymbol2(byte);
    Coder.Encode();
  }
  if (OrderFall == 0 && Successor(m, FoundState) > Alloc.Text) {
    MinContext = MaxContext = Successor(m, FoundState);
  } else {
    UpdateModel();
    if (EscCount == 0) ClearMask();
  }
  Coder.NormalizeEncoder();
}

// ---------------------------------------------------------------------------
// Decoding

bool PpmModel::DecodeSymbol1() {
  uint8_t* m = Alloc.Memory;
  uint32_t ctx = MinContext;
  uint32_t ns = NumStats(m, ctx);
  uint32_t p = StatsOf(m, ctx);
  if (p <= Alloc.Text || p + ns * kStateSize > Alloc.AllocatedSize) return false;
  Coder.Scale = SummFreq(m, ctx);
  if (Coder.Scale == 0) return false;
  uint32_t count = Coder.CurrentCount();
  if (count >= Coder.Scale) return false;
  uint32_t hiCnt = Freq(m, p);
  if (count < hiCnt) {
    Coder.HighCount = hiCnt;
    PrevSuccess = 2 * hiCnt > Coder.Scale;
    RunLength += PrevSuccess;
    FoundState = p;
    SetFreq(m, p, hiCnt + 4);
    SetSummFreq(m, ctx, SummFreq(m, ctx) + 4);
    if (hiCnt + 4 > kMaxFreq) Rescale();
    Coder.LowCount = 0;
    return true;
  }
  if (FoundState == 0) return false;
  PrevSuccess = 0;
  for (uint32_t i = ns - 1; i != 0; --i) {
    p += kStateSize;
    hiCnt += Freq(m, p);
    if (hiCnt > count) {
      Coder.HighCount = hiCnt;
      Coder.LowCount = hiCnt - Freq(m, p);
      Update1(p);
      return true;
    }
  }
  HiBitsFlag = HighBitFlag[Symbol(m, FoundState)];
  for (uint32_t i = 0, s = StatsOf(m, ctx); i < ns; ++i, s += kStateSize) CharMask[Symbol(m, s)] = EscCount;
  NumMasked = ns;
  FoundState = 0;
  Coder.LowCount = hiCnt;
  Coder.HighCount = Coder.Scale;
  return true;
}

bool PpmModel::DecodeBinSymbol() {
  uint8_t* m = Alloc.Memory;
  uint32_t rs = OneState(MinContext);
  uint32_t count = Coder.CurrentShiftCount(kTotalBits);
  if (count == PpmRangeCoder::kInvalidCount) return false;
  HiBitsFlag = HighBitFlag[Symbol(m, FoundState)];
  uint16_t& bs = BinaryProbability(rs);
  if (count < bs) {
    BinaryHit(rs, bs);
  } else {
    BinaryMiss(rs, bs);
  }
  return true;
}

bool PpmModel::DecodeSymbol2() {
  uint8_t* m = Alloc.Memory;
  uint32_t ctx = MinContext;
  uint32_t ns = NumStats(m, ctx);
  uint32_t p = StatsOf(m, ctx);
  if (p <= Alloc.Text || p + ns * kStateSize > Alloc.AllocatedSize) return false;
  uint32_t diff = ns - NumMasked;
  uint32_t escape;
  PpmSeeContext* see = MakeEscapeFreq(diff, escape);
  uint32_t states[256];
  uint32_t hiCnt;
  uint32_t found = CollectUnmasked(ctx, diff, states, hiCnt);
  Coder.Scale = escape + hiCnt;
  uint32_t count = Coder.CurrentCount();
  if (count >= Coder.Scale) return false;
  if (count < hiCnt) {
    uint32_t k = 0;
    hiCnt = Freq(m, states[0]);
    while (hiCnt <= count) hiCnt += Freq(m, states[++k]);
    Coder.HighCount = hiCnt;
    Coder.LowCount = hiCnt - Freq(m, states[k]);
    SeeUpdate(*see);
    Update2(states[k]);
  } else {
    Coder.LowCount = hiCnt;
    Coder.HighCount = Coder.Scale;
    for (uint32_t k = 0; k < found; ++k) CharMask[Symbol(m, states[k])] = EscCount;
    see->Sum = static_cast<uint16_t>(see->Sum + Coder.Scale);
    NumMasked = ns;
  }
  return true;
}

int PpmModel::DecodeByte() {
  if (Alloc.Memory == nullptr || !ContextInMemory(MinContext)) return -1;
  uint8_t* m = Alloc.Memory;
  if (NumStats(m, MinContext) != 1) {
    if (!DecodeSymbol1()) return -1;
  } else if (!DecodeBinSymbol()) {
    return -1;
  }
  Coder.Decode();
  while (FoundState == 0) {
    Coder.NormalizeDecoder();
    do {
      ++OrderFall;
      MinContext = SuffixOf(m, MinContext);
      if (!ContextInMemory(MinContext)) return -1;
    } while (NumStats(m, MinContext) <= NumMasked);
    if (!DecodeSymbol2()) return -1;
    Coder.Decode();
  }
  int symbol = static_cast<int>(Symbol(m, FoundState));
  if (OrderFall == 0 && Successor(m, FoundState) > Alloc.Text) {
    MinContext = MaxContext = Successor(m, FoundState);
  } else {
    UpdateModel();
    if (EscCount == 0) ClearMask();
  }
  Coder.NormalizeDecoder();
  return symbol;
}
