// File-system calls: status, directories, names, attributes, times and
// free space. Names are in the program's form ('\' becomes '/').
#ifndef KEZ_PLATFORM_FILE_SYSTEM_H
#define KEZ_PLATFORM_FILE_SYSTEM_H

#include <cstdint>

struct HostFileStatus {
  bool IsDirectory = false;
  bool IsRegular = false;
  bool IsSymlink = false;  // only from HostLinkStatus
  bool IsSpecial = false;  // FIFO, socket or device
  bool OwnerWritable = true;
  int64_t Size = 0;
  uint32_t Mode = 0;  // the permission bits
  int64_t ModifiedTime = 0;  // Unix seconds
  int64_t AccessedTime = 0;
  int64_t CreatedTime = 0;  // birth time where known, else the change time
  // Which file this is: two names with equal device and inode are one file.
  uint64_t Device = 0;
  uint64_t Inode = 0;
};

// Results of the status and directory calls.
constexpr int kHostStatOk = 0;
constexpr int kHostStatMissing = 1;  // ENOENT or ENOTDIR
constexpr int kHostStatFailed = 2;

// stat: follows links.
int HostFileStatusOf(const char* name, HostFileStatus* status);
// lstat: a link is reported as a link.
int HostLinkStatus(const char* name, HostFileStatus* status);
bool HostNameExists(const char* name);

struct HostDir;
HostDir* HostOpenDirectory(const char* name, int* error);
// The next entry's name, or null at the end; valid until the next call.
const char* HostReadDirectory(HostDir* dir);
void HostCloseDirectory(HostDir* dir);

// 0 made, 2 a directory of the path does not exist, 1 any other failure.
// Mode 0777 less the umask.
int HostMakeDirectory(const char* name);
bool HostRemoveDirectory(const char* name);
bool HostRenameName(const char* oldName, const char* newName);
bool HostRemoveFile(const char* name);
// The target text of a symbolic link (readlink), terminated; false when the
// name is no link or the target does not fit.
bool HostReadLink(const char* name, char* target, int32_t size);

// The attribute word: 0x10 directory, 0x01 no owner write, 0x20 for files.
uint32_t HostAttributesFromStatus(const HostFileStatus& status);
// 0x01 clears every write bit; without it owner write comes back (within
// the umask). False when the name cannot be changed.
bool HostApplyAttributes(const char* name, uint32_t attributes);
// Unix mode bits of an archive entry, without setuid, setgid and sticky
// and without group or other write unless the umask allows it.
// Gives `to` the permission bits (and, where allowed, the owner) of `from`.
bool HostCopyPermissions(const char* from, const char* to);
bool HostApplyUnixMode(const char* name, uint32_t mode);
// Whether this process could write the file in place: it may write it, or
// it owns it and so may make it writable.
bool HostMayOverwrite(const char* name);
// Times in Unix seconds plus nanoseconds (utimensat).
bool HostSetFileTimes(const char* name, int64_t modified, int32_t modifiedNs,
                      int64_t accessed, int32_t accessedNs);

bool HostCurrentDirectory(char* buffer, int32_t size);
// Free bytes for unprivileged users on the file system holding the path.
bool HostFreeSpace(const char* path, int64_t* bytes);

uint32_t HostProcessId();
// The processor time of the process in clock ticks.
uint64_t HostProcessClock();

#endif
