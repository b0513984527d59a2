/*
 * Wraps C stdio streams in HostStream handles. The opening calls turn a program name into a host
 * path, open a descriptor with the flags they need and hand it to Wrap, which owns it from then
 * on. The other calls work on the handle until HostCloseFile frees it; the three standard streams
 * live in a static table and are never freed. Separately, a fixed table of names lets a signal
 * handler unlink files that are still being created.
 */
#include "platform/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

struct HostStream {
  FILE* File;
  bool Standard;
  char* ReadBuffer = nullptr;  // the runtime's buffer for the stream, freed after it is closed
};

namespace {

// Files opened to be read (archives above all) are read a block header at a
// time, often twice (names first, then the command): a buffer of a few pages
// saves most of the reads.
constexpr size_t kReadBufferSize = 16384;

HostStream stdStreams[3] = {{nullptr, true}, {nullptr, true}, {nullptr, true}};

// ENOTDIR counts as missing too: a part of the path is not a directory, so nothing can exist below
// it.
int ErrorKind(int err) {
  return (err == ENOENT || err == ENOTDIR) ? kHostMissing : kHostFailed;
}

// Takes ownership of fd: on each failure path the descriptor is closed, so callers must not close
// it again. Here error must not be null.
HostStream* Wrap(int fd, const char* mode, int* error) {
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    // Saved first, since close may change errno.
    int err = errno;
    close(fd);
    *error = ErrorKind(err);
    return nullptr;
  }
  HostStream* stream = new (std::nothrow) HostStream{f, false};
  if (stream == nullptr) {
    // Closes the descriptor along with the stream.
    fclose(f);
    *error = kHostFailed;
    return nullptr;
  }
  // Matches both "rb" and "r+b"; streams made with "w+b" keep the runtime's own buffer.
  if (mode[0] == 'r') {
    stream->ReadBuffer = static_cast<char*>(std::malloc(kReadBufferSize));
    // setvbuf has to come before the first read or write on the stream. Without memory for the
    // buffer the stream still works, with the default one.
    if (stream->ReadBuffer != nullptr) setvbuf(f, stream->ReadBuffer, _IOFBF, kReadBufferSize);
  }
  return stream;
}

// The descriptor of an open, or -1 with *error set (never null here).
int OpenDescriptor(const char* name, int flags, mode_t mode, int* error) {
  *error = kHostOk;
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) {
    *error = kHostFailed;
    return -1;
  }
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  // EEXIST means a taken name only when an exclusive create was asked for; otherwise it is an
  // ordinary failure.
  if (fd < 0) {
    *error = (errno == EEXIST && (flags & O_EXCL)) ? kHostExists : ErrorKind(errno);
  }
  return fd;
}

HostStream* OpenWith(const char* name, int flags, mode_t mode, const char* streamMode,
                     int* error) {
  int dummy;
  // Lets the code below store the failure kind without testing for null each time.
  if (error == nullptr) error = &dummy;
  int fd = OpenDescriptor(name, flags, mode, error);
  return fd < 0 ? nullptr : Wrap(fd, streamMode, error);
}

// --- the table of names being created ---
// A slot is filled before its flag is raised and the flag is dropped before
// the slot is reused, so the break handler sees only whole names.
constexpr int kCreatingSlots = 64;
char creatingNames[kCreatingSlots][kHostPathSize];
// sig_atomic_t is a type a signal handler may read while the main program writes it; volatile
// keeps each access a real one.
volatile sig_atomic_t creatingUsed[kCreatingSlots];

}  // namespace

bool HostPathFromName(const char* name, char* out, size_t size) {
  if (name == nullptr || size == 0) return false;
  size_t i = 0;
  for (; name[i] != 0; i++) {
    // One byte stays reserved for the terminator: with size 4, "abc" fits and "abcd" fails at i =
    // 3, leaving out empty.
    if (i + 1 >= size) {
      out[0] = 0;
      return false;
    }
    out[i] = name[i] == '\\' ? '/' : name[i];
  }
  out[i] = 0;
  return true;
}

HostStream* HostOpenFile(const char* name, bool update, int* error) {
  return OpenWith(name, update ? O_RDWR : O_RDONLY, 0, update ? "r+b" : "rb", error);
}

HostStream* HostOpenRegularFile(const char* name, bool update, int* error) {
  int dummy;
  if (error == nullptr) error = &dummy;
  // O_NONBLOCK makes the open of a FIFO return at once, so its type can be tested on the
  // descriptor itself.
  int fd = OpenDescriptor(name, (update ? O_RDWR : O_RDONLY) | O_NONBLOCK, 0, error);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = kHostNotRegular;
    return nullptr;
  }
  // The flag served only the open; later reads should block as usual.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return Wrap(fd, update ? "r+b" : "rb", error);
}

HostStream* HostCreateFile(const char* name, int* error) {
  // Output goes only into regular files: a link, FIFO or device standing at
  // the name is refused rather than followed.
  char path[kHostPathSize];
  // lstat sees a link itself, not its target. A name that does not exist passes the test and is
  // created below.
  struct stat st;
  if (HostPathFromName(name, path, sizeof(path)) && lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    if (error != nullptr) *error = kHostFailed;
    return nullptr;
  }
  // O_NOFOLLOW makes the open fail if a link has taken the name since the test.
  return OpenWith(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666, "w+b", error);
}

HostStream* HostCreateExclusive(const char* name, int* error, bool privateMode) {
  return OpenWith(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, privateMode ? 0600 : 0666, "w+b", error);
}

HostStream* HostStdStream(int kind) {
  if (kind < 0 || kind > 2) return nullptr;
  HostStream& s = stdStreams[kind];
  // Filled at first use, so the table needs no start-up code.
  if (s.File == nullptr) s.File = kind == 0 ? stdin : (kind == 1 ? stdout : stderr);
  return &s;
}

