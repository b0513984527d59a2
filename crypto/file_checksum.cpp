/*
 * Feeds a file from its start through Crc32Update in buffer-sized pieces and returns the
 * complemented result, calling IdleHook on every sixteenth piece.
 */
#include "crypto/file_checksum.h"

#include <new>

#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "crypto/crc32.h"

uint32_t ChecksumFileCrc32(File* file, int64_t size) {
  FilePosGuard guard(file);
  uint8_t* buffer = new (std::nothrow) uint8_t[kCopyBufferSize];
  if (buffer == nullptr) ErrState.FailOutOfMemory();
  bool toEnd = size == kCopyToEnd;
  uint32_t crc = 0xFFFFFFFF;
  try {
    file->Seek(0, kSeekSet);
    for (int64_t blocks = 1;; blocks++) {
      int32_t want = kCopyBufferSize;
      if (!toEnd && size < want) want = static_cast<int32_t>(size);
      int32_t got = want > 0 ? file->Read(buffer, want) : 0;
      // A limited size counts down to 0, which makes want 0 and ends the loop here, as does a read
      // that returns nothing.
      if (got <= 0) break;
      if (blocks % 16 == 0) IdleHook();
      crc = Crc32Update(crc, buffer, static_cast<size_t>(got));
      if (!toEnd) size -= got;
    }
  } catch (...) {
    delete[] buffer;
    throw;
  }
  delete[] buffer;
  return ~crc;
}
