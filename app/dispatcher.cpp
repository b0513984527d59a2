// Command dispatch.
#include <cstring>
#include <string>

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

}  // namespace

void CommandLine::RunCommand() {
  const char k = CommandText[0];
  if ((CommandText[1] != 0 && IsOneOf(k, "FUADPXETK")) || ArchiveName[0] == 0) PrintHelpAndExit();

  if (ExtensionOf(ArchiveName) == nullptr) {
    // Cut, the name would be another file's: "arc.k" for "arc".
    std::string named = std::string(ArchiveName) + ".kez";
    SetField(ArchiveName, named.c_str(), kOptNameSize, ArchiveName);
  }
  // A missing volume rebuilt on the way reads the set as this command does:
  // with its password (encrypted headers are checked) and its switches.
  InstallRecoveryVolumeHook(this);

  if (IsOneOf(k, "AFUMD")) {
    // The archive may not exist yet.
    AppendArchiveName(ArchiveName, nullptr);
  } else {
    NameList masks;
    masks.AddPair(ArchiveName, ArchiveNameW);
    DirTreeScanner scanner(&masks, Recurse, 0);
    scanner.FollowFileLinks = true;
    FileEntryInfo entry;
    int32_t found = 0;
    for (; scanner.NextEntry(&entry) == 0; ++found) AppendArchiveName(entry.Name, entry.WideName);
    // An archive name that reaches no archive is an open error, whatever the
    // command: a script must not take an empty listing for an empty archive.
    // What the scan met besides the archives it found is no failure of the
    // command.
    if (found == 0) ErrState.MergeExitCode(kExitOpen);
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
        RecoveryRecordGiven = true;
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
