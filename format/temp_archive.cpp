// Archive: the temporary archive of a rewrite, the finishing of a new
// archive or volume, and the replacement of the old archive.
#include <cstring>
#include <string>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/path.h"
#include "format/archive.h"
#include "platform/file_system.h"

namespace {

// The template of a temporary name in a directory ("" = current). It is a
// host path, named in messages as the host writes it: with '/' only. False
// when it would pass the longest name (said as "Path too long").
bool TempTemplate(const char* directory, char* out) {
  std::string folder = directory;
  for (char& c : folder)
    if (c == '\\') c = '/';
  while (folder.size() > 1 && folder[folder.size() - 1] == '/' && folder[folder.size() - 2] == '/') folder.pop_back();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return TempNameIn(folder.c_str(), out);
}

// The old archive's permission bits go to the new one, so a rewrite does
// not widen or narrow who may read the archive.
// The replacement keeps the old archive's permission bits and owner, not a
// narrowed copy of them.
void CopyPermissions(const char* from, const char* to) { HostCopyPermissions(from, to); }

// Copies the finished temporary archive into a new exclusive file beside
// the old archive and renames it over the old one. False when any step
// fails; *writeFailed tells a failed write (a full disk) from the rest.
// Nothing it made is left behind on failure.
bool CopyBesideAndRename(const char* tempName, const char* oldName, const WideChar* oldNameW,
                         bool* writeFailed, char* besideName) {
  *writeFailed = false;
  char besideDir[kNameBufferSize] = {};
  CopyDirPart(oldName, besideDir, kNameBufferSize);
  if (!TempTemplate(besideDir, besideName)) return false;
  File source;
  File beside;
  source.SetReportErrors(false);
  if (!source.Open(tempName)) return false;
  if (!CreateTemporaryFile(&beside, besideName)) return false;
  beside.SetReportErrors(false);
  int64_t length = source.Length();
  bool whole = source.CopyTo(beside, kCopyToEnd) == length;
  *writeFailed = beside.LastErrorCode() == kFileErrorWrite || !beside.Sync();
  source.Close();
  if (!beside.Close()) *writeFailed = true;
  bool done = whole && !*writeFailed;
  if (done) {
    CopyPermissions(oldName, besideName);
    done = RenameOnDisk(besideName, nullptr, oldName, oldNameW);
  }
  if (!done) RemoveFromDisk(besideName, nullptr);
  return done;
}

}  // namespace

void Archive::CreateTempArchive(const char* archiveName) {
  char directory[kNameBufferSize] = {};
  if (options_->WorkDirectory[0] != 0)
    CopyText(directory, options_->WorkDirectory, kNameBufferSize);
  else if (archiveName != nullptr) {
    // Beside the file the archive's name reaches, so that the finished
    // archive can be renamed over it.
    char target[kNameBufferSize];
    ResolveLinkedName(archiveName, target);
    CopyDirPart(target, directory, kNameBufferSize);
  }
  char name[kNameBufferSize];
  bool fits = TempTemplate(directory, name);
  if (!fits || !CreateTemporaryFile(this, name)) {
    ErrState.MergeExitCode(kExitCreate);
    if (fits) ErrState.ReportCreateFailure(name);
    ErrState.Quit(kExitFatal);
  }
}

void Archive::AddAuthenticityBefore(bool recordFollows, const char* name, const WideChar* nameW) {
  // The signature covers the main header, so it says a record follows
  // before it is signed; the record's writer then finds the flag set.
  if (recordFollows) MainHead.Flags |= ArchiveFlag::HasRecovery;
  if (TrailerWriters.AddAuthenticity != nullptr && options_->AddAuthenticity)
    TrailerWriters.AddAuthenticity(*this, name, nameW);
}

void Archive::FinishNewArchive(int32_t rrValue, bool nextVolumeFollows) {
  // A non-zero -rr value always asks for at least one parity sector.
  AddAuthenticityBefore(rrValue != 0 || options_->RecoveryRecord != 0, Name(), WideName());
  if (rrValue != 0 && TrailerWriters.RecoverySectorsFor != nullptr)
    options_->RecoveryRecord = TrailerWriters.RecoverySectorsFor(rrValue, Length());
  if (options_->RecoveryRecord != 0 && TrailerWriters.AddRecoveryRecord != nullptr)
    TrailerWriters.AddRecoveryRecord(*this, options_->RecoveryRecord);
  WriteEndBlock(nextVolumeFollows);
  CloseNewArchive();
  // The set is made: its first volume, held since the first switch, is
  // free for the next run (the recovery volumes of this one first).
  if (!nextVolumeFollows) LetGoKeptLock();
}

void Archive::CloseNewArchive() {
  bool newestTime = options_->ArchiveTimeMode == 2 && NewestFileTime.IsSet();
  if (newestTime) SetTimesWhileOpen(&NewestFileTime);
  char name[kNameBufferSize];
  std::memcpy(name, Name(), sizeof(name));
  Close();
  if (newestTime) SetTimesByName(name, &NewestFileTime, nullptr);
  if (MarkerOffset != 0) SfxArchiveClosedHook(name);
  if (IsLocked) ConsolePrint("\nLocking archive");
}

