// Unit allocator of the PPM model. Block layout, size classes and the order
// in which free blocks are reused are part of what keeps encoder and decoder
// in step: they decide when the memory runs out.
#include <cstring>
#include <new>

#include "base/error_state.h"
#include "codec/ppm_model.h"

namespace {

constexpr uint32_t kUnit = PpmUnitAllocator::kUnitSize;
// A free block during gluing: {16-bit stamp, 16-bit unit count, next, prev}.
constexpr uint16_t kFreeStamp = 0xFFFF;
// A merged block's count has to fit its 16-bit field, so sums stay below this.
constexpr uint32_t kMaxGluedUnits = 0x10000;

inline uint16_t Load16(const uint8_t* m, uint32_t at) {
  uint16_t v;
  std::memcpy(&v, m + at, 2);
  return v;
}
inline uint32_t Load32(const uint8_t* m, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, m + at, 4);
  return v;
}
inline void Store16(uint8_t* m, uint32_t at, uint16_t v) { std::memcpy(m + at, &v, 2); }
inline void Store32(uint8_t* m, uint32_t at, uint32_t v) { std::memcpy(m + at, &v, 4); }

// Glue chain links live in the blocks; offset 0 (never a unit) stands for
// the chain's head, kept outside the memory.
struct GlueChain {
  uint8_t* m;
  uint32_t headNext = 0;
  uint32_t headPrev = 0;

  // The chain is a ring through offset 0. With both head links 0 it is empty, and inserting or
  // removing needs no special case for the ends.
  uint32_t Next(uint32_t b) const { return b == 0 ? headNext : Load32(m, b + 4); }
  uint32_t Prev(uint32_t b) const { return b == 0 ? headPrev : Load32(m, b + 8); }
  void SetNext(uint32_t b, uint32_t v) {
    if (b == 0) headNext = v;
    else Store32(m, b + 4, v);
  }
  void SetPrev(uint32_t b, uint32_t v) {
    if (b == 0) headPrev = v;
    else Store32(m, b + 8, v);
  }
  // Inserts b right after `at`.
  void InsertAfter(uint32_t b, uint32_t at) {
    uint32_t next = Next(at);
    SetPrev(b, at);
    SetNext(b, next);
    SetNext(at, b);
    SetPrev(next, b);
  }
  void Remove(uint32_t b) {
    uint32_t prev = Prev(b);
    uint32_t next = Next(b);
    SetNext(prev, next);
    SetPrev(next, prev);
  }
};

}  // namespace

// A buffer of the same size is kept with its old contents; Reset has to set up the lists and
// bounds.
void PpmUnitAllocator::Allocate(uint32_t megabytes) {
  uint32_t size = megabytes << 20;
  if (size == Size && Memory != nullptr) return;
  Release();
  // Rounding down and adding a unit leaves at least one byte behind Size, whatever the remainder.
  uint32_t allocated = size / kUnit * kUnit + kUnit;
  Memory = new (std::nothrow) uint8_t[allocated];
  if (Memory == nullptr) ErrState.FailOutOfMemory();
  // Only the bytes behind the units area are ever read without having been
  // written in the same run (a glue stamp check past the last unit).
  std::memset(Memory + size, 0, allocated - size);
  Size = size;
  AllocatedSize = allocated;
}

void PpmUnitAllocator::Release() {
  delete[] Memory;
  Memory = nullptr;
  Size = 0;
  AllocatedSize = 0;
}

