/*
 * Walks directories for a list of masks and hands out one entry per call, reporting on the way
 * what it has to skip. NextEntry drives the walk: LoadNextMask takes a mask from the list, and
 * Step advances it by one entry, folder or dead end. Mask and Depth are the walk's position:
 * entering a folder rewrites Mask to point into it and raises Depth, and the end of its listing
 * undoes both. Levels keeps the open listing of a depth, so a parent resumes where it stopped once
 * its subfolder is done. NextMatch feeds Step from one directory and fills the entry through
 * StatFileEntry.
 */
#include "base/dir_scanner.h"

#include <cstring>
#include <new>
#include <string>

#include "base/console.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/wildcard.h"
#include "platform/file_system.h"

namespace {

// Replaces the name part of mask (in place) by part.
void ReplaceNamePart(char* mask, const char* part) {
  char* namePart = NamePartOf(mask);
  // The room left is what follows the folder part: with the name part at offset 10 it is 1024 - 10
  // = 1014.
  CopyText(namePart, part, static_cast<int32_t>(kScanNameSize - (namePart - mask)));
}

void ReplaceNamePartW(WideChar* mask, const WideChar* part) {
  WideChar* namePart = NamePartOfW(mask);
  CopyWide(namePart, part, static_cast<int32_t>(kScanNameSize - (namePart - mask)));
}

bool NamePartIs(const char* name, const char* text) {
  return std::strcmp(NamePartOf(name), text) == 0;
}

// Whether a found name is one the mask asks for. A name part without
// wildcards names one file, and on this host case tells files apart, so a
// plain name looked for in every folder takes that name only.
bool FoundNameFits(const char* mask, const char* found) {
  if (!MatchFileName(mask, found, PathMode::NameOnly)) return false;
  const char* maskPart = NamePartOf(mask);
  return HasWildcards(maskPart, nullptr) || NamePartIs(found, maskPart);
}

bool IsPlainAscii(const WideChar* s) {
  for (; *s != 0; s++) {
    if (*s < 0x20 || *s > 0x7F) return false;
  }
  return true;
}

// Cuts the last directory component before the name part: a\b\*.txt
// becomes a\*.txt.
void DropLastDirectory(char* mask) {
  char* namePart = NamePartOf(mask);
  if (namePart == mask) return;
  char* cut = namePart - 1;  // the separator before the name part
  char* start = cut;
  while (start > mask && !IsSeparator(static_cast<unsigned char>(start[-1]))) start--;
  std::memmove(start, namePart, std::strlen(namePart) + 1);
}

void DropLastDirectoryW(WideChar* mask) {
  WideChar* namePart = NamePartOfW(mask);
  if (namePart == mask) return;
  WideChar* cut = namePart - 1;
  WideChar* start = cut;
  while (start > mask && start[-1] != '\\' && start[-1] != '/') start--;
  std::memmove(start, namePart, (static_cast<size_t>(WideLength(namePart)) + 1) * sizeof(WideChar));
}

// The order matters: DosTime is packed from ModifiedTime and IsDirectory is read from Attributes,
// so both sources must be filled first. Name and WideName are left to the caller.
void FillFromStatus(const HostFileStatus& status, FileEntryInfo* entry) {
  entry->Attributes = HostAttributesFromStatus(status);
  entry->IsSpecial = status.IsSymlink || status.IsSpecial;
  entry->Size = status.Size;
  entry->ModifiedTime.SetFromUnixTime(status.ModifiedTime);
  entry->AccessedTime.SetFromUnixTime(status.AccessedTime);
  entry->CreatedTime.SetFromUnixTime(status.CreatedTime);
  entry->DosTime = entry->ModifiedTime.ToDosTime();
  entry->IsDirectory = (entry->Attributes & kAttrDirectory) != 0;
  entry->Identity = FileIdentityOfStatus(status);
}

// Takes a link found for entry as the regular file it ends at.
bool FollowToRegularFile(FileEntryInfo* entry) {
  HostFileStatus status;
  if (HostFileStatusOf(entry->Name, &status) != kHostStatOk || !status.IsRegular) return false;
  // Replaces the link's data, IsSpecial included, so that Step goes on with the entry as a file;
  // Name still holds the link's name. On the failure path above the entry is untouched and stays
  // special.
  FillFromStatus(status, entry);
  return true;
}

}  // namespace

