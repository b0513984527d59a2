#include "base/file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/console.h"
#include "base/date_time.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/path.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

namespace {

File* OpenFiles[kMaxOpenFiles] = {};
int32_t CloseAllDepth = 0;

bool TimeIsSet(const DateTime* t) { return t != nullptr && t->Year != 0; }

// A run that finds the name replaced again and again after each lock gives
// up rather than follow a busy archive for ever.
constexpr int32_t kLockReopenTries = 8;

}  // namespace

File::File() = default;

File::~File() {
  LetGoKeptLock();
  if (Handle == nullptr) return;
  // Destructors never throw: failures here are not reported.
  ReportErrors = false;
  if (EndsByDiscard())
    Discard();
  else
    Close();
}

void File::SetDeletable(bool on) {
  Deletable = on;
  // A copy meant to replace a file is removed on a break in any case.
  if (!on && CreatingSlot >= 0 && !ReplacesAFile()) {
    HostUntrackCreating(CreatingSlot);
    CreatingSlot = -1;
  } else if (on && Created && Handle != nullptr && StdKind == kDiskFile && CreatingSlot < 0) {
    CreatingSlot = HostTrackCreating(FileName);
  }
}

void File::BindStdHandle(int32_t kind) {
  StdKind = kind;
  Handle = HostStdStream(kind == kStdError ? 2 : (kind == kStdInOut ? 1 : 0));
}

namespace {

// NameIsOpenInRun for a name known to be there.
bool PresentNameIsOpenInRun(const char* name) {
  for (File* file : OpenFiles) {
    if (file != nullptr && file->HandleType() == kDiskFile && HostStreamIsFile(file->Stream(), name))
      return true;
  }
  return false;
}

}  // namespace

bool NameIsOpenInRun(const char* name) {
  return name != nullptr && HostNameExists(name) && PresentNameIsOpenInRun(name);
}

// The stream that writes, seeks and flushes act on.
HostStream* File::ActiveStream() {
  if (StdKind == kStdInOut) return HostStdStream(1);
  if (StdKind == kStdError) return HostStdStream(2);
  return Handle;
}

void File::SetNames(const char* name, const WideChar* wideName) {
  if (wideName != nullptr)
    CopyWide(FileNameW, wideName, kFileNameSize);
  else
    FileNameW[0] = 0;
  if (name != nullptr)
    CopyText(FileName, name, kFileNameSize);
  else if (wideName != nullptr)
    WideToNarrow(wideName, FileName, kFileNameSize);
  else
    FileName[0] = 0;
}

void File::Register() {
  for (File*& slot : OpenFiles) {
    if (slot == this) return;
  }
  for (File*& slot : OpenFiles) {
    if (slot == nullptr) {
      slot = this;
      return;
    }
  }
}

void File::Unregister() {
  for (File*& slot : OpenFiles) {
    if (slot == this) slot = nullptr;
  }
}

// Opening again without a close first would leak the stream and leave it
// in the table.
void File::CloseBeforeReuse() {
  if (Handle == nullptr) return;
  if (StdKind == kDiskFile)
    Close();
  else
    Handle = nullptr;  // a standard stream is only let go
}

bool File::Open(const char* name, const WideChar* wideName, bool shared, bool update) {
  (void)shared;  // share modes do not exist on this host
  CloseBeforeReuse();
  LastError = kFileErrorNone;
  Created = false;
  StdKind = kDiskFile;
  char narrow[kFileNameSize];
  const char* hostName = name;
  if (hostName == nullptr && wideName != nullptr) hostName = WideToNarrow(wideName, narrow, kFileNameSize);
  if (hostName == nullptr) return false;
  int error = kHostOk;
  HostStream* stream =
      RegularOnly ? HostOpenRegularFile(hostName, update, &error) : HostOpenFile(hostName, update, &error);
  if (stream == nullptr) {
    if (error == kHostMissing) LastError = kFileErrorMissing;
    if (error == kHostNotRegular) LastError = kFileErrorNotRegular;
    return false;
  }
  Handle = stream;
  LastOpWrite = false;
  OpenedForUpdate = update;
  SetNames(name, wideName);
  Register();
  return true;
}

