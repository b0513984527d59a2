/*
 * Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

bool HostRandomBytes(void* buffer, size_t length) {
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t got = getrandom(p, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}
