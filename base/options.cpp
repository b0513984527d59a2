// The options record: defaults, wiping, the name lists and file selection.
#include "base/options.h"

#include <cstring>
#include <type_traits>

#include "base/file_system.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/wildcard.h"

namespace {

// Wipes memory in a way the compiler may not drop as a dead store.
void WipeBytes(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

// A mask from the root is a full path on this host, as one with a drive is.
bool ExclusionIsFromRoot(const char* mask) {
  return IsSeparator(mask[0]) || (HasDriveSpec(mask) && MaskHasPath(mask));
}

// The form an exclusion is compared in: a full path keeps its spelling
// (dot components aside), a relative one takes the form of stored names.
void ExclusionForm(const char* mask, bool fullPath, char* out) {
  if (fullPath) {
    CopyText(out, mask, kOptNameSize);
    DropDotComponents(out);
  } else {
    MakeCanonicalName(mask, out);
  }
}

}  // namespace

const DateTime* RestoredTime(int32_t precision, const DateTime& time) { return precision != 0 ? &time : nullptr; }

OptionSet::OptionSet() { Reset(); }

OptionSet::~OptionSet() {
  static_assert(std::is_trivially_copyable<OptionValues>::value, "options must wipe as bytes");
  WipeBytes(static_cast<OptionValues*>(this), sizeof(OptionValues));
}

void OptionSet::Reset() {
  OptionValues& values = *this;
  WipeBytes(&values, sizeof(values));
  values = OptionValues();
  MoreVolumeSizes.Release();
  DictionarySize = kDefaultDictionarySize;
  CompressionLevel = 3;
  SaveExtAttrs = true;
  TimeModifiedPrecision = 4;
}

CommandOptions::CommandOptions() { Clear(); }

CommandOptions::~CommandOptions() { FreeLists(); }

void CommandOptions::Clear() {
  FreeLists();
  CommandText[0] = 0;
  CommandTextW[0] = 0;
  ArchiveName[0] = 0;
  ArchiveNameW[0] = 0;
  ListFileRead = false;
  SwitchesEnded = false;
  FileMasks = new NameList;
  Exclusions = new NameList;
  ArchiveNames = new NameList;
  StoreOnlyMasks = new NameList;
}

void CommandOptions::FreeLists() {
  delete FileMasks;
  delete Exclusions;
  delete ArchiveNames;
  delete StoreOnlyMasks;
  FileMasks = Exclusions = ArchiveNames = StoreOnlyMasks = nullptr;
  MoreVolumeSizes.Release();
}

void CommandOptions::AppendArchiveName(const char* name, const WideChar* nameW) {
  ArchiveNames->AddPair(name, nameW);
}

bool CommandOptions::NextArchiveName(char* name, WideChar* nameW) {
  return ArchiveNames->CopyNextPair(name, nameW, kOptNameSize);
}

void CommandOptions::MakeMasksCanonical() {
  NameList* canonical = new NameList;
  char mask[kOptNameSize];
  WideChar maskW[kOptNameSize];
  FileMasks->ResetCursor();
  const char* whole = nullptr;
  const WideChar* wholeW = nullptr;
  while (FileMasks->Next(&whole, &wholeW)) {
    // A mask longer than any stored name stays whole: cut to fit, it would
    // select the entry named by its first characters.
    if (std::strlen(whole) >= static_cast<size_t>(kOptNameSize)) {
      canonical->AddPair(whole, wholeW);
      continue;
    }
    CopyText(mask, whole, kOptNameSize);
    CopyWide(maskW, EmptyIfNullW(wholeW), kOptNameSize);
    char name[kOptNameSize];
    WideChar nameW[kOptNameSize];
    MakeCanonicalName(mask, name);
    MakeCanonicalNameW(maskW, nameW);
    // A name that is nothing but dots and separators names no entry; it
    // stays as typed rather than turn into a mask of the archive's root.
    if (name[0] == 0) CopyText(name, mask, kOptNameSize);
    if (nameW[0] == 0) CopyWide(nameW, maskW, kOptNameSize);
    canonical->AddPair(name, nameW[0] != 0 ? nameW : nullptr);
  }
  delete FileMasks;
  FileMasks = canonical;
}

void CommandOptions::ReadArchivedNamesIfPending() {
  ArchivedNameReader* reader = PendingNameReader;
  if (reader == nullptr) return;
  PendingNameReader = nullptr;
  // Asked from inside a walk over the masks, which the reader walks too.
  FileMasks->PushCursor();
  Exclusions->PushCursor();
  reader->NoteArchivedNames(this);
  Exclusions->PopCursor();
  FileMasks->PopCursor();
}

bool CommandOptions::IsExcludedName(const char* name, bool fullPathCheck) {
  char safeName[kOptNameSize];
  MakeCanonicalName(name, safeName);
  char fullName[kOptNameSize];
  fullName[0] = 0;
  Exclusions->ResetCursor();
  size_t number = 0;
  for (const char* mask = Exclusions->NextName(); mask != nullptr; mask = Exclusions->NextName(), number++) {
    // Without wildcards a mask names one file; a found file is on this host,
    // where case tells files apart, and an archived entry named exactly
    // keeps a mask from its case-only twins. A mask whose wildcards lie in
    // its name part only names its folder so ("D/*" leaves d/ alone).
    const bool withoutWildcards = !HasWildcards(mask);
    char canonicalMask[kOptNameSize];
    char folder[kOptNameSize];
    bool matched;
    // A relative mask, wildcard folders included, names files as they are
    // stored, so it excludes in an update what it excludes elsewhere.
    const bool fullPath = fullPathCheck && ExclusionIsFromRoot(mask);
    ExclusionForm(mask, fullPath, canonicalMask);
    const bool plainFolder = CopyPlainFolderOfMask(canonicalMask, folder, kOptNameSize);
    if (fullPath) {
      if (fullName[0] == 0) ExpandToCanonicalPath(name, fullName);
      matched = withoutWildcards ? IsOrLiesInExactly(canonicalMask, fullName)
                                 : MatchFileName(canonicalMask, fullName, PathMode::Subtree) &&
                                       (!plainFolder || IsOrLiesInExactly(folder, fullName));
    } else if (withoutWildcards && fullPathCheck) {
      matched = IsOrLiesInExactly(canonicalMask, safeName);
    } else {
      matched = MatchFileName(canonicalMask, safeName, PathMode::Subtree);
      // Only where the exact and the case-blind answers differ does it
      // matter what else is archived.
      if (withoutWildcards || plainFolder) {
        const bool exact = IsOrLiesInExactly(withoutWildcards ? canonicalMask : folder, safeName);
        if (plainFolder && matched && !exact && fullPathCheck) {
          matched = false;
        } else if (withoutWildcards ? matched != exact : matched && !exact) {
          ReadArchivedNamesIfPending();
          if (number < ExclusionNamesEntry.size() && ExclusionNamesEntry[number]) matched = withoutWildcards && exact;
        }
      }
    }
    if (matched) return true;
  }
  return false;
}

bool CommandOptions::ExcludesAllBelow(const char* folder) {
  char safeName[kOptNameSize];
  MakeCanonicalName(folder, safeName);
  char fullName[kOptNameSize];
  fullName[0] = 0;
  Exclusions->ResetCursor();
  for (const char* mask = Exclusions->NextName(); mask != nullptr; mask = Exclusions->NextName()) {
    // The same forms IsExcludedName compares a found name with.
    const bool fromRoot = ExclusionIsFromRoot(mask);
    char canonicalMask[kOptNameSize];
    ExclusionForm(mask, fromRoot, canonicalMask);
    // A wildcard mask may leave some names below the folder selected ("*"
    // never matches a temporary archive's name, "d\*.txt" not d\x.bin).
    if (canonicalMask[0] == 0 || HasWildcards(canonicalMask)) continue;
    if (fromRoot && fullName[0] == 0) ExpandToCanonicalPath(folder, fullName);
    if (IsOrLiesInExactly(canonicalMask, fromRoot ? fullName : safeName)) return true;
  }
  return false;
}

bool CommandOptions::IsStoreOnlyName(const char* name) {
  StoreOnlyMasks->ResetCursor();
  for (const char* mask = StoreOnlyMasks->NextName(); mask != nullptr; mask = StoreOnlyMasks->NextName()) {
    if (MatchFileName(mask, name, PathMode::NameOnly)) return true;
  }
  return false;
}

bool CommandOptions::IsOutsideTimeRange(const DateTime& time) {
  if (TimeBefore.Year != 0 && time.IsAfterOrSame(TimeBefore)) return true;
  if (TimeAfter.Year != 0 && time.IsBeforeOrSame(TimeAfter)) return true;
  return false;
}
