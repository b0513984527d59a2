// Matching names against masks of '*' and '?', case-insensitively over ASCII
// letters, and deciding by a path mode how directory parts count.
#ifndef KEZ_BASE_WILDCARD_H
#define KEZ_BASE_WILDCARD_H

#include <cstdint>

#include "base/text.h"

enum class PathMode : uint32_t {
  NameOnly = 0,      // name parts only
  ItemOrInside = 1,  // the entry itself, a folder holding it, or same folder
  SameFolder = 2,    // directory parts must be equal
  Subtree = 4,       // the mask's folder or anything below it
};

// Whether the whole name matches the whole mask.
bool MatchWildcard(const char* mask, const char* name);
bool MatchWildcardW(const WideChar* mask, const WideChar* name);
// Names whose name part begins with the temporary-archive prefix never match
// through the name-part comparison.
bool MatchFileName(const char* mask, const char* name, PathMode mode);
bool MatchFileNameW(const WideChar* mask, const WideChar* name, PathMode mode);

// Whether the name is the mask, case included, or lies in the folder the
// mask names, '/' read as '\\' on both sides: how a mask without wildcards
// names an entry exactly.
bool IsOrLiesInExactly(const char* mask, const char* name);
bool IsOrLiesInExactlyW(const WideChar* mask, const WideChar* name);

// The folder part, separator included, of a mask whose wildcards all lie
// in its name part ("D/*.txt" gives "D/"): the part of such a mask that
// names a folder exactly. False for any other mask.
bool CopyPlainFolderOfMask(const char* mask, char* folder, int32_t size);
bool CopyPlainFolderOfMaskW(const WideChar* mask, WideChar* folder, int32_t size);

int32_t CompareNoCase(const char* a, const char* b);
int32_t CompareNoCaseW(const WideChar* a, const WideChar* b);
int32_t CompareNoCaseN(const char* a, const char* b, int32_t n);
int32_t CompareNoCaseNW(const WideChar* a, const WideChar* b, int32_t n);

#endif
