// Files and standard streams as the host sees them. Names are given in the
// program's own form; every '\' becomes '/' here, on the way to the system.
// Positions and sizes are 64-bit.
#ifndef KEZ_PLATFORM_FILE_IO_H
#define KEZ_PLATFORM_FILE_IO_H

#include <cstddef>
#include <cstdint>

// An open buffered stream; opaque outside this layer.
struct HostStream;

// Failure kinds of the open and create calls.
constexpr int kHostOk = 0;
constexpr int kHostMissing = 1;  // the file or a directory of its path does not exist
constexpr int kHostExists = 2;   // exclusive create: the name is taken
constexpr int kHostFailed = 3;
constexpr int kHostNotRegular = 4;  // a FIFO, socket, device or folder stands at the name

constexpr size_t kHostPathSize = 4096;

// Copies a program name into out with every '\' turned into '/'; false
// when it does not fit.
bool HostPathFromName(const char* name, char* out, size_t size);

// Opens for reading, or reading and writing when update is set.
HostStream* HostOpenFile(const char* name, bool update, int* error);
// As HostOpenFile, for a regular file only (links followed): anything else
// is refused without waiting on it (a FIFO would block the open).
HostStream* HostOpenRegularFile(const char* name, bool update, int* error);
// Creates or truncates, for reading and writing.
HostStream* HostCreateFile(const char* name, int* error);
// O_CREAT|O_EXCL|O_NOFOLLOW: mode 0600 for temporary files (privateMode),
// else the umask's mode, for a new file that must not take the place of
// one made in between.
HostStream* HostCreateExclusive(const char* name, int* error, bool privateMode = true);
// 0 standard input, 1 standard output, 2 standard error; never closed.
HostStream* HostStdStream(int kind);
bool HostIsStdStream(const HostStream* stream);
// Closes and frees the stream (a standard stream is left alone).
bool HostCloseFile(HostStream* stream);

// Clears the error flag, reads; -1 when the stream reports an error.
int64_t HostReadFile(HostStream* stream, void* buffer, size_t size);
// True when every byte was written and no error is flagged.
bool HostWriteFile(HostStream* stream, const void* buffer, size_t size);
void HostClearError(HostStream* stream);
bool HostFlushFile(HostStream* stream);
// Flush and fsync.
bool HostSyncFile(HostStream* stream);
// method: 0 start, 1 current, 2 end.
bool HostSeekFile(HostStream* stream, int64_t position, int method);
int64_t HostTellFile(HostStream* stream);
bool HostTruncateFile(HostStream* stream, int64_t length);
bool HostStreamIsCharDevice(HostStream* stream);
// The host's exclusive advisory lock on the open file, taken without
// waiting. It belongs to this stream and goes when the stream is closed or
// the process ends, so a killed run leaves nothing behind. False when
// another open file holds it; a file system without locks counts as locked
// by no one.
bool HostLockStream(HostStream* stream);
// A second stream on the same open file, so that its lock stays while
// either stream is open; null when none can be made.
HostStream* HostShareStream(HostStream* stream);
// Whether the name reaches the open file (device and inode compared,
// links followed).
bool HostStreamIsFile(HostStream* stream, const char* name);
// Modification time of the open file (Unix seconds).
bool HostStreamModifiedTime(HostStream* stream, int64_t* seconds);
// Size of the open file when it is a regular file; false for anything else
// (a pipe, a terminal, a device). Buffered output is not counted.
bool HostStreamFileSize(HostStream* stream, int64_t* size);

// One line of standard input without its CR/LF, at most size - 2
// characters (the rest of a longer line is dropped). False at the end of
// input, leaving the buffer unchanged.
bool HostReadStdinLine(char* buffer, size_t size);
bool HostStdinAtEnd();

// --- names of files being created ---
// A fixed table the break handler can read without allocating. Track
// returns a slot, or -1 when the table is full or the name too long.
int32_t HostTrackCreating(const char* name);
void HostUntrackCreating(int32_t slot);
// Unlinks every tracked name; async-signal-safe.
void HostUnlinkCreatingFiles();

#endif
