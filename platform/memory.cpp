#include "platform/memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// Under the address sanitizer the blocks come from the ordinary heap, where
// its bounds checks cover them; mapped pages would hide overruns.
#if defined(__SANITIZE_ADDRESS__)
#define KEZ_TABLES_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_TABLES_ON_HEAP 1
#endif
#endif

#ifdef KEZ_TABLES_ON_HEAP

void* MemoryAllocateLarge(size_t bytes) { return bytes == 0 ? nullptr : calloc(bytes, 1); }

void MemoryFreeLarge(void* memory, size_t) { free(memory); }

#else

namespace {

constexpr size_t kLargePage = 2u << 20;

}  // namespace

void* MemoryAllocateLarge(size_t bytes) {
  if (bytes == 0) return nullptr;
  // One large page extra, so that the block can start on a large-page
  // boundary; the unused head and tail go back at once.
  size_t span = bytes + kLargePage;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  uintptr_t start = (base + kLargePage - 1) & ~static_cast<uintptr_t>(kLargePage - 1);
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t length = (bytes + page - 1) & ~(page - 1);
  size_t head = start - base;
  size_t tail = span - head - length;
  if (head != 0) munmap(raw, head);
  if (tail != 0) munmap(reinterpret_cast<void*>(start + length), tail);
  void* memory = reinterpret_cast<void*>(start);
  // Only a hint: without large pages the memory works the same.
  madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

void MemoryFreeLarge(void* memory, size_t bytes) {
  if (memory != nullptr) munmap(memory, bytes);
}

#endif
