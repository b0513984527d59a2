/*
 * Two commands that work on archive comments: one rewrites each named archive with per-file
 * comments read from standard input, the other writes an archive's own comment out to a file. The
 * rewrite goes through a temporary archive, block by block, and replaces the original only after
 * the last file has been copied. Within that loop a file's new comment is written straight after
 * its packed data, so whether a file was selected must be carried into the next turn.
 */
#include <cstring>
#include <vector>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/wildcard.h"
#include "format/archive.h"
#include "format/entry_selection.h"
#include "update/archive_edit.h"

namespace {

constexpr int32_t kCommentBuffer = 0x10000;
// RefuseModify checks: volumes allowed, but only the first one.
constexpr int32_t kFirstVolumeOnly = 4;

}  // namespace

void AddFileComments(CommandOptions* options) {
  ConsolePrint("%s", MessageText("\nAdding file comments"));
  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  std::vector<uint8_t> comment(kCommentBuffer);
  // Counts over all archives of the run, so one archive without a match gives no warning if
  // another had one. Archives passed over below add nothing to it.
  int32_t selectedInRun = 0;
  while (options->NextArchiveName(name, nameW)) {
    Archive archive(options);
    archive.SelectEntriesFor(options);
    if (!archive.OpenToChange(name, nameW[0] ? nameW : nullptr) || !archive.MayChange(kFirstVolumeOnly)) continue;
    archive.ShowComment();
    Archive temp(options);
    // -hp encrypts the headers of an archive that had them plain, as every
    // other rewrite does.
    temp.TakeHeadEncryptionAsked();
    temp.IsSolid = archive.IsSolid;
    temp.CreateTempArchive(name);
    temp.CopyArchiveHead(archive, true, nullptr);
    bool previousSelected = false;
    File input;
    input.BindStdHandle(kStdInOut);
    // The blocks behind a file are reached only on the next turn, so the comment head name is
    // passed when the file before them was selected.
    while (temp.CopyDataHeaders(archive, true, nullptr, previousSelected ? kCommentHeadName : nullptr)) {
      EntryHead& head = temp.FileHead;
      head.Flags &= static_cast<uint16_t>(~EntryFlag::OldComment);
      temp.SizeEntryHead();
      temp.EmitBlock(BlockType::File, &head);
      temp.CopyPackedData(archive);
      char hostName[kNameBufferSize];
      ToHostCharset(head.Name, hostName);
      bool exact = false;
      bool selected = MatchFileArgs(options, head, &exact, PathMode::Subtree) != 0;
      if (selected) {
        ++selectedInRun;
        ConsolePrint(MessageText("\n\nReading comment for %s : %s from stdin\n"), GuardedName(name), GuardedName(hostName));
        // One read serves one file and takes at most 65536 bytes. An error counts as empty input,
        // and with nothing read no new comment is stored.
        int32_t got = input.ReadOnce(comment.data(), kCommentBuffer);
        if (got < 0) got = 0;
        if (got > 0) {
          ConsolePrint(MessageText("\nAdding comment to %s"), GuardedName(hostName));
          temp.StoreComment(comment.data(), got, true);
        } else {
          ConsolePrint(MessageText("\nDeleting comment from %s"), GuardedName(hostName));
        }
      }
      previousSelected = selected;
      archive.SkipBlock();
    }
    temp.ReplaceOriginal(archive);
  }
  // A name that selects nothing is a warning, as it is to d, rn and x.
  if (selectedInRun == 0) ErrState.MergeExitCode(kExitWarning);
  ConsolePrint("%s", MessageText("\nDone"));
}

void WriteCommentToFile(CommandOptions* options) {
  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  if (!options->NextArchiveName(name, nameW)) return;
  Archive archive(options);
  archive.OpenAndRecognise(name, nameW[0] ? nameW : nullptr);
  GrowBuffer<uint8_t> text;
  if (!archive.LoadComment(text)) {
    ConsolePrint("%s", MessageText("\nComment is not present"));
    return;
  }
  char destination[kNameBufferSize] = {};
  options->FileMasks->ResetCursor();
  const char* first = options->FileMasks->NextName();
  // Any name starting with '*' is refused, "*.txt" as much as "*".
  if (first == nullptr || first[0] == '*') {
    ConsolePrint("%s", MessageText("\nDestination file name required"));
    return;
  }
  CopyText(destination, first, kNameBufferSize);
  File out;
  bool skipped = false;
  // When the prompt ends in a skip, the command returns without an error or a changed exit code.
  if (!CreateWithPrompt(options, &out, destination, nullptr, options->OverwriteMode, &skipped, text.Count)) {
    if (!skipped) {
      ErrState.MergeExitCode(kExitCreate);
      ErrState.ReportCreateFailure(destination);
    }
    return;
  }
  ConsolePrint(MessageText("\nWrite comment to %s"), GuardedName(destination));
  // An empty comment still leaves an empty file; the test keeps element 0 of an empty buffer from
  // being addressed.
  if (text.Count > 0) out.Write(&text[0], text.Count);
  out.Close();
}
