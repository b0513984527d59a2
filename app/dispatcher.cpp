// Command dispatch and the file-selection tests of the archive commands.
#include <cstring>

#include "app/command_line.h"
#include "base/console.h"
#include "base/date_time.h"
#include "base/dir_scanner.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/text.h"
#include "base/wildcard.h"
#include "format/block_format.h"
#include "extract/extractor.h"
#include "extract/listing.h"
#include "recovery/recovery_volumes.h"
#include "recovery/repair.h"
#include "update/archive_edit.h"
#include "update/archive_updater.h"

namespace {

bool IsOneOf(char c, const char* set) { return c != 0 && strchr(set, c) != nullptr; }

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

// rc and rv work on the first archive of the list only.
void RunOnFirstArchive(CommandLine* cmd, bool create) {
  char name[kOptNameSize];
  WideChar nameW[kOptNameSize];
  if (!cmd->NextArchiveName(name, nameW)) return;
  RecoveryVolumeSet volumes;
  if (create) {
    volumes.Create(cmd, name, nameW);
  } else {
    volumes.Reconstruct(cmd, name, nameW, false);
  }
}

template <class Char>
bool IsTerminatedWithin(const Char* text, int size) {
  for (int i = 0; i < size; i++) {
    if (text[i] == 0) return true;
  }
  return false;
}

}  // namespace

void CommandLine::RunCommand() {
  const char k = CommandText[0];
  if ((CommandText[1] != 0 && IsOneOf(k, "FUADPXETK")) || ArchiveName[0] == 0) PrintHelpAndExit();

  if (ExtensionOf(ArchiveName) == nullptr) AppendText(ArchiveName, ".kez", kOptNameSize);

  if (IsOneOf(k, "AFUMD")) {
    // The archive may not exist yet.
    AppendArchiveName(ArchiveName, nullptr);
  } else {
    NameList masks;
    masks.AddPair(ArchiveName, ArchiveNameW);
    DirTreeScanner scanner(&masks, Recurse, 0);
    FileEntryInfo entry;
    while (scanner.NextEntry(&entry) == 0) AppendArchiveName(entry.Name, entry.WideName);
  }

  switch (k) {
    case 'A':
    case 'F':
    case 'M':
    case 'U':
      if (k == 'F') Freshen = true;
      if (k == 'U') UpdateOnly = true;
      {
        ArchiveUpdater updater(this);
        updater.UpdateCommand();
      }
      break;
    case 'D': {
      ArchiveUpdater updater(this);
      updater.DeleteCommand();
      break;
    }
    case 'E':
    case 'I':
    case 'P':
    case 'T':
    case 'X': {
      Extractor extractor;
      extractor.RunCommand(this);
      break;
    }
    case 'K':
      LockArchive = true;
      RewriteArchives(this);
      break;
    case 'L':
    case 'V':
      PrintArchiveListing(this);
      break;
    case 'S':
      ConvertSelfExtracting(this);
      break;
    case 'C':
      if (CommandText[1] == 0) {
        if (CommentFile[0] == 0) CopyText(CommentFile, "stdin", kOptNameSize);
        RewriteArchives(this);
      } else if (strcmp(CommandText, "CF") == 0) {
        AddFileComments(this);
      } else if (strcmp(CommandText, "CW") == 0) {
        WriteCommentToFile(this);
      } else {
        PrintHelpAndExit();
      }
      break;
    case 'R':
      if (CommandText[1] == 0) {
        RepairCommand(this);
      } else if (strcmp(CommandText, "RC") == 0) {
        RunOnFirstArchive(this, false);
      } else if (strcmp(CommandText, "RN") == 0) {
        RenameInArchives(this);
      } else if (strncmp(CommandText, "RR", 2) == 0) {
        RecoveryRecord = ParseCountOrPercent(CommandText + 2, -1);
        RewriteArchives(this);
      } else if (strncmp(CommandText, "RV", 2) == 0) {
        RecoveryVolumes = ParseCountOrPercent(CommandText + 2, -10);
        RunOnFirstArchive(this, true);
      } else {
        PrintHelpAndExit();
      }
      break;
    default:
      PrintHelpAndExit();
  }

  if (!BareOutput) ConsolePrint("\n");
}

int32_t CommandLine::MatchFileArgs(const EntryHead& entry, bool* exactMatch, PathMode mode) {
  const char* name = entry.Name;
  const WideChar* nameW = entry.WideName;
  // Names come from archives: never trust them to be terminated.
  if (!IsTerminatedWithin(name, kOptNameSize) || !IsTerminatedWithin(nameW, kOptNameSize)) return 0;
  const bool hasWide = (entry.Flags & EntryFlag::WideName) != 0 && nameW[0] != 0;
  if (IsExcludedName(name, false)) return 0;
  if (IsOutsideTimeRange(entry.ModifiedTime)) return 0;

  FileMasks->ResetCursor();
  const char* mask;
  const WideChar* maskW;
  for (int32_t number = 1; FileMasks->Next(&mask, &maskW); number++) {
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

bool CommandLine::IsExcludedName(const char* name, bool fullPathCheck) {
  const char* safeName = StripUnsafePath(name, nullptr);
  char fullName[kOptNameSize];
  fullName[0] = 0;
  Exclusions->ResetCursor();
  for (const char* mask = Exclusions->NextName(); mask != nullptr; mask = Exclusions->NextName()) {
    bool matched;
    // A mask from the root is a full path on this host, as one with a drive is.
    if (fullPathCheck && (MaskHasPath(mask) || IsSeparator(mask[0]))) {
      if (fullName[0] == 0) {
        ExpandDriveRelativeName(name, fullName);
        DropDotComponents(fullName);
      }
      matched = MatchFileName(mask, fullName, PathMode::Subtree);
    } else {
      matched = MatchFileName(StripUnsafePath(mask, nullptr), safeName, PathMode::Subtree);
    }
    if (matched) return true;
  }
  return false;
}

bool CommandLine::IsStoreOnlyName(const char* name) {
  StoreOnlyMasks->ResetCursor();
  for (const char* mask = StoreOnlyMasks->NextName(); mask != nullptr; mask = StoreOnlyMasks->NextName()) {
    if (MatchFileName(mask, name, PathMode::NameOnly)) return true;
  }
  return false;
}

bool CommandLine::IsOutsideTimeRange(const DateTime& time) {
  if (TimeBefore.Year != 0 && time.IsAfterOrSame(TimeBefore)) return true;
  if (TimeAfter.Year != 0 && time.IsBeforeOrSame(TimeAfter)) return true;
  return false;
}