void Archive::EndRewriteOf(Archive& oldArchive, const char* name, const WideChar* nameW) {
  // A rewritten volume that is not the last keeps saying so, or the set
  // would end here.
  bool nextFollows = oldArchive.EndCallsNextVolume();
  // A protected archive stays protected: without a -rr setting the record
  // keeps its parity-sector count; -rr- removes it (the search may read
  // blocks, so it comes after the end block's state was taken).
  int32_t recovery = options_->RecoveryRecord;
  int32_t oldParity = oldArchive.IsOpen() ? oldArchive.RecoverySectorCount(true) : 0;
  if (!options_->RecoveryRecordGiven && oldParity > 0) recovery = oldParity;
  // Packed data is copied without being decoded: a record built over it
  // would protect damage the old record could still mend, and one dropped
  // would leave that damage for good. Whatever rewrites an archive with a
  // record first checks the archive against it.
  if (oldParity != 0 && TrailerWriters.RecordMatchesArchive != nullptr &&
      !TrailerWriters.RecordMatchesArchive(oldArchive))
    FailCorruptArchive(oldArchive);
  if (recovery == 0 && oldParity != 0) ConsolePrint("%s", MessageText("\nRemoving data recovery record"));
  AddAuthenticityBefore(recovery != 0, name, nameW);
  if (recovery != 0 && TrailerWriters.AddRecoveryRecord != nullptr)
    TrailerWriters.AddRecoveryRecord(*this, recovery);
  WriteEndBlock(nextFollows);
}

void Archive::ReplaceOriginal(Archive& oldArchive) {
  IsVolume = oldArchive.IsVolume;
  EndRewriteOf(oldArchive, oldArchive.Name(), oldArchive.WideName());

  DateTime archiveTime;
  if (options_->ArchiveTimeMode == 1 && oldArchive.IsOpen())
    oldArchive.ModificationTime(&archiveTime);
  else if (options_->ArchiveTimeMode == 2 && NewestFileTime.IsSet())
    archiveTime = NewestFileTime;
  if (archiveTime.IsSet()) SetTimesWhileOpen(&archiveTime);

  char oldName[kNameBufferSize];
  WideChar oldNameW[kNameBufferSize];
  char tempName[kNameBufferSize];
  std::memcpy(oldName, oldArchive.Name(), sizeof(oldName));
  WideCopyN(oldNameW, oldArchive.WideName(), kNameBufferSize);
  std::memcpy(tempName, FileName, sizeof(tempName));
  // An archive named through a link is replaced where the link points; the
  // link stays as it is.
  char targetName[kNameBufferSize];
  ResolveLinkedName(oldName, targetName);
  const WideChar* targetNameW = std::strcmp(targetName, oldName) == 0 ? oldNameW : nullptr;

  // The new archive is on the disk before the old one is replaced.
  if (!Sync()) ErrState.FailWrite(nullptr, tempName);
  // Closing keeps the temporary file; from here on it is removed by name.
  Close();

  ErrState.InstallBreakHandlers(false);
  File check;
  check.SetReportErrors(false);
  if (!check.Open(oldName, oldNameW, false, true)) {
    ErrState.InstallBreakHandlers(true);
    oldArchive.Close();
    RemoveFromDisk(tempName, nullptr);
    ErrState.ReportOpenFailure(oldName);
    ErrState.Quit(kExitOpen);
    return;
  }
  check.Close();
  CopyPermissions(targetName, tempName);
  // The old archive stays open, and with it its change lock, until the new
  // one has taken its place: another run that waits for the lock then finds
  // the new archive under the name.
  struct CloseAfter {
    Archive& archive;
    ~CloseAfter() { archive.Close(); }
  } closeOld{oldArchive};

  // rename(2) over the old name: the old archive stays whole until the new
  // one takes its place. Across file systems the copy goes beside the old
  // archive first.
  if (!RenameOnDisk(tempName, nullptr, targetName, targetNameW)) {
    bool writeFailed = false;
    char besideName[kNameBufferSize];
    bool copied = CopyBesideAndRename(tempName, targetName, targetNameW, &writeFailed, besideName);
    ErrState.InstallBreakHandlers(true);
    // The old archive is still whole here: the temporary archive is no
    // one's only copy and goes too.
    RemoveFromDisk(tempName, nullptr);
    if (!copied) {
      if (writeFailed) ErrState.FailWrite(nullptr, besideName);
      ErrState.ReportCreateFailure(oldName);
      ErrState.Quit(kExitCreate);
      return;
    }
  } else {
    ErrState.InstallBreakHandlers(true);
  }

  std::memcpy(FileName, oldName, sizeof(FileName));
  WideCopyN(FileNameW, oldNameW, kNameBufferSize);
  if (archiveTime.IsSet()) SetTimesByName(oldName, &archiveTime, nullptr);
  if (MarkerOffset != 0) SfxArchiveClosedHook(oldName);
  if (IsLocked) ConsolePrint("\nLocking archive");
}
