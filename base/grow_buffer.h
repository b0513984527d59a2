// Growable array of plain elements, the one container the program grows
// everything in (header bytes, names, offsets, volume sizes, records).
#ifndef KEZ_BASE_GROW_BUFFER_H
#define KEZ_BASE_GROW_BUFFER_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// Reports "Not enough memory" and ends the run with exit code 8; never returns.
[[noreturn]] void GrowBufferOutOfMemory();

template <class T>
class GrowBuffer {
  static_assert(std::is_trivially_copyable<T>::value, "GrowBuffer holds plain types only");

 public:
  T* Items = nullptr;
  int32_t Count = 0;
  int32_t Capacity = 0;

  GrowBuffer() = default;
  explicit GrowBuffer(int32_t n) {
    if (n > 0) Grow(n);
  }
  ~GrowBuffer() { std::free(Items); }
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  T& operator[](int32_t i) { return Items[i]; }
  const T& operator[](int32_t i) const { return Items[i]; }

  // Adds n elements at the end; new elements are not cleared.
  void Grow(int32_t n) {
    if (n < 0 || n > INT32_MAX - Count) GrowBufferOutOfMemory();
    int32_t newCount = Count + n;
    if (newCount > Capacity) {
      int64_t newCapacity = int64_t(Capacity) + Capacity / 4 + 32;
      if (newCapacity > INT32_MAX) newCapacity = INT32_MAX;
      if (newCapacity < newCount) newCapacity = newCount;
      void* moved = std::realloc(static_cast<void*>(Items), size_t(newCapacity) * sizeof(T));
      if (moved == nullptr) GrowBufferOutOfMemory();
      Items = static_cast<T*>(moved);
      Capacity = int32_t(newCapacity);
    }
    Count = newCount;
  }

  // Sets the element count, reallocating only when the capacity is too small.
  void SetSize(int32_t n) {
    if (n > Capacity)
      Grow(n - Count);
    else
      Count = n < 0 ? 0 : n;
  }

  void Release() {
    std::free(Items);
    Items = nullptr;
    Count = 0;
    Capacity = 0;
  }

  void Assign(const GrowBuffer& other) {
    if (&other == this) return;
    Release();
    SetSize(other.Count);
    if (other.Count > 0) std::memcpy(static_cast<void*>(Items), other.Items, size_t(other.Count) * sizeof(T));
  }

  void Append(const T& item) {
    T copy = item;  // item may live inside Items, which Grow can move
    Grow(1);
    Items[Count - 1] = copy;
  }
};

#endif
