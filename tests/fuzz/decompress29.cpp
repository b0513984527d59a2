// The decoders on hostile streams: whatever the bytes, decoding ends without
// reading or writing out of bounds. Byte 0 picks the target size, whether a
// second, solid file follows on the same decoder, and the unpack version
// (mostly 29, also 20 and 15); the rest is the stream (split in two at the
// middle for the solid case).
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/decompressor.h"
#include "crypto/crc32.h"

namespace {

struct FuzzChannel {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t taken = 0;
  size_t written = 0;
};

FuzzChannel* Channel(CoderIO* coder) { return reinterpret_cast<FuzzChannel*>(coder); }

}  // namespace

// The decoder's channel calls, served from memory.
int32_t Decompressor::ReadPacked(uint8_t* buffer, int32_t size) {
  FuzzChannel* channel = Channel(Coder);
  size_t n = channel->size - channel->taken;
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  if (n > 0) std::memcpy(buffer, channel->data + channel->taken, n);
  channel->taken += n;
  return static_cast<int32_t>(n);
}

void Decompressor::WriteUnpacked(const uint8_t* data, int32_t size) {
  volatile uint8_t sink = size > 0 ? data[size - 1] : 0;
  (void)sink;
  Channel(Coder)->written += static_cast<size_t>(size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  BuildCrcTable();
  static Decompressor* decoder = nullptr;
  static FuzzChannel channel;
  if (decoder == nullptr) {
    decoder = new Decompressor(reinterpret_cast<CoderIO*>(&channel));
    decoder->SetWindow(nullptr);
  }
  const uint8_t control = data[0];
  const int64_t target = int64_t(1) << (8 + (control & 15));
  const bool twoFiles = (control & 0x10) != 0;
  static const int kVersions[4] = {29, 29, 20, 15};
  const int version = kVersions[(control >> 5) & 3];
  const uint8_t* stream = data + 1;
  size_t streamSize = size - 1;
  size_t firstSize = twoFiles ? streamSize / 2 : streamSize;

  channel = FuzzChannel{stream, firstSize, 0, 0};
  decoder->TargetSize = target;
  decoder->Finished = false;
  decoder->Run(version, false);
  if (twoFiles) {
    channel = FuzzChannel{stream + firstSize, streamSize - firstSize, 0, 0};
    decoder->Finished = false;
    decoder->TargetSize = target;
    decoder->Run(version, true);
  }
  return 0;
}