bool StatFileEntry(const char* name, const WideChar* wideName, FileEntryInfo* entry) {
  entry->Error = false;
  if (HasWildcards(name, wideName)) return false;
  HostFileStatus status;
  int rc = HostLinkStatus(name, &status);
  if (rc != kHostStatOk) {
    // Tells the two kinds of false apart: a missing name leaves Error false, any other failure of
    // the status call sets it.
    entry->Error = rc != kHostStatMissing;
    return false;
  }
  FillFromStatus(status, entry);
  CopyText(entry->Name, name, kScanNameSize);
  entry->WideName[0] = 0;
  return true;
}

MaskSearch::MaskSearch() = default;

MaskSearch::~MaskSearch() { HostCloseDirectory(Stream); }

void MaskSearch::SetPattern(const char* mask) {
  HostCloseDirectory(Stream);  // a listing of an earlier pattern ends here
  Stream = nullptr;
  CopyText(Mask, mask, kScanNameSize);
  // On a new search the two setters may come in either order: each derives the other form only
  // while that is still empty, so a mask given explicitly is not replaced by a converted one.
  if (WideMask[0] == 0) NarrowToWide(Mask, WideMask, kScanNameSize);
  FirstCall = true;
}

void MaskSearch::SetPatternWide(const WideChar* wideMask) {
  if (wideMask == nullptr) return;
  CopyWide(WideMask, wideMask, kScanNameSize);
  if (Mask[0] == 0) WideToNarrow(WideMask, Mask, kScanNameSize);
  FirstCall = true;
}

void MaskSearch::SetSelection(const char* pattern, bool entersFolders) {
  CopyText(Selection, pattern, kScanNameSize);
  EntersFolders = entersFolders;
}

bool MaskSearch::Selects(const char* found) const {
  return MatchWildcard(Selection[0] != 0 ? Selection : NamePartOf(Mask), found);
}

bool MaskSearch::NextMatch(FileEntryInfo* entry) {
  entry->Error = false;
  if (Mask[0] == 0) return false;
  // The directory is opened at the first call, where a failure can be told through entry->Error. A
  // missing directory is a plain end without that flag.
  if (FirstCall && Stream == nullptr) {
    char directory[kScanNameSize];
    CopyText(directory, Mask, kScanNameSize);
    CutNamePart(directory);
    // A mask without a folder part lists the current directory. The paths below are built from
    // Mask and not from this copy, so they get no "." folder in front.
    if (directory[0] == 0) CopyText(directory, ".", kScanNameSize);
    int error = kHostStatOk;
    Stream = HostOpenDirectory(directory, &error);
    if (Stream == nullptr) {
      entry->Error = error != kHostStatMissing;
      return false;
    }
  }
  if (Stream == nullptr) return false;
  // Length of the folder part with its separator: 2 for a\*.txt, so that a found x.txt becomes
  // a\x.txt.
  size_t directoryLength = static_cast<size_t>(NamePartOf(Mask) - Mask);
  for (;;) {
    const char* found = HostReadDirectory(Stream);
    if (found == nullptr) return false;
    if (std::strcmp(found, ".") == 0 || std::strcmp(found, "..") == 0) continue;
    size_t foundLength = std::strlen(found);
    char path[kScanNameSize];
    // The terminator needs a place too: after a folder part of 1000 characters a found name of 23
    // still fits, one of 24 does not.
    if (directoryLength + foundLength >= sizeof(path)) {
      // Cannot be held in a name: a selected file, or a folder the walk
      // must enter, is an error of the search, never passed over silently.
      std::string longPath(Mask, directoryLength);
      longPath += found;
      HostFileStatus status;
      bool folder = HostLinkStatus(longPath.c_str(), &status) == kHostStatOk && status.IsDirectory;
      if (folder ? !EntersFolders : !Selects(found)) continue;
      ReportPathTooLong(nullptr, longPath.c_str());
      ++SkippedCount;
      ++TooLongCount;
      continue;
    }
    std::memcpy(path, Mask, directoryLength);
    std::memcpy(path + directoryLength, found, foundLength + 1);
    if (std::strchr(found, '\\') != nullptr) {
      // The program would read the '\' as a separator: never join it.
      if (Selects(found)) {
        ErrState.ReportOpenFailure(path);
        ++SkippedCount;
      }
      continue;
    }
    if (!MatchFileName(Mask, path, PathMode::NameOnly)) continue;
    // A name that vanished between the listing and this call also ends up here.
    if (!StatFileEntry(path, nullptr, entry)) {
      // Unknown kind: it may be a folder the walk had to enter.
      if (EntersFolders || Selects(found)) {
        ErrState.ReportOpenFailure(path);
        ++SkippedCount;
      }
      entry->Error = false;  // reported here; not a listing failure
      continue;
    }
    CopyText(entry->Name, path, kScanNameSize);
    entry->WideName[0] = 0;
    FirstCall = false;
    return true;
  }
}

