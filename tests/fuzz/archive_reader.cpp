// Opens arbitrary bytes as an archive and reads every block, also behind a
// module, in the old format and with encrypted headers.
#include <cstdint>
#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "tests/fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    BuildCrcTable();
    SetConsoleOutputMode(kConsoleSilent, false);
    ready = true;
  }
  ErrState.Clear();
  fuzz::ScratchFile file("kez_fuzz", data, size);
  if (!file.Made()) return 0;
  try {
    Archive archive;
    // A password is set so that encrypted headers never wait for a prompt.
    CopyText(archive.Options()->Password, "fuzz", kOptPasswordSize);
    if (!archive.Open(file.Path()) || !archive.Recognise(true)) return 0;
    archive.RecoverySectorCount(true);
    archive.Seek(archive.MarkerOffset);
    for (int blocks = 0; blocks < 100000 && archive.IsOpen(); blocks++) {
      if (archive.ReadBlock() == 0) break;
      if (archive.LastBlockType == BlockType::File) {
        archive.EntryIsDirectory();
        archive.NormaliseAttributes();
      } else if (archive.LastBlockType == BlockType::DataHeader) {
        // Payloads of data headers are hostile too.
        GrowBuffer<uint8_t> payload;
        archive.ReadDataHeaderPayload(&payload, nullptr);
      }
      if (!archive.IsOpen()) break;
      archive.SkipBlock();
    }
    if (archive.IsOpen()) {
      GrowBuffer<uint8_t> comment;
      archive.LoadComment(comment);
    }
  } catch (int) {
  }
  return 0;
}
