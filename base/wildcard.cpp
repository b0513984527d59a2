/*
 * Matches names against masks with * and ?, for 8-bit and wide strings through one set of
 * templates, and answers two questions about folders in masks. MatchFile uses the path mode to
 * decide how far folder parts count, then usually leaves the name parts to Match. Match walks mask
 * and name together and calls itself for the text after a star; for masks with several stars, a
 * StarSearch built for that one call remembers what has failed. No state outlives a call. Case and
 * separator style are ignored, except that the exact folder test respects case.
 */
#include "base/wildcard.h"

#include <cstring>
#include <vector>

#include "base/path.h"

namespace {

// MatchNameParts rejects names that begin like this, in upper or lower case. The length constant
// must follow the text.
const char kTempPrefix[] = "__kez_";
constexpr int32_t kTempPrefixLength = 6;

template <class C>
C Fold(C c) {
  // Both separators are one character to every comparison of masks and
  // names, so "docs/*.txt" and "docs\\*.txt" select the same entries.
  if (c == C('/')) return C('\\');
  return (c >= C('a') && c <= C('z')) ? C(c - C('a') + C('A')) : c;
}

// The whole-string and prefix comparisons fold as CompareNoCase and its wide
// twin do: the wide one looks only at the low byte of each unit.
inline char Key(char c) { return Fold(c); }
// Match goes through Fold and sees whole units, while Key drops the high byte: 0x0141 and 0x0041
// are equal here but differ there.
inline WideChar Key(WideChar c) { return Fold(WideChar(c & 0xFF)); }

template <class C>
int32_t Length(const C* s) {
  int32_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

template <class C>
const C* FindChar(const C* s, C c) {
  for (; *s != 0; s++)
    if (*s == c) return s;
  return nullptr;
}

template <class C>
bool HasWild(const C* s) {
  for (; *s != 0; s++)
    if (*s == C('*') || *s == C('?')) return true;
  return false;
}

// Case-insensitive equality of the first n characters; a shorter string
// differs unless both end together.
template <class C>
bool EqualNoCaseN(const C* a, const C* b, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    if (Key(a[i]) != Key(b[i])) return false;
    if (Key(a[i]) == 0) return true;  // a unit with a zero low byte ends the text
  }
  return true;
}

template <class C>
bool EqualNoCase(const C* a, const C* b) {
  for (;; a++, b++) {
    if (Key(*a) != Key(*b)) return false;
    if (Key(*a) == 0) return true;
  }
}

// Search state for masks with two stars or more. A general search of the
// rest of the mask that failed from some name position fails from every later
// one too, so each rest position remembers the earliest such start; with the
// next dot and the presence of wildcards looked up in tables, the whole match
// stays within mask length times name length steps.
template <class C>
class StarSearch {
 public:
  StarSearch(const C* mask, const C* name) : mask_(mask), name_(name) {
    int32_t maskLength = Length(mask), nameLength = Length(name);
    Use(&failFrom_, failFromStack_, maskLength + 1, kSmallMask, &failFromHeap_);
    Use(&wildFrom_, wildFromStack_, maskLength + 1, kSmallMask, &wildFromHeap_);
    Use(&dotFrom_, dotFromStack_, nameLength + 1, kSmallName, &dotFromHeap_);
    bool wild = false;
    // Filled from the end, so each cell answers for the text from its index onwards, terminator
    // included. For the name a.b, dotFrom_ holds 1, 1, -1, -1.
    for (int32_t i = maskLength; i >= 0; i--) {
      // One past the last name index, so no start is ruled out yet.
      failFrom_[i] = nameLength + 1;
      if (mask[i] == C('*') || mask[i] == C('?')) wild = true;
      wildFrom_[i] = wild ? 1 : 0;
    }
    int32_t dot = -1;
    for (int32_t i = nameLength; i >= 0; i--) {
      if (name[i] == C('.')) dot = i;
      dotFrom_[i] = dot;
    }
  }
  const C* FirstDot(const C* from) const {
    int32_t dot = dotFrom_[from - name_];
    return dot < 0 ? nullptr : name_ + dot;
  }
  bool HasWildFrom(const C* at) const { return wildFrom_[at - mask_] != 0; }
  int32_t& FailFrom(const C* rest) { return failFrom_[rest - mask_]; }
  int32_t NameIndex(const C* at) const { return int32_t(at - name_); }

