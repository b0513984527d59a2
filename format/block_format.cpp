/*
 * Maps a stored host number to display text; unsigned input lets one bound check cover everything.
 */
#include "format/block_format.h"

const char* HostSystemName(unsigned host) {
  static const char* const kNames[kHostSystemCount] = {"DOS",  "OS/2", "Win95/NT", "Unix",
                                                       "MacOS", "BeOS", "WinCE"};
  return host < unsigned(kHostSystemCount) ? kNames[host] : "unknown";
}
