// Archive entries chosen by the file masks of the command.
#include "format/entry_selection.h"

#include <cstring>

#include "base/name_list.h"
#include "base/options.h"
#include "base/path.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "format/block_format.h"

namespace {

template <class Char>
bool IsTerminatedWithin(const Char* text, int size) {
  for (int i = 0; i < size; i++) {
    if (text[i] == 0) return true;
  }
  return false;
}


// A mask names an entry exactly when, written as the archive writes names,
// it equals the stored name, case included: names that differ only in case
// are different files on this host.
bool NamesEntryExactly(const char* mask, const char* name) {
  char stored[kOptNameSize];
  CopyText(stored, mask, kOptNameSize);
  UseArchiveSeparators(stored);
  return strcmp(stored, name) == 0;
}

bool NamesEntryExactly(const WideChar* mask, const WideChar* name) {
  WideChar stored[kOptNameSize];
  CopyWide(stored, mask, kOptNameSize);
  UseArchiveSeparatorsW(stored);
  return WideCompare(stored, name) == 0;
}

}  // namespace

int32_t MatchFileArgs(CommandOptions* options, const EntryHead& entry, bool* exactMatch, PathMode mode) {
  const char* name = entry.Name;
  const WideChar* nameW = entry.WideName;
  // Names come from archives: never trust them to be terminated.
  if (!IsTerminatedWithin(name, kOptNameSize) || !IsTerminatedWithin(nameW, kOptNameSize)) return 0;
  const bool hasWide = (entry.Flags & EntryFlag::WideName) != 0 && nameW[0] != 0;
  if (options->IsExcludedName(name, false)) return 0;
  if (options->IsOutsideTimeRange(entry.ModifiedTime)) return 0;

  options->FileMasks->ResetCursor();
  const char* mask;
  const WideChar* maskW;
  for (int32_t number = 1; options->FileMasks->Next(&mask, &maskW); number++) {
    if (hasWide || maskW != nullptr) {
      WideChar maskBuffer[kOptNameSize];
      WideChar nameBuffer[kOptNameSize];
      const WideChar* wideMask = maskW != nullptr ? maskW : NarrowToWide(mask, maskBuffer, kOptNameSize);
      const WideChar* wideName = hasWide ? nameW : NarrowToWide(name, nameBuffer, kOptNameSize);
      if (MatchFileNameW(wideMask, wideName, mode)) {
        if (exactMatch != nullptr) *exactMatch = NamesEntryExactly(wideMask, wideName);
        return number;
      }
    }
    if (MatchFileName(mask, name, mode)) {
      if (exactMatch != nullptr) *exactMatch = NamesEntryExactly(mask, name);
      return number;
    }
  }
  return 0;
}