void PpmUnitAllocator::Reset() {
  std::memset(FreeList, 0, sizeof(FreeList));
  int cls = 0;
  uint32_t units = 1;
  // 4 classes each in steps of 1, 2 and 3 units, then steps of 4 up to 128.
  for (; cls < 4; ++cls, units += 1) ClassUnits[cls] = static_cast<uint8_t>(units);
  for (++units; cls < 8; ++cls, units += 2) ClassUnits[cls] = static_cast<uint8_t>(units);
  for (++units; cls < 12; ++cls, units += 3) ClassUnits[cls] = static_cast<uint8_t>(units);
  for (++units; cls < kClassCount; ++cls, units += 4) ClassUnits[cls] = static_cast<uint8_t>(units);
  // Maps n + 1 units to the smallest class that holds them: 5 units go to the class of 6, 7 units
  // to that of 8.
  for (int n = 0, c = 0; n < kMaxUnits; ++n) {
    if (ClassUnits[c] < n + 1) ++c;
    UnitsToClass[n] = static_cast<uint8_t>(c);
  }
  Text = 0;
  HiUnit = Size;
  // About seven eighths go to units and the rest, at the bottom, to text. Dividing before
  // multiplying makes the units area a whole number of units.
  UnitsStart = LoUnit = FakeUnitsStart = HiUnit - kUnit * (Size / 8 / kUnit * 7);
  GlueCount = 0;
}

// The link overwrites the block's first four bytes, so anything still needed from there must be
// read or copied before. The block freed last is reused first.
void PpmUnitAllocator::InsertNode(uint32_t block, int cls) {
  Store32(Memory, block, FreeList[cls]);
  FreeList[cls] = block;
}

// The list must not be empty; callers test FreeList[cls] first.
uint32_t PpmUnitAllocator::RemoveNode(int cls) {
  uint32_t block = FreeList[cls];
  FreeList[cls] = Load32(Memory, block);
  return block;
}

uint32_t PpmUnitAllocator::FreeBlockCount(int cls) const {
  uint32_t count = 0;
  // No list can hold more blocks than there are units, so the limit also ends the count on a list
  // that loops.
  uint32_t limit = AllocatedSize / kUnit + 1;
  for (uint32_t b = FreeList[cls]; b != 0 && count <= limit; b = Load32(Memory, b)) ++count;
  return count;
}

// Keeps the front of the block and frees the tail as one or two blocks. Cutting 32 units to 6
// leaves 26, which is no class size, so 24 and 2 are filed. newClass must be the smaller class.
void PpmUnitAllocator::SplitBlock(uint32_t block, int oldClass, int newClass) {
  uint32_t diff = ClassUnits[oldClass] - ClassUnits[newClass];
  uint32_t p = block + ClassUnits[newClass] * kUnit;
  int cls = UnitsToClass[diff - 1];
  if (ClassUnits[cls] != diff) {
    --cls;
    InsertNode(p, cls);
    p += ClassUnits[cls] * kUnit;
    diff -= ClassUnits[cls];
  }
  InsertNode(p, UnitsToClass[diff - 1]);
}

// Moves the free blocks from the lists into one chain, joins those that touch in memory and files
// the results again by size.
void PpmUnitAllocator::GlueFreeBlocks() {
  // The gap's first unit must not look free, or a block before it would
  // swallow the gap.
  if (LoUnit != HiUnit) Store16(Memory, LoUnit, 0);
  GlueChain chain{Memory};
  for (int cls = 0; cls < kClassCount; ++cls) {
    while (FreeList[cls] != 0) {
      uint32_t b = RemoveNode(cls);
      chain.InsertAfter(b, 0);
      Store16(Memory, b, kFreeStamp);
      Store16(Memory, b + 2, ClassUnits[cls]);
    }
  }
  for (uint32_t b = chain.Next(0); b != 0; b = chain.Next(b)) {
    for (;;) {
      uint32_t units = Load16(Memory, b + 2);
      uint32_t follow = b + units * kUnit;
      if (Load16(Memory, follow) != kFreeStamp) break;
      uint32_t followUnits = Load16(Memory, follow + 2);
      if (units + followUnits >= kMaxGluedUnits) break;
      chain.Remove(follow);
      Store16(Memory, b + 2, static_cast<uint16_t>(units + followUnits));
    }
  }
  for (uint32_t b = chain.Next(0); b != 0; b = chain.Next(0)) {
    chain.Remove(b);
    // Must be read before InsertNode, whose link overwrites the stamp and the count.
    uint32_t units = Load16(Memory, b + 2);
    for (; units > static_cast<uint32_t>(kMaxUnits); units -= kMaxUnits, b += kMaxUnits * kUnit) {
      InsertNode(b, kClassCount - 1);
    }
    int cls = UnitsToClass[units - 1];
    if (ClassUnits[cls] != units) {
      --cls;
      uint32_t rest = units - ClassUnits[cls];
      // Neighbouring classes differ by at most 4 units, so the rest is 1 to 3, and the first
      // classes hold exactly 1, 2 and 3 units. A block of 5 is filed as 4 and 1.
      InsertNode(b + (units - rest) * kUnit, static_cast<int>(rest) - 1);
    }
    InsertNode(b, cls);
  }
}