bool File::LockForChange() {
  for (int32_t attempt = 0; attempt < kLockReopenTries; attempt++) {
    if (Handle == nullptr || StdKind != kDiskFile) return false;
    if (!HostLockStream(Handle)) {
      LastError = kFileErrorLocked;
      return false;
    }
    if (HostStreamIsFile(Handle, FileName)) return true;
    // A file this run made itself has been taken from under its name: no
    // other file there is ours to change, nor to remove by that name.
    if (Created) {
      SetDeletable(false);
      break;
    }
    char name[kFileNameSize];
    WideChar wideName[kFileNameSize];
    CopyText(name, FileName, kFileNameSize);
    CopyWide(wideName, FileNameW, kFileNameSize);
    if (!Open(name, wideName[0] != 0 ? wideName : nullptr, false, OpenedForUpdate)) return false;
  }
  LastError = kFileErrorLocked;
  return false;
}

bool File::LockToChange() {
  if (LockForChange()) return true;
  // The user's name for it, also while a copy stands in for the file.
  if (LastError == kFileErrorLocked)
    ReportChangedElsewhere(ShownName());
  else
    ErrState.ReportOpenFailure(ShownName());
  return false;
}

bool File::ChangedElsewhere(const char* name, const WideChar* wideName) {
  SetReportErrors(false);
  SetRegularOnly(true);
  if (!Open(name, wideName)) return false;
  bool locked = LockForChange();
  // Held, not used: the name is no file this run reads or writes.
  Unregister();
  if (locked) return false;
  bool busy = LastError == kFileErrorLocked;
  Close();
  return busy;
}

void File::KeepLockAfterClose() {
  if (KeptLock == nullptr && StdKind == kDiskFile) KeptLock = HostShareStream(Handle);
}

void File::LetGoKeptLock() {
  HostCloseFile(KeptLock);
  KeptLock = nullptr;
}

bool File::OpenReporting(const char* name, const WideChar* wideName) {
  if (Open(name, wideName, false, false)) return true;
  char narrow[kFileNameSize];
  const char* shown = name != nullptr ? name : WideToNarrow(EmptyIfNullW(wideName), narrow, kFileNameSize);
  if (LastError == kFileErrorNotRegular)
    ReportNotRegularFile(shown);
  else
    ErrState.ReportOpenFailure(shown);
  return false;
}

void File::OpenOrExit(const char* name, const WideChar* wideName) {
  if (!OpenReporting(name, wideName)) ErrState.Quit(kExitOpen);
}

bool File::FinishCreate(HostStream* stream, const char* name, const WideChar* wideName) {
  Created = true;
  StdKind = kDiskFile;
  SetNames(name, wideName);
  if (stream == nullptr) return false;
  Handle = stream;
  LastOpWrite = false;
  Register();
  if (Deletable && CreatingSlot < 0) CreatingSlot = HostTrackCreating(FileName);
  return true;
}

bool File::Create(const char* name, const WideChar* wideName) {
  CloseBeforeReuse();
  LastError = kFileErrorNone;
  char narrow[kFileNameSize];
  const char* hostName = name != nullptr ? name : WideToNarrow(EmptyIfNullW(wideName), narrow, kFileNameSize);
  // Truncating a file the run still reads would destroy it under the reader.
  const bool present = HostNameExists(hostName);
  if (present && PresentNameIsOpenInRun(hostName))
    return FinishCreate(nullptr, name != nullptr ? name : hostName, wideName);
  if (ReplaceByRename && present) return CreateReplacement(hostName, wideName);
  // A name that is not there is taken exclusively: nothing can stand at it
  // then, and the check for a link or device there is not needed. Only when
  // something came meanwhile does the create go the usual way.
  int error = kHostOk;
  HostStream* stream = present ? nullptr : HostCreateExclusive(hostName, &error, false);
  if (stream == nullptr && (present || error == kHostExists)) stream = HostCreateFile(hostName, nullptr);
  return FinishCreate(stream, name != nullptr ? name : hostName, wideName);
}

// The copy is made beside the old file, so that a rename can put it in the
// old file's place in one step.
bool File::CreateReplacement(const char* target, const WideChar* wideTarget) {
  HostFileStatus status;
  char folder[kFileNameSize];
  char temp[kFileNameSize];
  // The folder part ends in a separator or a drive's colon, or is empty.
  CopyDirPart(target, folder, kFileNameSize);
  // Output goes only into regular files, as with a direct create.
  // Nor over a file this run could not have written in place (another
  // user's, not writable to us): being allowed to rename in its folder is
  // no leave to replace it.
  bool replaceable = HostLinkStatus(target, &status) == kHostStatOk && status.IsRegular &&
                     !status.IsSymlink && HostMayOverwrite(target);
  // Another run changing the file would put its own result over the copy,
  // or lose it under the copy: the old file is held until the copy has
  // taken its place.
  std::unique_ptr<File> hold(new File);
  bool busy = replaceable && hold->ChangedElsewhere(target, wideTarget);
  bool named = replaceable && !busy && TempNameIn(folder, temp);
  if (!named || !CreateTemporaryFile(this, temp)) {
    Created = true;
    SetNames(target, wideTarget);
    if (busy) LastError = kFileErrorLocked;
    if (replaceable && !busy && !named) LastError = kFileErrorNameTooLong;
    return false;
  }
  ReplacedHold = std::move(hold);
  CopyText(ReplaceTarget, target, kFileNameSize);
  if (wideTarget != nullptr)
    CopyWide(ReplaceTargetW, wideTarget, kFileNameSize);
  else
    ReplaceTargetW[0] = 0;
  if (CreatingSlot < 0) CreatingSlot = HostTrackCreating(FileName);
  return true;
}

