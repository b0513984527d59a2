#include "base/wildcard.h"

#include <cstring>
#include <vector>

#include "base/path.h"

namespace {

const char kTempPrefix[] = "__kez_";
constexpr int32_t kTempPrefixLength = 6;

template <class C>
C Fold(C c) {
  return (c >= C('a') && c <= C('z')) ? C(c - C('a') + C('A')) : c;
}

// The whole-string and prefix comparisons fold as CompareNoCase and its wide
// twin do: the wide one looks only at the low byte of each unit.
inline char Key(char c) { return Fold(c); }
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

// Pairs (mask position, name position) already found not to match, so that
// a mask with many stars cannot make the search exponential.
class FailureMemo {
 public:
  FailureMemo(int32_t maskLength, int32_t nameLength) : width_(int64_t(nameLength) + 1) {
    int64_t bits = (int64_t(maskLength) + 1) * width_;
    size_t bytes = size_t((bits + 7) / 8);
    if (bytes <= sizeof stack_) {
      bits_ = stack_;
    } else {
      heap_.assign(bytes, 0);
      bits_ = heap_.data();
    }
    std::memset(bits_, 0, bytes);
  }
  bool Seen(int32_t m, int32_t n) const {
    int64_t i = m * width_ + n;
    return (bits_[i >> 3] >> (i & 7)) & 1;
  }
  void Mark(int32_t m, int32_t n) {
    int64_t i = m * width_ + n;
    bits_[i >> 3] = uint8_t(bits_[i >> 3] | (1u << (i & 7)));
  }

 private:
  int64_t width_;
  uint8_t stack_[1024];
  std::vector<uint8_t> heap_;
  uint8_t* bits_;
};

template <class C>
bool Match(const C* mask, const C* name, const C* maskStart, const C* nameStart, FailureMemo* memo) {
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
      if (rest[0] == C('.') && rest[1] == C('*') && rest[2] == 0) return true;
      if (rest[0] == C('.')) {
        const C* dot = FindChar(name, C('.'));
        if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
        if (dot != nullptr) {
          name = dot;
          if (!HasWild(rest) && FindChar(dot + 1, C('.')) == nullptr) return EqualNoCase(rest + 1, dot + 1);
        }
      }
      int32_t restIndex = int32_t(rest - maskStart);
      for (; *name != 0; name++) {
        int32_t nameIndex = int32_t(name - nameStart);
        if (memo != nullptr && memo->Seen(restIndex, nameIndex)) continue;
        if (Match(rest, name, maskStart, nameStart, memo)) return true;
        if (memo != nullptr) memo->Mark(restIndex, nameIndex);
      }
      return false;
    }
    if (*name != 0 && Fold(c) == Fold(*name)) {
      mask++;
      name++;
      continue;
    }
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
  if (stars < 2) return Match(mask, name, mask, name, static_cast<FailureMemo*>(nullptr));
  FailureMemo memo(Length(mask), Length(name));
  return Match(mask, name, mask, name, &memo);
}

template <class C>
bool IsTempName(const C* namePart) {
  for (int32_t i = 0; i < kTempPrefixLength; i++)
    if (Fold(namePart[i]) != Fold(C(kTempPrefix[i]))) return false;
  return true;
}

template <class C>
const C* NamePart(const C* path) {
  const C* part = path;
  for (const C* p = path; *p != 0; p++)
    if (*p == C('\\') || *p == C('/')) part = p + 1;
  if (part == path && path[0] != 0 && path[1] == C(':')) part = path + 2;
  return part;
}

template <class C>
bool MatchNameParts(const C* mask, const C* name) {
  const C* namePart = NamePart(name);
  if (IsTempName(namePart)) return false;
  return Match(NamePart(mask), namePart);
}

// Directory parts are compared in place by length so that no name, however
// long, is copied into a fixed buffer.
template <class C>
bool MatchFile(const C* mask, const C* name, PathMode mode, bool wholeMaskAsFolder) {
  if (mode == PathMode::NameOnly) return MatchNameParts(mask, name);
  int32_t maskLength = Length(mask);
  if (mode != PathMode::SameFolder && EqualNoCaseN(name, mask, maskLength)) {
    int32_t nameLength = Length(name);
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
    if (dirWild) return Match(mask, name);
    if (!HasWild(mask)) {
      if (!sameDirs) return false;
    } else if (maskDir != 0) {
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

static int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int32_t CompareNoCase(const char* a, const char* b) { return Sign(CaseFoldCompare(a, b)); }
int32_t CompareNoCaseW(const WideChar* a, const WideChar* b) { return Sign(WideCompareNoCase(a, b)); }
int32_t CompareNoCaseN(const char* a, const char* b, int32_t n) { return Sign(CaseFoldCompareN(a, b, n)); }
int32_t CompareNoCaseNW(const WideChar* a, const WideChar* b, int32_t n) {
  return Sign(WideCompareNoCaseN(a, b, n));
}