bool HostIsStdStream(const HostStream* stream) {
  return stream != nullptr && stream->Standard;
}

bool HostCloseFile(HostStream* stream) {
  if (stream == nullptr) return true;
  if (stream->Standard) return true;
  // fclose writes out what is still buffered, so false can mean lost data. The handle is freed
  // either way and must not be used again.
  bool ok = fclose(stream->File) == 0;
  // Only now, because fclose may still use the buffer.
  std::free(stream->ReadBuffer);
  delete stream;
  return ok;
}

int64_t HostReadFile(HostStream* stream, void* buffer, size_t size) {
  // This drops the end-of-file flag as well, so a read after an earlier end tries the file again.
  clearerr(stream->File);
  size_t n = fread(buffer, 1, size, stream->File);
  // An error gives -1 even when some bytes arrived; a short count without one means the end was
  // reached.
  if (ferror(stream->File)) return -1;
  return static_cast<int64_t>(n);
}

bool HostWriteFile(HostStream* stream, const void* buffer, size_t size) {
  size_t n = fwrite(buffer, 1, size, stream->File);
  // The error flag stays up once raised, so later writes also report false until HostClearError or
  // a read clears it.
  return n == size && !ferror(stream->File);
}

void HostClearError(HostStream* stream) { clearerr(stream->File); }

bool HostFlushFile(HostStream* stream) { return fflush(stream->File) == 0; }

bool HostSyncFile(HostStream* stream) {
  // fsync covers only what the system already has, so the stream's buffer goes first.
  if (fflush(stream->File) != 0) return false;
  return fsync(fileno(stream->File)) == 0;
}

bool HostSeekFile(HostStream* stream, int64_t position, int method) {
  // Values other than 1 and 2 count from the start.
  int whence = method == 1 ? SEEK_CUR : (method == 2 ? SEEK_END : SEEK_SET);
  return fseeko(stream->File, static_cast<off_t>(position), whence) == 0;
}

int64_t HostTellFile(HostStream* stream) { return static_cast<int64_t>(ftello(stream->File)); }

bool HostTruncateFile(HostStream* stream, int64_t length) {
  // Data still buffered would otherwise be written after the cut and could lengthen the file
  // again.
  if (fflush(stream->File) != 0) return false;
  return ftruncate(fileno(stream->File), static_cast<off_t>(length)) == 0;
}

bool HostStreamIsCharDevice(HostStream* stream) {
  struct stat st;
  if (fstat(fileno(stream->File), &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

bool HostLockStream(HostStream* stream) {
  if (stream == nullptr || stream->Standard) return false;
  // flock, not fcntl: an fcntl lock goes when any descriptor of the file
  // in this process is closed, and a run opens its archive more than once.
  int result;
  do {
    result = flock(fileno(stream->File), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  // Only a lock held elsewhere counts as refusal; other errors are taken as a file system without
  // locks.
  return errno != EWOULDBLOCK;
}

HostStream* HostShareStream(HostStream* stream) {
  if (stream == nullptr || stream->Standard) return nullptr;
  // The duplicate shares the open file, and with it both the lock and the file position: seeking
  // through one moves the other.
  int fd = fcntl(fileno(stream->File), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  int error = kHostOk;
  return Wrap(fd, "rb", &error);
}

bool HostStreamModifiedTime(HostStream* stream, int64_t* seconds) {
  struct stat st;
  if (fstat(fileno(stream->File), &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool HostStreamFileSize(HostStream* stream, int64_t* size) {
  struct stat st;
  if (fstat(fileno(stream->File), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool HostStreamIsFile(HostStream* stream, const char* name) {
  char path[kHostPathSize];
  if (stream == nullptr || !HostPathFromName(name, path, sizeof(path))) return false;
  struct stat open, named;
  if (fstat(fileno(stream->File), &open) != 0 || stat(path, &named) != 0) return false;
  // Inode numbers are unique only within one file system, so the device must match too.
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool HostReadStdinLine(char* buffer, size_t size) {
  if (size < 2) return false;
  // With size 10, at most 8 characters are kept. The loop still reads to the line's end, so the
  // next call starts on a new line.
  size_t keep = size - 2;
  size_t n = 0;
  int c = EOF;
  bool any = false;
  while ((c = getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n < keep) buffer[n++] = static_cast<char>(c);
  }
  // An empty line sets any and succeeds with an empty string; only an immediate end of input
  // fails.
  if (!any) return false;
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) n--;
  buffer[n] = 0;
  return true;
}

bool HostStdinAtEnd() { return feof(stdin) != 0; }

int32_t HostTrackCreating(const char* name) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return -1;
  for (int32_t i = 0; i < kCreatingSlots; i++) {
    if (creatingUsed[i] == 0) {
      memcpy(creatingNames[i], path, strlen(path) + 1);
      // The whole name is in place before the handler can see the slot.
      std::atomic_signal_fence(std::memory_order_release);
      creatingUsed[i] = 1;
      return i;
    }
  }
  return -1;
}

void HostUntrackCreating(int32_t slot) {
  // Accepts the -1 of a failed HostTrackCreating, so callers need not test for it.
  if (slot >= 0 && slot < kCreatingSlots) creatingUsed[slot] = 0;
}

void HostUnlinkCreatingFiles() {
  for (int i = 0; i < kCreatingSlots; i++) {
    if (creatingUsed[i] != 0) {
      std::atomic_signal_fence(std::memory_order_acquire);
      // A failed unlink is ignored and the slot freed anyway, so a second call does not try the
      // name again.
      unlink(creatingNames[i]);
      creatingUsed[i] = 0;
    }
  }
}
