// File: the one class through which the program opens, creates, reads,
// writes, seeks, renames and deletes files and uses the standard handles.
//
// Every open file sits in a program-wide table of 32 slots, so that the end
// of a run can close everything; a file made by Create that is still open
// when its object dies (or when CloseAllOpenFiles runs) is deleted, so a
// failed run leaves no half-written output behind. Close it to keep it.
#ifndef KEZ_BASE_FILE_H
#define KEZ_BASE_FILE_H

#include <cstdint>
#include <memory>

#include "base/text.h"

class DateTime;
struct HostStream;

constexpr int kMaxOpenFiles = 32;
constexpr int kFileNameSize = 1024;
constexpr int kFilePrintBufferSize = 3072;
constexpr int kCopyBufferSize = 65536;
constexpr int kBadBlockPiece = 512;
// Length for File::CopyTo and ChecksumFileCrc32 meaning "to the end".
constexpr int64_t kCopyToEnd = INT64_MIN;

// Handle kinds of File::StdKind.
constexpr int32_t kDiskFile = 0;
constexpr int32_t kStdInOut = 1;  // standard input for reads, output for writes
constexpr int32_t kStdError = 2;
// Standard input alone: reads, seeks and tells act on it (data of -si,
// which may have to be read again).
constexpr int32_t kStdInput = 3;

// File::LastError values.
constexpr int32_t kFileErrorNone = 0;
constexpr int32_t kFileErrorMissing = 1;
constexpr int32_t kFileErrorRead = 2;
constexpr int32_t kFileErrorExists = 3;  // exclusive create found the name taken
constexpr int32_t kFileErrorWrite = 4;   // a write failed while errors were not reported
constexpr int32_t kFileErrorLocked = 5;  // another run holds the file's change lock
constexpr int32_t kFileErrorNotRegular = 6;  // Open with RegularOnly met no regular file
constexpr int32_t kFileErrorNameTooLong = 7;  // the replacement copy's name did not fit (already reported)

// Seek methods.
constexpr int32_t kSeekSet = 0;
constexpr int32_t kSeekCur = 1;
constexpr int32_t kSeekEnd = 2;

class File {
 public:
  File();
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  void SetReportErrors(bool on) { ReportErrors = on; }
  // Also decides whether the break handler may delete the file.
  void SetDeletable(bool on);
  // From then on Create over an existing file writes a new copy under a
  // temporary name beside it; only Close puts that copy in the old file's
  // place. Anything else that ends the file (Discard, the destructor, the
  // end of the run, a break) removes the copy and leaves the old file as it
  // was, whatever SetDeletable says. A new name is still written directly.
  void SetReplaceByRename(bool on) { ReplaceByRename = on; }
  // Whether the file being written is a copy that is to replace another.
  bool ReplacesAFile() const { return ReplaceTarget[0] != 0; }
  void SetSkipBadBlocks(bool on) { SkipBadBlocks = on; }
  // Open then takes only a regular file (archives: a FIFO would hang).
  void SetRegularOnly(bool on) { RegularOnly = on; }
  // While a copy is written to replace a file, the name of that file: the
  // one the user knows, shown in messages and stored in what is written.
  const char* Name() const { return ShownName(); }
  const WideChar* WideName() const { return ReplacesAFile() ? ReplaceTargetW : FileNameW; }
  HostStream* Stream() const { return Handle; }
  int32_t HandleType() const { return StdKind; }
  bool IsOpen() const { return Handle != nullptr; }
  bool WasCreated() const { return Created; }
  int32_t LastErrorCode() const { return LastError; }
  int32_t Closes() const { return CloseCount; }

  // Reads and writes the standard stream of the kind without opening.
  void BindStdHandle(int32_t kind);

  bool Open(const char* name, const WideChar* wideName = nullptr, bool shared = false,
            bool update = false);
  bool OpenReporting(const char* name, const WideChar* wideName = nullptr);
  void OpenOrExit(const char* name, const WideChar* wideName = nullptr);
  bool Create(const char* name, const WideChar* wideName = nullptr);
  bool CreateReporting(const char* name, const WideChar* wideName = nullptr);
  void CreateOrExit(const char* name, const WideChar* wideName = nullptr);
  // Creates a file that must not exist yet (no links followed, mode 0600),
  // for temporary files; LastError is kFileErrorExists when the name is
  // taken. Behaves like Create otherwise. Without privateMode the file
  // gets the permissions a new file gets from the umask.
  bool CreateExclusive(const char* name, const WideChar* wideName = nullptr, bool privateMode = true);
  // A file that must be new, not one made by someone else meanwhile.
  bool CreateNew(const char* name, const WideChar* wideName = nullptr) { return CreateExclusive(name, wideName, false); }
  // Takes the exclusive lock that a run holds on a file it changes, until
  // the file is closed. The name is then checked to reach the locked file
  // still: when a run that finished meanwhile has renamed its result over
  // the name, that file is opened (as before) and locked instead. False
  // when another run holds the lock (LastError kFileErrorLocked) or the file
  // cannot be opened again.
  bool LockForChange();
  // A command that changes the file holds this lock from opening until its
  // result has replaced the file; a second run is refused rather than have
  // one run's work overwritten by the other's. False, after saying why,
  // when the lock cannot be had (no exit code is set here).
  bool LockToChange();
  // Opens the file at name and takes its change lock, which this File then
  // holds: true when another run holds it already. A file that cannot be
  // opened (gone, unreadable) is held by no one.
  bool ChangedElsewhere(const char* name, const WideChar* wideName = nullptr);
  // The change lock stays past Close, and past the reuse of this File for
  // another file, until it is let go or the File is destroyed.
  void KeepLockAfterClose();
  void LetGoKeptLock();
  bool Close();
  bool Discard();
  bool RenameTo(const char* newName);

