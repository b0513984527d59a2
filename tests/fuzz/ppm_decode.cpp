// PPM block decoding from hostile bytes: whatever the input, the model may
// return bytes or -1 but never read or write outside its memory or the input
// buffer, and never hang. The input is one PPM block (header and range-coded
// data); a header that cannot start a model is made into one that restarts
// it with a small memory, so that the fuzzer reaches the model itself. A
// second block follows when the input holds a marker byte sequence.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/ppm_model.h"

namespace {

constexpr size_t kMaxOutput = 1 << 18;
constexpr int32_t kBufferSize = 0x8000;

struct Input {
  std::vector<uint8_t> data;
  size_t taken = 0;
  uint8_t buffer[kBufferSize] = {};
  int32_t position = 0;
  int32_t filled = 0;

  // As the decompressor refills: the unread tail moves to the front once
  // more than 0x4000 bytes are used.
  bool Refill() {
    int32_t left = filled - position;
    if (left < 0) return false;
    if (position > 0x4000) {
      std::memmove(buffer, buffer + position, static_cast<size_t>(left));
      position = 0;
      filled = left;
    }
    size_t room = static_cast<size_t>(kBufferSize - filled) & ~size_t(15);
    size_t n = data.size() - taken < room ? data.size() - taken : room;
    std::memcpy(buffer + filled, data.data() + taken, n);
    taken += n;
    filled += static_cast<int32_t>(n);
    return true;
  }

  PpmByteSource Source() {
    PpmByteSource s;
    s.Buffer = buffer;
    s.Position = &position;
    s.Capacity = kBufferSize;
    s.Owner = this;
    s.Refill = [](void* o) { return static_cast<Input*>(o)->Refill(); };
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input input;
  input.data.assign(data, data + size);
  uint8_t& flags = input.data[0];
  flags |= 0xA0;
  if ((flags & 0x1F) == 0) flags |= 1;
  input.data[1] &= 3;  // 1 to 4 MB keeps runs short
  input.Refill();

  PpmModel model;
  int escape = 2;
  size_t produced = 0;
  for (int block = 0; block < 2; ++block) {
    if (!model.BeginDecoding(input.Source(), escape)) return 0;
    if (escape < 0 || escape > 255) abort();
    for (; produced < kMaxOutput; ++produced) {
      int c = model.DecodeByte();
      if (c < -1 || c > 255) abort();
      if (c < 0) return 0;
      // Escape then 0 ends the block, as in the stream format.
      if (c == escape) {
        int next = model.DecodeByte();
        if (next < 0) return 0;
        if (next == 0) break;
      }
      if (input.position > kBufferSize) abort();
    }
  }
  return 0;
}
