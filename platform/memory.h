// Large tables of the coders: memory the host may back with large pages, so
// that random walks through them miss the address translation caches less.
#pragma once

#include <cstddef>

// Zeroed memory of `bytes`, or null when the host has none.
void* MemoryAllocateLarge(size_t bytes);

// Returns memory from MemoryAllocateLarge; `bytes` as allocated. Null is
// ignored.
void MemoryFreeLarge(void* memory, size_t bytes);
