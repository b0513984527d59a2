/*
 * Reads and sets a file's user attributes through the l*xattr calls, which act on a link itself.
 * Reading sizes and fetches the name list, then does the same for each value; the prefix is cut
 * off on reading and put back on writing.
 */
#include "platform/xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace {

constexpr char kUserPrefix[] = "user.";
constexpr size_t kUserPrefixLength = sizeof(kUserPrefix) - 1;

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

bool HostReadAttributes(const char* name, std::vector<HostAttribute>* out) {
  out->clear();
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof path)) return false;
  ssize_t size = llistxattr(path, nullptr, 0);
  if (size < 0) return Unsupported(errno);
  // The extra byte keeps the buffer non-empty, since a size of 0 would make the second call only
  // report the length again.
  std::vector<char> names(static_cast<size_t>(size) + 1);
  size = llistxattr(path, names.data(), names.size());
  if (size < 0) return Unsupported(errno);
  for (ssize_t at = 0; at < size;) {
    const char* attr = names.data() + at;
    size_t length = strnlen(attr, static_cast<size_t>(size - at));
    // Names lie end to end, each closed by a zero byte: after "user.a" at 0 the next starts at 7.
    at += static_cast<ssize_t>(length) + 1;
    if (std::strncmp(attr, kUserPrefix, kUserPrefixLength) != 0 || length <= kUserPrefixLength) continue;
    std::string full(attr, length);
    ssize_t valueSize = lgetxattr(path, full.c_str(), nullptr, 0);
    if (valueSize < 0) return false;
    HostAttribute entry;
    entry.Name = full.substr(kUserPrefixLength);
    entry.Value.resize(static_cast<size_t>(valueSize));
    if (valueSize > 0) {
      valueSize = lgetxattr(path, full.c_str(), entry.Value.data(), entry.Value.size());
      if (valueSize < 0) return false;
      // The value may have shrunk since it was sized; one that grew fails the call above with
      // ERANGE.
      entry.Value.resize(static_cast<size_t>(valueSize));
    }
    out->push_back(std::move(entry));
  }
  return true;
}

int HostWriteAttribute(const char* name, const std::string& attribute, const uint8_t* value, size_t size) {
  char path[kHostPathSize];
  if (!HostPathFromName(name, path, sizeof path)) return kHostXattrFailed;
  std::string full = kUserPrefix + attribute;
  // Flags of 0 create the attribute or replace an existing one.
  if (lsetxattr(path, full.c_str(), size ? value : reinterpret_cast<const uint8_t*>(""), size, 0) == 0)
    return kHostXattrDone;
  return Unsupported(errno) ? kHostXattrUnsupported : kHostXattrFailed;
}