DirTreeScanner::DirTreeScanner(NameList* masks, int32_t recurse, int32_t scanMode)
    : Masks(masks), Recurse(recurse), ScanMode(scanMode) {}

DirTreeScanner::~DirTreeScanner() {
  // Searches are left in Levels when the caller stops before the end of the walk; deleting them
  // closes their directories.
  for (MaskSearch*& level : Levels) {
    delete level;
    level = nullptr;
  }
}

bool DirTreeScanner::LoadNextMask() {
  const char* next = nullptr;
  const WideChar* nextWide = nullptr;
  for (;;) {
    if (Masks == nullptr || !Masks->Next(&next, &nextWide)) {
      Mask[0] = 0;
      WideMask[0] = 0;
      // Makes further calls of NextEntry return 1 at once.
      Depth = -1;
      return false;
    }
    // A mask cut short would name another file; the "*" or "\*" that a
    // folder mask gets below must fit as well.
    const char* part = NamePartOf(next);
    size_t extra = part[0] == 0 ? 1 : (std::strcmp(part, ".") == 0 || std::strcmp(part, "..") == 0) ? 2 : 0;
    size_t room = static_cast<size_t>(kScanNameSize) - 1 - extra;
    if (std::strlen(next) <= room && (nextWide == nullptr || static_cast<size_t>(WideLength(nextWide)) <= room))
      break;
    ReportPathTooLong(nullptr, next);
    ++ErrorCount;
    ++ReportedCount;
  }
  CopyText(Mask, next, kScanNameSize);
  if (nextWide != nullptr)
    CopyWide(WideMask, nextWide, kScanNameSize);
  else
    WideMask[0] = 0;
  const char* namePart = NamePartOf(Mask);
  if (namePart[0] == 0) {
    AppendText(Mask, "*", kScanNameSize);
  } else if (NamePartIs(Mask, ".") || NamePartIs(Mask, "..")) {
    AppendBackslash(Mask, kScanNameSize);
    AppendText(Mask, "*", kScanNameSize);
  }
  if (WideMask[0] != 0) {
    const WideChar* wideNamePart = NamePartOfW(WideMask);
    static const WideChar kStar[] = {'*', 0};
    static const WideChar kDot[] = {'.', 0};
    static const WideChar kDotDot[] = {'.', '.', 0};
    if (wideNamePart[0] == 0) {
      AppendWide(WideMask, kStar, kScanNameSize);
    } else if (WideCompare(wideNamePart, kDot) == 0 || WideCompare(wideNamePart, kDotDot) == 0) {
      AppendBackslashW(WideMask, kScanNameSize);
      AppendWide(WideMask, kStar, kScanNameSize);
    }
  }
  Depth = 0;
  PlainName = false;
  return true;
}

