#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace {

TEST(HostMemory, LargeBlocksAreZeroedWritableAndApart) {
  // Sizes off any page boundary: the trimmed head and tail must spare
  // every byte asked for, and two blocks must not overlap.
  for (size_t size : {size_t{1}, size_t{4097}, (size_t{3} << 20) + 273}) {
    auto* a = static_cast<uint8_t*>(MemoryAllocateLarge(size));
    auto* b = static_cast<uint8_t*>(MemoryAllocateLarge(size));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a + size <= b || b + size <= a) << size;
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += a[i] != 0;
    EXPECT_EQ(nonZero, 0u) << size;
    std::memset(a, 0xA5, size);
    std::memset(b, 0x5A, size);
    EXPECT_EQ(a[0], 0xA5);
    EXPECT_EQ(a[size - 1], 0xA5);
    MemoryFreeLarge(a, size);
    MemoryFreeLarge(b, size);
  }
  MemoryFreeLarge(nullptr, 0);
}

// Address space of this process in KB.
long VirtualKb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmSize:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return -1;
}

TEST(HostMemory, FreeingGivesBackTheWholeMapping) {
  // The block is cut out of a larger mapping; a piece of it left behind
  // would grow the address space with every table allocated.
  const long before = VirtualKb();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 64; ++i) {
    void* block = MemoryAllocateLarge(4097);
    ASSERT_NE(block, nullptr);
    MemoryFreeLarge(block, 4097);
  }
  EXPECT_LT(VirtualKb() - before, 8 * 1024);
}

}  // namespace