// Called when neither the class's list nor the gap can serve. It glues first if GlueCount has run
// out, then splits a larger block, then takes space from the text side. Returns 0 when nothing is
// left.
uint32_t PpmUnitAllocator::AllocateUnitsRare(int cls) {
  if (GlueCount == 0) {
    GlueCount = 255;
    GlueFreeBlocks();
    if (FreeList[cls] != 0) return RemoveNode(cls);
  }
  int larger = cls;
  do {
    if (++larger == kClassCount) {
      // Counts only searches that found no larger block, so 255 of them pass before the next
      // gluing.
      --GlueCount;
      uint32_t bytes = ClassUnits[cls] * kUnit;
      // Strictly greater, so the units never grow right up to the end of the text.
      if (FakeUnitsStart - Text > bytes) {
        FakeUnitsStart -= bytes;
        UnitsStart -= bytes;
        return UnitsStart;
      }
      return 0;
    }
  } while (FreeList[larger] == 0);
  uint32_t block = RemoveNode(larger);
  SplitBlock(block, larger, cls);
  return block;
}

// Units are taken from the low end of the gap and contexts from the high end, until the two meet.
// The block has the full size of its class, which may exceed the request.
uint32_t PpmUnitAllocator::AllocateUnits(int units) {
  int cls = UnitsToClass[units - 1];
  if (FreeList[cls] != 0) return RemoveNode(cls);
  uint32_t bytes = ClassUnits[cls] * kUnit;
  if (HiUnit - LoUnit >= bytes) {
    uint32_t block = LoUnit;
    LoUnit += bytes;
    return block;
  }
  return AllocateUnitsRare(cls);
}

uint32_t PpmUnitAllocator::AllocateContext() {
  // The gap comes before the free list here, the reverse of AllocateUnits. Both orders shape the
  // layout and must not change.
  if (HiUnit != LoUnit) return HiUnit -= kUnit;
  if (FreeList[0] != 0) return RemoveNode(0);
  return AllocateUnitsRare(0);
}

// Makes room for one more unit. Within the same class the block already has it. On 0 the old block
// is untouched and still belongs to the caller.
uint32_t PpmUnitAllocator::ExpandUnits(uint32_t block, int oldUnits) {
  int oldClass = UnitsToClass[oldUnits - 1];
  int newClass = UnitsToClass[oldUnits];
  if (oldClass == newClass) return block;
  uint32_t moved = AllocateUnits(oldUnits + 1);
  if (moved != 0) {
    std::memcpy(Memory + moved, Memory + block, oldUnits * kUnit);
    InsertNode(block, oldClass);
  }
  return moved;
}

// The block may move, so the caller must go on with the returned offset. A free block of the
// smaller class is preferred, which frees the old one whole; otherwise it is split in place.
uint32_t PpmUnitAllocator::ShrinkUnits(uint32_t block, int oldUnits, int newUnits) {
  int oldClass = UnitsToClass[oldUnits - 1];
  int newClass = UnitsToClass[newUnits - 1];
  if (oldClass == newClass) return block;
  if (FreeList[newClass] != 0) {
    uint32_t moved = RemoveNode(newClass);
    std::memcpy(Memory + moved, Memory + block, newUnits * kUnit);
    InsertNode(block, oldClass);
    return moved;
  }
  SplitBlock(block, oldClass, newClass);
  return block;
}

void PpmUnitAllocator::FreeUnits(uint32_t block, int units) { InsertNode(block, UnitsToClass[units - 1]); }