 private:
  // Both sizes count the terminator: masks of up to 63 units and names of up to 1023 need no heap.
  static constexpr int32_t kSmallMask = 64;
  static constexpr int32_t kSmallName = 1024;
  static void Use(int32_t** table, int32_t* stack, int32_t count, int32_t stackCount, std::vector<int32_t>* heap) {
    if (count <= stackCount) {
      *table = stack;
    } else {
      heap->assign(size_t(count), 0);
      *table = heap->data();
    }
  }
  const C* mask_;
  const C* name_;
  // These point into the object's own arrays or vectors, so a copied StarSearch would still use
  // the tables of the original.
  int32_t* failFrom_;
  int32_t* wildFrom_;
  int32_t* dotFrom_;
  int32_t failFromStack_[kSmallMask];
  int32_t wildFromStack_[kSmallMask];
  int32_t dotFromStack_[kSmallName];
  std::vector<int32_t> failFromHeap_, wildFromHeap_, dotFromHeap_;
};

// A null search makes the look-ups scan the strings instead. Each nested call gets a shorter mask
// with one star fewer, so the depth is bounded by the number of stars.
template <class C>
bool Match(const C* mask, const C* name, StarSearch<C>* search) {
  for (;;) {
    C c = *mask;
    if (c == 0) return *name == 0;
    if (c == C('?')) {
      if (*name == 0) return false;
      mask++;
      name++;
      continue;
    }
    if (c == C('*')) {
      const C* rest = mask + 1;
      if (*rest == 0) return true;
      // A closing .* after a star accepts names without a dot as well.
      if (rest[0] == C('.') && rest[1] == C('*') && rest[2] == 0) return true;
      if (rest[0] == C('.')) {
        const C* dot = search != nullptr ? search->FirstDot(name) : FindChar(name, C('.'));
        // The mask *. selects readme and readme. but not a.b, whose first dot has text after it.
        if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
        if (dot != nullptr) {
          // The rest begins with a dot, so no character before the name's next dot can start a
          // match.
          name = dot;
          bool wild = search != nullptr ? search->HasWildFrom(rest) : HasWild(rest);
          const C* nextDot = dot[1] == 0 ? nullptr : (search != nullptr ? search->FirstDot(dot + 1) : FindChar(dot + 1, C('.')));
          // With no wildcard left and no further dot there is one candidate, so *.txt against
          // a.txt is settled by comparing the tails. A name such as a.b.txt goes on to the search
          // below.
          if (!wild && nextDot == nullptr) return EqualNoCase(rest + 1, dot + 1);
        }
      }
      if (search == nullptr) {
        for (; *name != 0; name++)
          if (Match(rest, name, search)) return true;
        return false;
      }
      int32_t& failFrom = search->FailFrom(rest);
      int32_t start = search->NameIndex(name);
      // Starts from failFrom onwards have already failed, so the loop stops there. When the starts
      // before it fail too, the two ranges join and failFrom drops to start. A success returns
      // through all levels and needs no record.
      for (; *name != 0 && search->NameIndex(name) < failFrom; name++)
        if (Match(rest, name, search)) return true;
      if (start < failFrom) failFrom = start;
      return false;
    }
    if (*name != 0 && Fold(c) == Fold(*name)) {
      mask++;
      name++;
      continue;
    }
    // This lets readme.* select readme: the dot is stepped over and the closing star accepts the
    // empty remainder.
    if (c == C('.') && *name == 0) {  // a mask dot matches the end of a name
      mask++;
      continue;
    }
    return false;
  }
}

template <class C>
bool Match(const C* mask, const C* name) {
  int32_t stars = 0;
  for (const C* p = mask; *p != 0; p++)
    if (*p == C('*')) stars++;
  // A single star cannot nest one search in another, so the tables would bring nothing.
  if (stars < 2) return Match(mask, name, static_cast<StarSearch<C>*>(nullptr));
  StarSearch<C> search(mask, name);
  return Match(mask, name, &search);
}

template <class C>
bool IsTempName(const C* namePart) {
  // A shorter name fails at its terminator, which equals no prefix character, so nothing beyond it
  // is read.
  for (int32_t i = 0; i < kTempPrefixLength; i++)
    if (Fold(namePart[i]) != Fold(C(kTempPrefix[i]))) return false;
  return true;
}

template <class C>
const C* NamePart(const C* path) {
  const C* part = path;
  for (const C* p = path; *p != 0; p++)
    if (*p == C('\\') || *p == C('/')) part = p + 1;
  // A drive prefix without a separator is cut off too: c:a.txt gives a.txt.
  if (part == path && path[0] != 0 && path[1] == C(':')) part = path + 2;
  return part;
}

template <class C>
bool MatchNameParts(const C* mask, const C* name) {
  const C* namePart = NamePart(name);
  // MatchFile can return true before it gets here, for instance when the mask spells out the entry
  // or a folder above it; this exclusion does not apply then.
  if (IsTempName(namePart)) return false;
  return Match(NamePart(mask), namePart);
}

// Directory parts are compared in place by length so that no name, however
// long, is copied into a fixed buffer.
template <class C>
bool MatchFile(const C* mask, const C* name, PathMode mode, bool wholeMaskAsFolder) {
  if (mode == PathMode::NameOnly) return MatchNameParts(mask, name);
  int32_t maskLength = Length(mask);
  // The mask docs takes docs itself and docs\a.txt, but not docs2, because the name must end or
  // have a separator right after the mask's length.
  if (mode != PathMode::SameFolder && EqualNoCaseN(name, mask, maskLength)) {
    int32_t nameLength = Length(name);
    // A wide mask unit with a zero low byte equals the name's terminator, so the comparison can
    // succeed on a name shorter than the mask. Without this test name[maskLength] could lie beyond
    // its end.
    if (nameLength >= maskLength) {
      C next = name[maskLength];
      if (next == 0 || next == C('\\') || next == C('/')) return true;
    }
  }
  int32_t maskDir = int32_t(NamePart(mask) - mask);
  int32_t nameDir = int32_t(NamePart(name) - name);
  if (wholeMaskAsFolder && maskLength == nameDir && EqualNoCaseN(mask, name, nameDir)) return true;
  bool sameDirs = maskDir == nameDir && EqualNoCaseN(mask, name, maskDir);
  if (mode == PathMode::ItemOrInside || mode == PathMode::SameFolder) {
    if (!sameDirs) return false;
    return MatchNameParts(mask, name);
  }
  if (mode == PathMode::Subtree) {
    bool dirWild = false;
    for (int32_t i = 0; i < maskDir; i++)
      if (mask[i] == C('*') || mask[i] == C('?')) dirWild = true;
    // Whole paths are matched here, and a star also runs across separators: d*\*.txt takes
    // docs\sub\a.txt.
    if (dirWild) return Match(mask, name);
    if (!HasWild(mask)) {
      if (!sameDirs) return false;
    } else if (maskDir != 0) {
      // The mask's folder need only be a prefix, so docs\*.txt reaches docs\sub\a.txt. Its closing
      // separator keeps docs2 out.
      if (nameDir < maskDir || !EqualNoCaseN(name, mask, maskDir)) return false;
    }
  }
  return MatchNameParts(mask, name);
}

}  // namespace