// Close (keep) puts the finished copy in the old file's place; anything else
// removes the copy. The old file is left alone in every case but a
// successful rename.
bool File::FinishReplacement(bool keep) {
  // Removed while still listed for the break handler.
  if (!keep) RemoveFromDisk(FileName, nullptr);
  bool ok = true;
  bool written = true;
  if (Handle != nullptr) {
    // Every byte written before the copy takes the old file's place. Not
    // synced to the disk: that would cost a disk round trip for each file
    // extracted over an older copy, for a power loss that is not this
    // run's failure to guard against.
    if (keep) written = HostFlushFile(Handle);
    ok = HostCloseFile(Handle) && written;
    Handle = nullptr;
  }
  LastOpWrite = false;
  Unregister();
  CloseCount++;
  if (keep && ok) {
    HostCopyPermissions(ReplaceTarget, FileName);
    ok = RenameOnDisk(FileName, nullptr, ReplaceTarget, nullptr);
  }
  if (keep && !ok) RemoveFromDisk(FileName, nullptr);
  if (CreatingSlot >= 0) {
    HostUntrackCreating(CreatingSlot);
    CreatingSlot = -1;
  }
  ReplacedHold.reset();
  char target[kFileNameSize];
  CopyText(target, ReplaceTarget, kFileNameSize);
  ReplaceTarget[0] = 0;
  if (keep && ok) {
    CopyText(FileName, target, kFileNameSize);
    CopyWide(FileNameW, ReplaceTargetW, kFileNameSize);
  }
  // Data that did not reach the disk is the write error it is (a full disk).
  if (keep && !written && ReportErrors) ErrState.FailWrite(nullptr, target);
  if (keep && !ok && ReportErrors) ErrState.FailClose(target);
  return ok;
}

bool File::CreateExclusive(const char* name, const WideChar* wideName, bool privateMode) {
  CloseBeforeReuse();
  LastError = kFileErrorNone;
  char narrow[kFileNameSize];
  const char* hostName = name != nullptr ? name : WideToNarrow(EmptyIfNullW(wideName), narrow, kFileNameSize);
  int error = kHostOk;
  HostStream* stream = HostCreateExclusive(hostName, &error, privateMode);
  if (stream == nullptr && error == kHostExists) LastError = kFileErrorExists;
  return FinishCreate(stream, name != nullptr ? name : hostName, wideName);
}

bool File::CreateReporting(const char* name, const WideChar* wideName) {
  if (Create(name, wideName)) return true;
  ErrState.MergeExitCode(kExitCreate);
  ErrState.ReportCreateFailure(FileName);
  return false;
}

void File::CreateOrExit(const char* name, const WideChar* wideName) {
  if (!CreateReporting(name, wideName)) ErrState.Quit(kExitFatal);
}

bool File::Close() {
  if (StdKind != kDiskFile) {
    // The standard stream itself stays open.
    StdKind = kDiskFile;
    Handle = nullptr;
    CloseCount++;
    return true;
  }
  if (Handle == nullptr) {
    CloseCount++;
    return true;
  }
  if (ReplacesAFile()) return FinishReplacement(true);
  if (CreatingSlot >= 0) {
    HostUntrackCreating(CreatingSlot);
    CreatingSlot = -1;
  }
  // The last buffered bytes of an output that cannot be written (a full
  // disk) are the write error they are, not a failed close.
  bool written = !Created || HostFlushFile(Handle);
  bool ok = HostCloseFile(Handle) && written;
  Handle = nullptr;
  LastOpWrite = false;
  // A failed close during CloseAllOpenFiles stays listed to be tried again.
  if (ok || CloseAllDepth == 0) Unregister();
  CloseCount++;
  // Output whose close failed may be incomplete: a file this run created
  // goes, as any other unfinished output does.
  if (!ok && Created && Deletable) RemoveFromDisk(FileName, FileNameW);
  if (!written && ReportErrors) ErrState.FailWrite(nullptr, FileName);
  if (!ok && ReportErrors) ErrState.FailClose(FileName);
  return ok;
}

