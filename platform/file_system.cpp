/*
 * Answers questions about names and changes what they refer to, with one system call or a few per
 * function. Each function taking a name first converts it with HostPathFromName into a local
 * buffer and fails if it does not fit. Status calls meet in StatWith, which differs only in
 * whether links are followed. Directory handles go from HostOpenDirectory through repeated
 * HostReadDirectory calls to HostCloseDirectory, which frees them.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/file_io.h"

struct HostDir {
  DIR* Stream;
};

namespace {

int StatusKind(int err) {
  return (err == ENOENT || err == ENOTDIR) ? kHostStatMissing : kHostStatFailed;
}

// Fills every field from one stat result. CreatedTime gets the change time here, as a fallback
// that FillBirthTime may replace.
void FillStatus(const struct stat& st, HostFileStatus* status) {
  status->IsDirectory = S_ISDIR(st.st_mode);
  status->IsRegular = S_ISREG(st.st_mode);
  status->IsSymlink = S_ISLNK(st.st_mode);
  status->IsSpecial = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) ||
                      S_ISBLK(st.st_mode);
  status->OwnerWritable = (st.st_mode & S_IWUSR) != 0;
  status->Size = static_cast<int64_t>(st.st_size);
  status->Mode = static_cast<uint32_t>(st.st_mode & 07777);
  status->ModifiedTime = static_cast<int64_t>(st.st_mtime);
  status->AccessedTime = static_cast<int64_t>(st.st_atime);
  status->CreatedTime = static_cast<int64_t>(st.st_ctime);
  status->Device = static_cast<uint64_t>(st.st_dev);
  status->Inode = static_cast<uint64_t>(st.st_ino);
}

// The birth time where the file system keeps one.
void FillBirthTime(const char* path, bool follow, HostFileStatus* status) {
#if defined(STATX_BTIME)
  struct statx sx;
  int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  // statx can succeed without knowing the birth time, so the returned mask is tested as well. On
  // any failure the change time stays.
  if (statx(AT_FDCWD, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    status->CreatedTime = static_cast<int64_t>(sx.stx_btime.tv_sec);
#else
  (void)path;
  (void)follow;
  (void)status;
#endif
}

// On failure the status is left untouched.
int StatWith(const char* name, HostFileStatus* status, bool follow) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return kHostStatFailed;
  struct stat st;
  int rc = follow ? stat(path, &st) : lstat(path, &st);
  if (rc != 0) return StatusKind(errno);
  FillStatus(st, status);
  // Must follow FillStatus, which would overwrite the birth time.
  FillBirthTime(path, follow, status);
  return kHostStatOk;
}

// umask reports the old mask only while setting a new one, so the mask is put back at once. It
// belongs to the whole process.
mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

int HostFileStatusOf(const char* name, HostFileStatus* status) {
  return StatWith(name, status, true);
}

int HostLinkStatus(const char* name, HostFileStatus* status) {
  return StatWith(name, status, false);
}

bool HostNameExists(const char* name) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return false;
  struct stat st;
  // A link whose target is gone still counts as existing, because lstat does not follow it.
  return lstat(path, &st) == 0;
}

HostDir* HostOpenDirectory(const char* name, int* error) {
  int dummy;
  if (error == nullptr) error = &dummy;
  *error = kHostStatOk;
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) {
    *error = kHostStatFailed;
    return nullptr;
  }
  DIR* d = opendir(path);
  if (d == nullptr) {
    *error = StatusKind(errno);
    return nullptr;
  }
  // If this allocation fails, the directory stream is closed and null is returned with the error
  // set.
  HostDir* dir = new (std::nothrow) HostDir{d};
  if (dir == nullptr) {
    closedir(d);
    *error = kHostStatFailed;
  }
  return dir;
}

const char* HostReadDirectory(HostDir* dir) {
  if (dir == nullptr) return nullptr;
  // The entries "." and ".." are passed on like the others, and a read error looks the same as the
  // end.
  struct dirent* entry = readdir(dir->Stream);
  return entry == nullptr ? nullptr : entry->d_name;
}

void HostCloseDirectory(HostDir* dir) {
  if (dir == nullptr) return;
  closedir(dir->Stream);
  delete dir;
}

int HostMakeDirectory(const char* name) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return 1;
  if (mkdir(path, 0777) == 0) return 0;
  // A name that already exists gives 1, not success; 2 tells the caller that parent directories
  // have to be made first.
  return errno == ENOENT ? 2 : 1;
}

bool HostRemoveDirectory(const char* name) {
  char path[kHostPathSize];
  // rmdir removes only an empty directory.
  return HostPathFromName(name, path, sizeof(path)) && rmdir(path) == 0;
}

bool HostRenameName(const char* oldName, const char* newName) {
  char from[kHostPathSize];
  char to[kHostPathSize];
  // rename replaces an existing file at the new name and fails across file systems.
  return HostPathFromName(oldName, from, sizeof(from)) &&
         HostPathFromName(newName, to, sizeof(to)) && rename(from, to) == 0;
}

bool HostRemoveFile(const char* name) {
  char path[kHostPathSize];
  return HostPathFromName(name, path, sizeof(path)) && unlink(path) == 0;
}

bool HostReadLink(const char* name, char* target, int32_t size) {
  char path[kHostPathSize];
  if (size <= 0 || !HostPathFromName(name, path, sizeof(path))) return false;
  ssize_t length = readlink(path, target, static_cast<size_t>(size));
  // readlink adds no terminator and cuts a long target silently, so a full buffer counts as too
  // small: size 10 takes targets of up to 9 characters.
  if (length < 0 || length >= size) return false;
  target[length] = 0;
  return true;
}

uint32_t HostAttributesFromStatus(const HostFileStatus& status) {
  // A directory without owner write gives 0x11, a file without it 0x21. Anything that is not a
  // directory is treated as a file.
  if (status.IsDirectory) return 0x10 | (status.OwnerWritable ? 0 : 0x01);
  return 0x20 | (status.OwnerWritable ? 0 : 0x01);
}

bool HostApplyAttributes(const char* name, uint32_t attributes) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return false;
  struct stat st;
  // Never change the target of a link.
  if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & 0x01)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR & ~CurrentUmask();
  // Skips a needless chmod. For example, mode 0444 without 0x01 becomes 0644 under umask 022, but
  // stays 0444 under umask 0222.
  if (mode == (st.st_mode & 07777)) return true;
  return chmod(path, mode) == 0;
}

// Follows links on both sides. Failure to change the owner or group is ignored; the result depends
// on the mode alone.
bool HostCopyPermissions(const char* from, const char* to) {
  char source[kHostPathSize], target[kHostPathSize];
  if (!HostPathFromName(from, source, sizeof(source)) || !HostPathFromName(to, target, sizeof(target))) return false;
  struct stat st;
  if (stat(source, &st) != 0) return false;
  // The owner only where we may give it; the bits as they were.
  if (chown(target, st.st_uid, st.st_gid) != 0) (void)!chown(target, static_cast<uid_t>(-1), st.st_gid);
  // Comes after chown, which can clear the setuid and setgid bits.
  return chmod(target, st.st_mode & 07777) == 0;
}

bool HostMayOverwrite(const char* name) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return false;
  // AT_EACCESS tests the effective user, the one a real write would use, where plain access tests
  // the real user.
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) return true;
  struct stat st;
  return stat(path, &st) == 0 && st.st_uid == geteuid();
}

bool HostApplyUnixMode(const char* name, uint32_t mode) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return false;
  // Builds the mask of permitted bits. Under umask 022 it is 0755, so 0777 becomes 0755; under
  // umask 002 it is 0775. Setuid, setgid and sticky lie outside 0777 and drop out.
  mode_t allowed = 0777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  allowed |= (S_IWGRP | S_IWOTH) & ~CurrentUmask();
  struct stat st;
  // chmod follows links, so a link is refused here to keep its target unchanged.
  if (lstat(path, &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return chmod(path, static_cast<mode_t>(mode) & allowed) == 0;
}

bool HostSetFileTimes(const char* name, int64_t modified, int32_t modifiedNs, int64_t accessed,
                      int32_t accessedNs) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof(path))) return false;
  struct timespec times[2];
  // utimensat wants the access time first, the reverse of this function's parameter order. With
  // flags 0 it follows links.
  times[0].tv_sec = static_cast<time_t>(accessed);
  times[0].tv_nsec = accessedNs;
  times[1].tv_sec = static_cast<time_t>(modified);
  times[1].tv_nsec = modifiedNs;
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool HostCurrentDirectory(char* buffer, int32_t size) {
  if (size <= 0) return false;
  if (getcwd(buffer, static_cast<size_t>(size)) == nullptr) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool HostFreeSpace(const char* path, int64_t* bytes) {
  char host[kHostPathSize];
  if (!HostPathFromName(path, host, sizeof(host))) return false;
  // The directory that holds the path: cut at the last separator.
  char* slash = strrchr(host, '/');
  // The path itself need not exist yet, only its directory: "a/b/c" asks about "a/b", "c" about
  // "." and "/c" about "/".
  if (slash == nullptr) {
    host[0] = '.';
    host[1] = 0;
  } else if (slash == host) {
    host[1] = 0;
  } else {
    *slash = 0;
  }
  struct statvfs vfs;
  // f_bavail counts blocks of f_frsize bytes, so 1000 blocks of 4096 give 4096000 bytes.
  if (statvfs(host, &vfs) != 0) return false;
  *bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  return true;
}

uint32_t HostProcessId() { return static_cast<uint32_t>(getpid()); }

uint64_t HostProcessClock() { return static_cast<uint64_t>(clock()); }