  int32_t Read(void* buffer, int32_t size);
  int32_t ReadOnce(void* buffer, int32_t size);
  void Write(const void* buffer, int32_t size);
  uint8_t ReadByte();
  void WriteByte(uint8_t value);
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int64_t CopyTo(File& destination, int64_t length);
  void Flush();
  // Flushes and commits the data to the disk; false on failure.
  bool Sync();

  void Seek(int64_t position, int32_t method = kSeekSet);
  bool SeekNoReport(int64_t position, int32_t method = kSeekSet);
  int64_t Tell();
  int64_t Length();

  void ModificationTime(DateTime* out);
  void SetTimesAfterClose(const DateTime* modified, const DateTime* accessed);
  void SetTimesAndAttrAfterClose(const DateTime* modified, const DateTime* accessed,
                                 uint32_t attributes);
  bool IsTerminal();

  // Do nothing on this platform apart from Shorten.
  void ReserveSpace(int64_t size) { (void)size; }
  // Truncates the file at the current position.
  bool Shorten();
  void SetTimesWhileOpen(const DateTime* modified) { (void)modified; }
  void SetAllTimesWhileOpen(const DateTime* modified, const DateTime* created,
                            const DateTime* accessed) {
    (void)modified;
    (void)created;
    (void)accessed;
  }

 protected:
  HostStream* Handle = nullptr;
  bool LastOpWrite = false;
  bool LastOpRead = false;  // the last operation read: a write must seek first
  int32_t StdKind = kDiskFile;
  bool Created = false;
  bool Deletable = true;
  bool SkipBadBlocks = false;
  bool ReportErrors = true;
  bool SharedOpen = false;
  bool RegularOnly = false;
  char FileName[kFileNameSize] = {};
  WideChar FileNameW[kFileNameSize] = {};
  int32_t LastError = kFileErrorNone;
  int32_t CloseCount = 0;

 private:
  HostStream* ActiveStream();
  void CloseBeforeReuse();
  void SetNames(const char* name, const WideChar* wideName);
  bool FinishCreate(HostStream* stream, const char* name, const WideChar* wideName);
  void Register();
  void Unregister();
  bool CreateReplacement(const char* target, const WideChar* wideTarget);
  bool FinishReplacement(bool keep);
  // Whether an end that is not a Close removes the file: unfinished output
  // this run made, or a copy that was to replace a file.
  bool EndsByDiscard() const { return Created && (Deletable || ReplacesAFile()); }
  // The name in messages: the file the user knows, not a temporary copy.
  const char* ShownName() const { return ReplacesAFile() ? ReplaceTarget : FileName; }
  // The old file a copy is to replace, held against other runs' changes.
  std::unique_ptr<File> ReplacedHold;
  HostStream* KeptLock = nullptr;
  int32_t CreatingSlot = -1;  // slot in the host's table of names being created
  bool OpenedForUpdate = false;
  bool ReplaceByRename = false;
  // While a copy is written under a temporary name (FileName), the name it
  // is to replace; empty otherwise.
  char ReplaceTarget[kFileNameSize] = {};
  WideChar ReplaceTargetW[kFileNameSize] = {};

  friend bool CloseAllOpenFiles();
};

// Whether the name reaches a file this run holds open (an archive being
// read, an output being written): such a file is never created over.
bool NameIsOpenInRun(const char* name);

// Closes every registered file, deleting created ones that may be deleted.
// False when a close or deletion failed.
bool CloseAllOpenFiles();

// Sets the modification and access times of a file by name; a time counts
// when it is not null and its year is not 0. Only one present sets both.
void SetTimesByName(const char* name, const DateTime* modified, const DateTime* accessed);

// Restores a file's position on scope exit unless the file was closed since.
class FilePosGuard {
 public:
  explicit FilePosGuard(File* file);
  ~FilePosGuard();
  FilePosGuard(const FilePosGuard&) = delete;
  FilePosGuard& operator=(const FilePosGuard&) = delete;

 private:
  File* Target;
  int64_t Position;
  int32_t CloseCountAtStart;
};

#endif