bool MatchWildcard(const char* mask, const char* name) { return Match(mask, name); }
bool MatchWildcardW(const WideChar* mask, const WideChar* name) { return Match(mask, name); }

bool MatchFileName(const char* mask, const char* name, PathMode mode) { return MatchFile(mask, name, mode, true); }
bool MatchFileNameW(const WideChar* mask, const WideChar* name, PathMode mode) {
  return MatchFile(mask, name, mode, false);
}

// Callers get exactly -1, 0 or 1, whatever size of difference the folding comparison returns.
static int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int32_t CompareNoCase(const char* a, const char* b) { return Sign(CaseFoldCompare(a, b)); }
int32_t CompareNoCaseW(const WideChar* a, const WideChar* b) { return Sign(WideCompareNoCase(a, b)); }
int32_t CompareNoCaseN(const char* a, const char* b, int32_t n) { return Sign(CaseFoldCompareN(a, b, n)); }
int32_t CompareNoCaseNW(const WideChar* a, const WideChar* b, int32_t n) {
  return Sign(WideCompareNoCaseN(a, b, n));
}

namespace {

template <class Char>
Char ArchiveSeparator(Char c) {
  return c == Char('/') ? Char('\\') : c;
}

// Here case matters and wildcards are ordinary characters. The mask docs accepts docs and
// docs/a.txt but not docs2; with a closing separator in the mask, whatever follows it is accepted.
// The test on i keeps an empty mask from reading before its start.
template <class Char>
bool IsOrLiesIn(const Char* mask, const Char* name) {
  int i = 0;
  for (; mask[i] != 0; i++) {
    if (ArchiveSeparator(mask[i]) != ArchiveSeparator(name[i])) return false;
  }
  return name[i] == 0 || ArchiveSeparator(name[i]) == Char('\\') ||
         (i > 0 && ArchiveSeparator(mask[i - 1]) == Char('\\'));
}

template <class Char>
bool CopyPlainFolder(const Char* mask, Char* folder, int32_t size) {
  const Char* namePart = NamePart(mask);
  int32_t folderLength = int32_t(namePart - mask);
  if (folderLength == 0 || !HasWild(namePart) || folderLength >= size) return false;
  // A folder part can also be a bare drive prefix, as in c:*.txt, which is refused.
  if (mask[folderLength - 1] != Char('\\') && mask[folderLength - 1] != Char('/')) return false;
  for (int32_t i = 0; i < folderLength; i++)
    if (mask[i] == Char('*') || mask[i] == Char('?')) return false;
  for (int32_t i = 0; i < folderLength; i++) folder[i] = mask[i];
  folder[folderLength] = 0;
  return true;
}

}  // namespace

bool CopyPlainFolderOfMask(const char* mask, char* folder, int32_t size) { return CopyPlainFolder(mask, folder, size); }
bool CopyPlainFolderOfMaskW(const WideChar* mask, WideChar* folder, int32_t size) {
  return CopyPlainFolder(mask, folder, size);
}

bool IsOrLiesInExactly(const char* mask, const char* name) { return IsOrLiesIn(mask, name); }
bool IsOrLiesInExactlyW(const WideChar* mask, const WideChar* name) { return IsOrLiesIn(mask, name); }
