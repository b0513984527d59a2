// Checks crafted authenticity records: the first byte picks the form (the
// "AV" data header's inline bytes, the sign block, the old record stored or
// packed), the rest is its body, placed in a small archive whose main header
// points at it with sound header CRCs.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/auth_info.h"
#include "tests/fuzz/scratch.h"

namespace {

std::string Le16(uint32_t v) { return std::string{char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Fills in the header CRC over the bytes from offset 2 on.
std::string WithCrc(std::string header) {
  uint32_t crc = Crc32Update(0xFFFFFFFF, header.data() + 2, header.size() - 2);
  uint16_t stored = uint16_t(~crc & 0xFFFF);
  header[0] = char(stored);
  header[1] = char(stored >> 8);
  return header;
}

std::string Record(uint8_t kind, const std::string& body) {
  switch (kind % 4) {
    case 0: {
      std::string h = std::string(2, '\0') + char(0x7A) + Le16(0xC000) +
                      Le16(uint32_t(32 + 2 + body.size()) & 0xFFFF) + Le32(0) + Le32(0) + char(0) +
                      Le32(0) + Le32(0) + char(29) + '0' + Le16(2) + Le32(0) + "AV" + body;
      return WithCrc(h);
    }
    case 1:
      return std::string(2, '\0') + char(0x79) + Le16(0) +
             Le16(uint32_t(7 + body.size()) & 0xFFFF) + body;
    default: {
      char method = kind % 4 == 2 ? '0' : '3';
      return WithCrc(std::string(2, '\0') + char(0x76) + Le16(0) +
                     Le16(uint32_t(14 + body.size()) & 0xFFFF) + char(20) + method +
                     char(kind >> 7) + Le32(0) + body);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    BuildCrcTable();
    SetConsoleOutputMode(kConsoleSilent, false);
    ready = true;
  }
  if (size < 1 || size > 0x10000) return 0;
  ErrState.Clear();
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string marker("Kez!\x1A\x07\x00", 7);
  uint32_t authPos = uint32_t(marker.size() + 13);
  std::string main = WithCrc(std::string(2, '\0') + char(0x73) + Le16(0x0020) + Le16(13) + Le16(0) +
                             Le32(authPos));
  std::string bytes = marker + main + Record(data[0], body) +
                      WithCrc(std::string(2, '\0') + char(0x7B) + Le16(0x4000) + Le16(7));
  fuzz::ScratchFile file("kez_fuzz_auth", reinterpret_cast<const uint8_t*>(bytes.data()),
                        bytes.size());
  if (!file.Made()) return 0;
  try {
    Archive archive;
    CopyText(archive.Options()->Password, "fuzz", kOptPasswordSize);
    if (!archive.Open(file.Path()) || !archive.Recognise(true)) return 0;
    AuthInfo info;
    VerifyAuthenticity(archive, true, &info);
    VerifyAuthenticity(archive, false, &info);
  } catch (int) {
  }
  return 0;
}