// Step answers 0 for an entry, 1 for the end of the mask, 2 for a failure to be counted here and 3
// for nothing to hand out yet. The loop ends with an entry or with the end of the mask list.
int32_t DirTreeScanner::NextEntry(FileEntryInfo* entry) {
  if (Depth < 0) return 1;
  for (;;) {
    // A plain name gives one answer: while Depth is still 0 no folder was entered and the mask is
    // used up. If Step entered the named folder, Depth is 1 and the walk goes on inside it.
    if (Mask[0] == 0 || (PlainName && Depth == 0)) {
      if (!LoadNextMask()) return 1;
    }
    int32_t result = Step(entry);
    if (result == 2) {
      ErrorCount++;
      continue;
    }
    if (result == 3) continue;
    if (result == 1) {
      if (!LoadNextMask()) return 1;
      continue;
    }
    // Folders are dropped here, after Step has already entered them, so files below them still
    // come out.
    if (entry->IsDirectory && ScanMode == kScanFiles) continue;
    if (WideMask[0] != 0 && entry->WideName[0] == 0)
      NarrowToWide(entry->Name, entry->WideName, kScanNameSize);
    return 0;
  }
}

void DirTreeScanner::ReturnToParent() {
  DropLastDirectory(Mask);
  if (WideMask[0] != 0) {
    DropLastDirectoryW(WideMask);
    // Above the last non-ASCII folder the narrow mask is enough; an empty WideMask turns the wide
    // handling off for the rest of this mask.
    if (IsPlainAscii(WideMask)) WideMask[0] = 0;
  }
}

