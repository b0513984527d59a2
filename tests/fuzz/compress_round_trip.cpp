// Compressor round trips on arbitrary data: whatever the bytes and settings,
// packing neither crashes nor reads out of bounds, and the decompressor gives
// the bytes back exactly. Byte 0 picks the method, the dictionary size and
// solid or not; byte 1 forces one -mc entry; the rest is split into up to
// three files.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/options.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "crypto/crc32.h"
#include "tests/codec/compressor_channel_double.h"
#include "tests/codec/decoder_channel_double.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool tableBuilt = false;
  if (!tableBuilt) {
    BuildCrcTable();
    tableBuilt = true;
  }
  if (size < 2 || size > (1 << 20)) return 0;
  const int method = 1 + data[0] % 5;
  const bool solid = (data[0] & 0x08) != 0;
  const uint32_t window = (data[0] & 0x10) != 0 ? 0x10000 : 0x400000;
  CompressionSettings settings;
  std::memset(&settings, 0, sizeof(settings));
  const int slot = (data[1] & 0x0F) % 9;
  settings[slot] = {1 + (data[1] >> 4) % 3, (data[1] >> 6) * 2, 1};

  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<std::string> files;
  size_t cut1 = body.size() / 3, cut2 = body.size() * 2 / 3;
  files.push_back(body.substr(0, cut1));
  files.push_back(body.substr(cut1, cut2 - cut1));
  files.push_back(body.substr(cut2));

  PackChannelDouble pack;
  Compressor compressor(window, pack.AsCoder());
  compressor.Allocate();
  compressor.Huff.SetOwner(&pack);
  for (const std::string& file : files) {
    pack.Feed(file);
    compressor.CompressFile(solid, method - 1, &settings);
    if (!solid) compressor.Finish();
  }
  if (solid) compressor.Finish();
  if (pack.fileEnds.size() != files.size()) abort();

  ChannelDouble unpack;
  std::unique_ptr<Decompressor> decoder;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!solid || i == 0) {
      decoder = std::make_unique<Decompressor>(unpack.AsCoder());
      decoder->SetWindow(nullptr);
    }
    unpack.Feed(pack.File(i));
    unpack.output.clear();
    decoder->TargetSize = static_cast<int64_t>(files[i].size());
    decoder->Finished = false;
    decoder->Run(29, solid && i > 0);
    if (unpack.output != files[i] || decoder->WrittenSize != static_cast<int64_t>(files[i].size())) abort();
  }
  return 0;
}