bool File::Discard() {
  if (StdKind != kDiskFile) return false;
  if (ReplacesAFile()) return FinishReplacement(false);
  if (!Deletable) return false;
  // Unlinked while still listed for the break handler, so no moment passes
  // in which a break would leave the file behind.
  bool removed = RemoveFromDisk(FileName, FileNameW);
  if (Handle != nullptr) {
    bool report = ReportErrors;
    ReportErrors = false;
    Close();
    ReportErrors = report;
  }
  return removed;
}

bool File::RenameTo(const char* newName) {
  if (std::strcmp(newName, FileName) == 0) return true;
  if (!HostRenameName(FileName, newName)) return false;
  CopyText(FileName, newName, kFileNameSize);
  FileNameW[0] = 0;
  if (CreatingSlot >= 0) {
    HostUntrackCreating(CreatingSlot);
    CreatingSlot = HostTrackCreating(FileName);
  }
  return true;
}

int32_t File::ReadOnce(void* buffer, int32_t size) {
  // Standard input for reads of the kind that writes standard output.
  HostStream* stream = StdKind == kStdInOut ? HostStdStream(0) : ActiveStream();
  if (stream == nullptr || size <= 0) return size < 0 ? -1 : 0;
  if (LastOpWrite) {
    HostFlushFile(ActiveStream());
    LastOpWrite = false;
  }
  LastOpRead = true;
  return static_cast<int32_t>(HostReadFile(stream, buffer, static_cast<size_t>(size)));
}

int32_t File::Read(void* buffer, int32_t size) {
  int64_t start = SkipBadBlocks ? Tell() : 0;
  for (;;) {
    int32_t n = ReadOnce(buffer, size);
    if (n != -1) return n;
    LastError = kFileErrorRead;
    if (!ReportErrors) return -1;
    if (SkipBadBlocks) {
      uint8_t* bytes = static_cast<uint8_t*>(buffer);
      int32_t total = 0;
      for (int32_t i = 0; i < size; i += kBadBlockPiece) {
        int32_t piece = size - i < kBadBlockPiece ? size - i : kBadBlockPiece;
        SeekNoReport(start + i, kSeekSet);
        int32_t got = ReadOnce(bytes + i, piece);
        total += got == -1 ? piece : got;
      }
      return total;
    }
    if (StdKind == kDiskFile && ErrState.RetryReadPrompt(ShownName())) continue;
    ErrState.FailRead(ShownName());
  }
}

void File::Write(const void* buffer, int32_t size) {
  if (size <= 0) return;
  HostStream* stream = ActiveStream();
  if (stream == nullptr) return;
  int64_t start = StdKind == kDiskFile ? HostTellFile(stream) : -1;
  // The stream turns from reading to writing only through a seek, and
  // SeekNoReport leaves out the seeks that would not move.
  if (LastOpRead && start >= 0) HostSeekFile(stream, start, kSeekSet);
  LastOpRead = false;
  for (;;) {
    if (HostWriteFile(stream, buffer, static_cast<size_t>(size))) break;
    if (StdKind != kDiskFile || !ReportErrors) {
      LastError = kFileErrorWrite;
      break;
    }
    if (!ErrState.RetryWritePrompt(ShownName())) ErrState.FailWrite(nullptr, ShownName());
    // Write the whole block again in place of the part that got through.
    HostClearError(stream);
    if (start >= 0) HostSeekFile(stream, start, kSeekSet);
  }
  LastOpWrite = true;
}

uint8_t File::ReadByte() {
  uint8_t value = 0;
  return Read(&value, 1) == 1 ? value : 0;
}

void File::WriteByte(uint8_t value) { Write(&value, 1); }

