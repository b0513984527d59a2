#include "format/sfx_module.h"

#include <cstring>
#include <string>

#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/grow_buffer.h"
#include "base/path.h"
#include "base/text.h"
#include "format/block_format.h"

namespace {

bool Holds(const uint8_t* data, int32_t size, const uint8_t* pattern, int32_t length) {
  for (int32_t i = 0; i + length <= size; i++) {
    if (std::memcmp(data + i, pattern, static_cast<size_t>(length)) == 0) return true;
  }
  return false;
}

}  // namespace

void RequireUsableSfxModule(const char* path) {
  // A folder opens for reading on this host, with a size of its own that
  // says nothing about a module: name it for what it is.
  if (IsDirectoryAttr(ReadAttributes(path))) {
    PrintAndLogError(nullptr, MessageText("\nERROR: %s cannot be a SFX module: it is a folder, not a file\n"), GuardedName(path));
    ErrState.Quit(kExitUserError);
  }
  File module;
  module.OpenOrExit(path);
  int64_t size = module.Length();
  char why[128] = "";
  // The reader tests the first marker-sized bytes, then searches the
  // kMarkerSearchLimit bytes after them: a marker at offset `size` is found
  // only from kMarkerSize up to that limit.
  if (size > kMarkerSearchLimit) {
    FormatText(why, sizeof(why), MessageText("it is larger than the %d bytes searched for the archive"),
               kMarkerSearchLimit);
  } else if (size > 0 && size < kMarkerSize) {
    FormatText(why, sizeof(why), MessageText("it is shorter than %d bytes"), kMarkerSize);
  } else if (size > 0) {
    GrowBuffer<uint8_t> bytes(static_cast<int32_t>(size));
    int32_t got = module.Read(bytes.Items, static_cast<int32_t>(size));
    if (Holds(bytes.Items, got, kArchiveMarker, kMarkerSize) ||
        Holds(bytes.Items, got, kOldArchiveMarker, kOldMarkerSize))
      CopyText(why, MessageText("it contains the archive marker"), sizeof(why));
  }
  module.Close();
  if (why[0] == 0) return;
  PrintAndLogError(nullptr, MessageText("\nERROR: %s cannot be a SFX module: %s, the archive could not be opened\n"),
                   GuardedName(path), why);
  ErrState.Quit(kExitUserError);
}

void FindUsableSfxModule(const char* name, char* path) {
  CopyText(path, name, kNameBufferSize);
  char inProgramDir[kNameBufferSize];
  if (NamePartOf(path) == path && !NameExists(path, nullptr) && FindInProgramDir(path, inProgramDir))
    CopyText(path, inProgramDir, kNameBufferSize);
  RequireUsableSfxModule(path);
}

bool SfxArchiveName(const char* name, const char* extension, char* out) {
  char whole[2 * kNameBufferSize];
  CopyText(whole, name, sizeof(whole));
  ReplaceExtension(whole, extension, sizeof(whole));
  if (std::strlen(whole) >= static_cast<size_t>(kNameBufferSize)) {
    ReportPathTooLong(nullptr, whole);
    return false;
  }
  CopyText(out, whole, kNameBufferSize);
  return true;
}
