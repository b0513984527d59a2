// Archive entries chosen by the file masks of the command.
#include "format/entry_selection.h"

#include <cstring>
#include <vector>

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

// Compared wide when either side has a wide form, as the matching does.
bool NamesOrHoldsExactly(const char* mask, const WideChar* maskW, const EntryHead& entry, bool hasWide) {
  if (hasWide || maskW != nullptr) {
    WideChar maskBuffer[kOptNameSize];
    WideChar nameBuffer[kOptNameSize];
    const WideChar* wideMask = maskW != nullptr ? maskW : NarrowToWide(mask, maskBuffer, kOptNameSize);
    const WideChar* wideName = hasWide ? entry.WideName : NarrowToWide(entry.Name, nameBuffer, kOptNameSize);
    if (IsOrLiesInExactlyW(wideMask, wideName)) return true;
  }
  return IsOrLiesInExactly(mask, entry.Name);
}

// The mask's case-blind match, compared wide first when either side has a
// wide form; *exact tells whether it names the entry itself, case included.
bool MatchesMask(const char* mask, const WideChar* maskW, const EntryHead& entry, bool hasWide, PathMode mode,
                 bool* exact) {
  if (hasWide || maskW != nullptr) {
    WideChar maskBuffer[kOptNameSize];
    WideChar nameBuffer[kOptNameSize];
    const WideChar* wideMask = maskW != nullptr ? maskW : NarrowToWide(mask, maskBuffer, kOptNameSize);
    const WideChar* wideName = hasWide ? entry.WideName : NarrowToWide(entry.Name, nameBuffer, kOptNameSize);
    if (MatchFileNameW(wideMask, wideName, mode)) {
      *exact = NamesEntryExactly(wideMask, wideName);
      return true;
    }
  }
  if (!MatchFileName(mask, entry.Name, mode)) return false;
  *exact = NamesEntryExactly(mask, entry.Name);
  return true;
}

// The part of a mask that names a file or folder exactly, case included:
// the whole of a mask without wildcards, the folder of one whose wildcards
// lie in its name part only ("D/*.txt" names D). False when no part does.
bool CopyExactPart(const char* mask, const WideChar* maskW, char* part, WideChar* partW) {
  partW[0] = 0;
  if (!HasWildcards(mask, maskW)) {
    CopyText(part, mask, kOptNameSize);
    if (maskW != nullptr) CopyWide(partW, maskW, kOptNameSize);
    return true;
  }
  if (!CopyPlainFolderOfMask(mask, part, kOptNameSize)) return false;
  if (maskW != nullptr && !CopyPlainFolderOfMaskW(maskW, partW, kOptNameSize)) partW[0] = 0;
  return true;
}

// Whether the entry lies where the mask's exact part names, or the mask has
// none; *hasPart tells which.
bool LiesInExactPart(const char* mask, const WideChar* maskW, const EntryHead& entry, bool hasWide, bool* hasPart) {
  char part[kOptNameSize];
  WideChar partW[kOptNameSize];
  *hasPart = CopyExactPart(mask, maskW, part, partW);
  return !*hasPart || NamesOrHoldsExactly(part, partW[0] != 0 ? partW : nullptr, entry, hasWide);
}

bool HasTerminatedNames(const EntryHead& entry) {
  // Names come from archives: never trust them to be terminated.
  return IsTerminatedWithin(entry.Name, kOptNameSize) && IsTerminatedWithin(entry.WideName, kOptNameSize);
}

bool HasWideName(const EntryHead& entry) {
  return (entry.Flags & EntryFlag::WideName) != 0 && entry.WideName[0] != 0;
}

}  // namespace

bool HasMaskNamingExactly(CommandOptions* options) {
  if (options->ArchivePath[0] != 0) return true;
  char part[kOptNameSize];
  WideChar partW[kOptNameSize];
  options->FileMasks->ResetCursor();
  const char* mask;
  const WideChar* maskW;
  while (options->FileMasks->Next(&mask, &maskW)) {
    if (CopyExactPart(mask, maskW, part, partW)) return true;
  }
  options->Exclusions->ResetCursor();
  for (const char* exclusion = options->Exclusions->NextName(); exclusion != nullptr;
       exclusion = options->Exclusions->NextName()) {
    char canonical[kOptNameSize];
    MakeCanonicalName(exclusion, canonical);
    if (CopyExactPart(canonical, nullptr, part, partW)) return true;
  }
  return false;
}

void ForgetArchivedNames(CommandOptions* options) {
  options->MaskNamesEntry.clear();
  options->ExclusionNamesEntry.clear();
  options->ArchivePathNamesEntry = false;
}

void NoteArchivedName(CommandOptions* options, const EntryHead& entry) {
  if (!HasTerminatedNames(entry)) return;
  const bool hasWide = HasWideName(entry);
  std::vector<bool>& named = options->MaskNamesEntry;
  named.resize(size_t(options->FileMasks->ItemCount), false);
  options->FileMasks->ResetCursor();
  const char* mask;
  const WideChar* maskW;
  for (size_t i = 0; i < named.size() && options->FileMasks->Next(&mask, &maskW); i++) {
    bool hasPart = false;
    if (!named[i]) named[i] = LiesInExactPart(mask, maskW, entry, hasWide, &hasPart) && hasPart;
  }
  if (!options->ArchivePathNamesEntry && options->ArchivePath[0] != 0)
    options->ArchivePathNamesEntry = NamesOrHoldsExactly(options->ArchivePath, nullptr, entry, hasWide);
  // Exclusions are compared in their canonical form, as the matching does.
  std::vector<bool>& excluded = options->ExclusionNamesEntry;
  excluded.resize(size_t(options->Exclusions->ItemCount), false);
  options->Exclusions->ResetCursor();
  for (size_t i = 0; i < excluded.size() && options->Exclusions->Next(&mask, &maskW); i++) {
    if (excluded[i]) continue;
    char canonical[kOptNameSize];
    MakeCanonicalName(mask, canonical);
    bool hasPart = false;
    excluded[i] = LiesInExactPart(canonical, nullptr, entry, hasWide, &hasPart) && hasPart;
  }
}

int32_t MatchFileArgs(CommandOptions* options, const EntryHead& entry, bool* exactMatch, PathMode mode) {
  const char* name = entry.Name;
  if (!HasTerminatedNames(entry)) return 0;
  const bool hasWide = HasWideName(entry);
  if (options->IsExcludedName(name, false)) return 0;
  if (options->IsOutsideTimeRange(entry.ModifiedTime)) return 0;

  options->FileMasks->ResetCursor();
  const char* mask;
  const WideChar* maskW;
  for (int32_t number = 1; options->FileMasks->Next(&mask, &maskW); number++) {
    bool exact = false;
    if (!MatchesMask(mask, maskW, entry, hasWide, mode, &exact)) continue;
    // A mask without wildcards that matches other than exactly selects only
    // while no entry of the set is archived under the very name, and one
    // with wildcards in its name part only while none lies in its very
    // folder: the one case that needs the names read ahead.
    bool hasPart = false;
    if (!LiesInExactPart(mask, maskW, entry, hasWide, &hasPart)) {
      options->ReadArchivedNamesIfPending();
      const std::vector<bool>& named = options->MaskNamesEntry;
      if (size_t(number) <= named.size() && named[size_t(number - 1)]) continue;
    }
    if (exactMatch != nullptr) *exactMatch = exact;
    return number;
  }
  return 0;
}