int32_t DirTreeScanner::Step(FileEntryInfo* entry) {
  if (Mask[0] == 0) return 3;
  PlainName = false;
  if (Levels[Depth] == nullptr) {
    bool wild = HasWildcards(Mask, nullptr) || (WideMask[0] != 0 && HasWildcards(nullptr, WideMask));
    bool found = !wild && StatFileEntry(Mask, WideMask[0] != 0 ? WideMask : nullptr, entry);
    bool descend;
    // A plain name that is a folder is handed out itself and entered further down. Otherwise the
    // folder is listed in full when recursing: kRecurseAlways looks for x.txt in the subfolders
    // too, while kRecurseWildcards does so for *.txt but not for x.txt.
    if (found && entry->IsDirectory && !entry->IsSpecial)
      descend = false;
    else
      descend = Depth > 0 || Recurse == kRecurseAlways || (wild && Recurse == kRecurseWildcards);
    if (Depth == 0) TopRecurse = descend;
    if (descend || wild) {
      MaskSearch* search = new MaskSearch;
      char pattern[kScanNameSize];
      CopyText(pattern, Mask, kScanNameSize);
      // Listing "*" finds the subfolders as well. Mask keeps the real name part, which
      // FoundNameFits tests and which entered folders inherit.
      if (descend) ReplaceNamePart(pattern, "*");
      if (WideMask[0] != 0) {
        WideChar widePattern[kScanNameSize];
        CopyWide(widePattern, WideMask, kScanNameSize);
        static const WideChar kStar[] = {'*', 0};
        if (descend) ReplaceNamePartW(widePattern, kStar);
        search->SetPatternWide(widePattern);
      }
      search->SetPattern(pattern);
      search->SetSelection(NamePartOf(Mask), descend);
      Levels[Depth] = search;
    } else {
      PlainName = true;
      if (!found) {
        ErrState.ReportOpenFailureIn(nullptr, Mask);
        ++ReportedCount;
        // A missing name shows in ReportedCount alone; another failure is also counted in
        // ErrorCount by NextEntry.
        return entry->Error ? 2 : 3;
      }
    }
  }
  bool haveEntry = PlainName || Levels[Depth]->NextMatch(entry);
  if (!PlainName) {
    MaskSearch& search = *Levels[Depth];
    // Taken over after each call and set back to zero, so that nothing is counted twice and
    // nothing is lost when the search is deleted below.
    ReportedCount += search.SkippedCount;
    ErrorCount += search.TooLongCount;
    search.SkippedCount = search.TooLongCount = 0;
  }
  if (!haveEntry) {
    bool listingFailed = entry->Error;
    if (listingFailed) {
      PrintAndLogError(nullptr, MessageText("\nCannot read contents of %s"), GuardedName(Mask));
      ++ReportedCount;
    }
    delete Levels[Depth];
    Levels[Depth] = nullptr;
    // A folder named by a plain mask was entered without a search of its own, so climbing passes
    // over such a depth: for the folder mask a, the end of Levels[1] leads straight to -1.
    Depth--;
    while (Depth >= 0 && Levels[Depth] == nullptr) Depth--;
    // A folder that could not be listed is an error of the search even when
    // it is the one the mask names: synchronising would take its files for
    // gone.
    if (Depth < 0) {
      // NextEntry does not count a result of 1, so the failure is counted here; the 2 returned
      // further down is counted there.
      if (listingFailed) ++ErrorCount;
      return 1;
    }
    ReturnToParent();
    return listingFailed ? 2 : 3;
  }
  if (entry->IsSpecial && !(FollowFileLinks && FollowToRegularFile(entry))) {
    // Links are never followed, and only regular files are archived.
    if (PlainName || FoundNameFits(Mask, entry->Name)) ReportNotRegularFile(entry->Name);
    return 3;
  }
  // Without recursion a wildcard mask yields files only: folders it matches are neither handed out
  // nor entered.
  if (entry->IsDirectory && !PlainName && Depth == 0 && !TopRecurse) return 3;
  if (entry->IsDirectory && (LeavesOut == nullptr || !LeavesOut(LeavesOutContext, entry->Name))) {
    const char* pattern = PlainName ? "*" : NamePartOf(Mask);
    size_t nameLength = std::strlen(entry->Name);
    size_t patternLength = std::strlen(pattern);
    // Depth 510 may still go down to 511, the last of the 512 places in Levels.
    if (nameLength + 1 + patternLength > static_cast<size_t>(kScanNameSize - 1) ||
        Depth > kMaxScanDepth) {
      std::string longMask = entry->Name;
      longMask += '\\';
      longMask += pattern;
      ReportPathTooLong(nullptr, longMask.c_str());
      ++ReportedCount;
      return 2;
    }
    // Built aside because pattern may point into Mask, which must stay intact until the new mask
    // is complete. A folder a\b found under a\*.txt gives a\b\*.txt; a plain folder name a gives
    // a\*.
    char newMask[kScanNameSize];
    CopyText(newMask, entry->Name, kScanNameSize);
    AppendBackslash(newMask, kScanNameSize);
    AppendText(newMask, pattern, kScanNameSize);
    if (WideMask[0] != 0) {
      WideChar newWide[kScanNameSize];
      WideChar widePattern[kScanNameSize];
      static const WideChar kStar[] = {'*', 0};
      CopyWide(widePattern, PlainName ? kStar : NamePartOfW(WideMask), kScanNameSize);
      if (entry->WideName[0] != 0)
        CopyWide(newWide, entry->WideName, kScanNameSize);
      else
        NarrowToWide(entry->Name, newWide, kScanNameSize);
      AppendBackslashW(newWide, kScanNameSize);
      AppendWide(newWide, widePattern, kScanNameSize);
      CopyWide(WideMask, newWide, kScanNameSize);
    }
    CopyText(Mask, newMask, kScanNameSize);
    Depth++;
  }
  if (PlainName) return 0;
  // Mask may already point into the folder just entered, but its name part is unchanged. A folder
  // b under *.txt is thus entered and yet not handed out.
  return FoundNameFits(Mask, entry->Name) ? 0 : 3;
}