void File::Print(const char* format, ...) {
  static char text[kFilePrintBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Write(text, static_cast<int32_t>(std::strlen(text)));
}

int64_t File::CopyTo(File& destination, int64_t length) {
  uint8_t* buffer = new (std::nothrow) uint8_t[kCopyBufferSize];
  if (buffer == nullptr) ErrState.FailOutOfMemory();
  bool toEnd = length == kCopyToEnd;
  int64_t total = 0;
  while (toEnd || length > 0) {
    IdleHook();
    int32_t want = kCopyBufferSize;
    if (!toEnd && length < want) want = static_cast<int32_t>(length);
    int32_t got;
    try {
      got = Read(buffer, want);
      if (got > 0) destination.Write(buffer, got);
    } catch (...) {
      delete[] buffer;
      throw;
    }
    if (got <= 0) break;
    total += got;
    if (!toEnd) length -= got;
  }
  delete[] buffer;
  return total;
}

void File::Flush() {
  HostStream* stream = ActiveStream();
  if (stream != nullptr) HostFlushFile(stream);
}

bool File::Sync() {
  if (Handle == nullptr || StdKind != kDiskFile) return false;
  return HostSyncFile(Handle);
}

bool File::SeekNoReport(int64_t position, int32_t method) {
  if (Handle == nullptr) return true;
  if (position < 0 && (method == kSeekCur || method == kSeekEnd)) {
    position += method == kSeekCur ? Tell() : Length();
    method = kSeekSet;
  }
  // A seek to where a reading stream stands already would still cost the
  // system call that puts the file offset back, one per archive block.
  if (method == kSeekSet && LastOpRead && StdKind == kDiskFile && position == Tell()) return true;
  LastOpWrite = false;
  LastOpRead = false;
  return HostSeekFile(ActiveStream(), position, method);
}

void File::Seek(int64_t position, int32_t method) {
  // Buffered output goes out first, so that a full disk is reported as the
  // write error it is and not as a failed seek.
  if (LastOpWrite && StdKind == kDiskFile && Handle != nullptr && !HostFlushFile(Handle) && ReportErrors)
    ErrState.FailWrite(nullptr, ShownName());
  if (!SeekNoReport(position, method) && ReportErrors) ErrState.FailSeek(ShownName());
}

int64_t File::Tell() {
  HostStream* stream = ActiveStream();
  return stream == nullptr ? 0 : HostTellFile(stream);
}

int64_t File::Length() {
  // A disk file's size as the system keeps it, once written data is out:
  // a seek to the end and back would drop the read buffer and read it again.
  if (StdKind == kDiskFile && Handle != nullptr && (!LastOpWrite || HostFlushFile(Handle))) {
    int64_t size = 0;
    if (HostStreamFileSize(Handle, &size)) return size;
  }
  FilePosGuard guard(this);
  Seek(0, kSeekEnd);
  return Tell();
}

void File::ModificationTime(DateTime* out) {
  int64_t seconds = 0;
  if (Handle == nullptr || !HostStreamModifiedTime(Handle, &seconds)) seconds = 0;
  out->SetFromUnixTime(seconds);
}

void File::SetTimesAfterClose(const DateTime* modified, const DateTime* accessed) {
  SetTimesByName(FileName, modified, accessed);
}

void File::SetTimesAndAttrAfterClose(const DateTime* modified, const DateTime* accessed,
                                     uint32_t attributes) {
  SetTimesAfterClose(modified, accessed);
  WriteAttributes(FileName, FileNameW, attributes);
}

bool File::IsTerminal() {
  HostStream* stream = ActiveStream();
  return stream != nullptr && HostStreamIsCharDevice(stream);
}

bool File::Shorten() {
  if (Handle == nullptr || StdKind != kDiskFile) return false;
  HostFlushFile(Handle);
  return HostTruncateFile(Handle, Tell());
}

bool CloseAllOpenFiles() {
  CloseAllDepth++;
  bool result = true;
  for (File*& slot : OpenFiles) {
    File* file = slot;
    if (file == nullptr) continue;
    file->ReportErrors = false;
    // A copy that was to replace a file is never put in its place here.
    bool ok = file->EndsByDiscard() ? file->Discard() : file->Close();
    if (ok)
      slot = nullptr;
    else
      result = false;
  }
  CloseAllDepth--;
  return result;
}

void SetTimesByName(const char* name, const DateTime* modified, const DateTime* accessed) {
  bool hasModified = TimeIsSet(modified);
  bool hasAccessed = TimeIsSet(accessed);
  if (!hasModified && !hasAccessed) return;
  const DateTime* m = hasModified ? modified : accessed;
  const DateTime* a = hasAccessed ? accessed : modified;
  // The 100-ns fraction carries the precision the archive holds.
  HostSetFileTimes(name, static_cast<int64_t>(m->ToUnixTime()), static_cast<int32_t>(m->Fraction) * 100,
                   static_cast<int64_t>(a->ToUnixTime()), static_cast<int32_t>(a->Fraction) * 100);
}

FilePosGuard::FilePosGuard(File* file)
    : Target(file), Position(file->Tell()), CloseCountAtStart(file->Closes()) {}

FilePosGuard::~FilePosGuard() {
  if (Target->Closes() == CloseCountAtStart) Target->SeekNoReport(Position, kSeekSet);
}
