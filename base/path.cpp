/*
 * Splits, joins and rewrites path strings in place or into fixed buffers. The paired 8-bit and
 * wide functions wrap private templates, so both widths follow the same rules. NamePart decides
 * where the directory ends, and the extension, directory and cutting routines build on it. Bounded
 * writes go through CopyBounded, which counts the terminator in the size. MakeCanonical alternates
 * DropDots and StripUnsafe until a name stops changing, and FindInProgramDir tries the directories
 * ProgramDirectory yields. The remembered first argument is the one piece of state kept between
 * calls.
 */
#include "base/path.h"

#include <cstring>

#include "base/file_system.h"
#include "platform/host.h"

namespace {

char gFirstArgument[kNameBufferSize];
// Shared result for a null wide name. Callers must not write through it, although one overload
// returns it as a non-const pointer.
const WideChar kEmptyWide[1] = {0};

template <class C>
int32_t Length(const C* s) {
  int32_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

template <class C>
bool IsSep(C c) {
  return c == C('\\') || c == C('/');
}

// Remembers the position after the latest separator, so "C:\d\f.txt" gives "f.txt" and "d\" gives
// the empty string at its end. The colon is looked at only when no separator was found: "C:f"
// gives "f".
template <class C>
C* NamePart(C* path) {
  C* part = path;
  for (C* p = path; *p != 0; p++)
    if (IsSep(*p)) part = p + 1;
  if (part == path && path[0] != 0 && path[1] == C(':')) part = path + 2;
  return part;
}

// Searching from the name part keeps a dot in a directory from counting: "a.b\c" has no extension.
// The last dot wins, so "x.tar.gz" gives ".gz".
template <class C>
C* Extension(C* name) {
  C* dot = nullptr;
  for (C* p = NamePart(name); *p != 0; p++)
    if (*p == C('.')) dot = p;
  return dot;
}

// Copies at most size - 1 units of source to destination and terminates.
template <class C>
void CopyBounded(C* destination, const C* source, int32_t length, int32_t size) {
  // The length comes from the caller, so source need not end there; CopyDir uses this to copy just
  // the front of a path. A size of zero or less writes nothing.
  if (size <= 0) return;
  if (length > size - 1) length = size - 1;
  // The two ranges may overlap when a part is copied within its own buffer, which memcpy would not
  // allow.
  std::memmove(destination, source, size_t(length) * sizeof(C));
  destination[length] = 0;
}

template <class C>
void AppendBounded(C* destination, const C* source, int32_t size) {
  int32_t length = Length(destination);
  if (length >= size - 1) return;
  CopyBounded(destination + length, source, Length(source), size - length);
}

// Without a dot, one is appended first and then looked up again, so both cases continue with the
// text after the dot. "data" with "exe" becomes "data.", the offset is 5, and the result is
// "data.exe". An extension that does not fit is cut.
template <class C>
void ReplaceExt(C* name, const C* extension, int32_t size) {
  C* dot = Extension(name);
  if (extension == nullptr) {
    if (dot != nullptr) *dot = 0;
    return;
  }
  if (dot == nullptr) {
    static const C kDot[2] = {C('.'), 0};
    AppendBounded(name, kDot, size);
    dot = Extension(name);
    if (dot == nullptr) return;  // no room for the dot
  }
  int32_t offset = int32_t(dot - name) + 1;
  if (offset >= size) return;
  CopyBounded(name + offset, extension, Length(extension), size - offset);
}

// The name part's offset is the length to copy, so the final separator or drive colon stays: "C:f"
// gives "C:". A bare name gives an empty string.
template <class C>
void CopyDir(const C* path, C* output, int32_t size) {
  const C* part = NamePart(path);
  CopyBounded(output, path, int32_t(part - path), size);
}

template <class C>
void AppendSlash(C* path, int32_t size) {
  int32_t length = Length(path);
  // An empty path stays empty because a lone separator would turn "here" into the root. The last
  // test leaves a full buffer as it is.
  if (length == 0 || path[length - 1] == C('\\') || length >= size - 1) return;
  path[length] = C('\\');
  path[length + 1] = 0;
}

template <class C>
const C* StripUnsafe(const C* name, C* output) {
  const C* p = name;
  // Everything up to the last "\..\" is dropped; a final "\.." drops all,
  // since it would name the destination's parent.
  for (const C* s = name; *s != 0; s++) {
    // The scan moves one character at a time, so the separator closing one ".." can open the next.
    // In "a\..\..\b" the start moves to offset 5, then to offset 8, leaving "b".
    if (IsSep(s[0]) && s[1] == C('.') && s[2] == C('.')) {
      if (IsSep(s[3]))
        p = s + 4;
      else if (s[3] == 0)
        p = s + 3;
    }
  }
  // Taking one prefix away can uncover another, such as a drive behind a separator, so passes
  // repeat until one removes nothing.
  for (bool moved = true; *p != 0 && moved;) {
    const C* q = p;
    if (p[0] != 0 && p[1] == C(':')) q = p + 2;
    if (q[0] == C('\\') && q[1] == C('\\')) {
      // Skips a leading server and share: "\\host\share\f" leaves "f". With fewer than two further
      // backslashes q stays put, and the loop below takes the leading separators away.
      const C* r = q + 2;
      int found = 0;
      for (; *r != 0 && found < 2; r++)
        if (*r == C('\\')) found++;
      if (found == 2) q = r;  // just past the second backslash
    }
    // Moves only past a separator, so leading dots go when a separator follows them: "..\f"
    // becomes "f", while ".profile" keeps its dot.
    for (const C* r = q; IsSep(*r) || *r == C('.'); r++)
      if (IsSep(*r)) q = r + 1;
    if (q[0] == C('.') && q[1] == C('.') && q[2] == 0) q += 2;  // a bare ".." is the parent
    moved = q != p;
    p = q;
  }
  // Works through a local copy, since output may be the name itself and the cut text may need a
  // second pass. That inner call has no output, so it goes no deeper.
  if (output != nullptr) {
    C copy[kNameBufferSize];
    int32_t length = Length(p);
    CopyBounded(copy, p, length, kNameBufferSize);
    // Cutting can leave a final "\.." behind; the cut copy is stripped again.
    const C* safe = length > kMaxNameLength ? StripUnsafe(copy, static_cast<C*>(nullptr)) : copy;
    CopyBounded(output, safe, Length(safe), kNameBufferSize);
  }
  return p;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool HasWild(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

}  // namespace

const char* NamePartOf(const char* path) { return NamePart(path); }
char* NamePartOf(char* path) { return NamePart(path); }
const WideChar* NamePartOfW(const WideChar* path) { return NamePart(path); }
WideChar* NamePartOfW(WideChar* path) { return NamePart(path); }

char* LastCharOf(char* s) {
  size_t n = std::strlen(s);
  return n == 0 ? s : s + n - 1;
}
const char* LastCharOf(const char* s) { return LastCharOf(const_cast<char*>(s)); }

const char* ExtensionOf(const char* name) { return Extension(name); }
char* ExtensionOf(char* name) { return Extension(name); }
const WideChar* ExtensionOfW(const WideChar* name) { return name == nullptr ? kEmptyWide : Extension(name); }
WideChar* ExtensionOfW(WideChar* name) {
  return name == nullptr ? const_cast<WideChar*>(kEmptyWide) : Extension(name);
}

bool HasExtension(const char* name, const char* extension) {
  const char* dot = ExtensionOf(name);
  return dot != nullptr && CaseFoldCompare(dot + 1, extension) == 0;
}

void ReplaceExtension(char* name, const char* extension, int32_t size) { ReplaceExt(name, extension, size); }

void ReplaceExtensionW(WideChar* name, const WideChar* extension, int32_t size) {
  if (name == nullptr || name[0] == 0) return;
  ReplaceExt(name, extension, size);
}

void MakeExeName(char* name, int32_t size) { ReplaceExtension(name, "exe", size); }

void MakeExeNameW(WideChar* name, int32_t size) { ReplaceExtensionW(name, u"exe", size); }

void CopyDirPart(const char* path, char* output, int32_t size) { CopyDir(path, output, size); }
void CopyDirPartW(const WideChar* path, WideChar* output, int32_t size) { CopyDir(path, output, size); }

// Drops the separator too, except where it belongs to a root. "a\b" has its name at 2 and becomes
// "a"; "C:\f" has it at 3 and keeps "C:\"; "\f" has it at 1 and keeps "\".
void CutNamePart(char* path) {
  int32_t p = int32_t(NamePartOf(path) - path);
  if (p >= 2 && !(path[1] == ':' && p < 4)) p--;
  path[p] = 0;
}

void AppendBackslash(char* path, int32_t size) { AppendSlash(path, size); }
void AppendBackslashW(WideChar* path, int32_t size) { AppendSlash(path, size); }

namespace {

template <class C>
void ToBackslashes(C* name) {
  for (; *name != 0; name++)
    if (*name == C('/')) *name = C('\\');
}

}  // namespace

void UseArchiveSeparators(char* name) { ToBackslashes(name); }
void UseArchiveSeparatorsW(WideChar* name) { ToBackslashes(name); }

namespace {

// Component by component; out never passes in, so the path is rewritten in
// place. A ".." takes the component before it away unless there is none or
// it is a ".." itself; at a root there is nothing above to go to.
template <class C>
void DropDots(C* path) {
  C* out = path;
  const C* in = path;
  // The drive is stepped over in both pointers, so a ".." can never take it away.
  if (IsAsciiLetter(path[0]) && path[1] == C(':')) {
    out += 2;
    in += 2;
  }
  const bool rooted = IsSep(*in);
  if (rooted) *out++ = *in;
  while (IsSep(*in)) in++;
  // Nothing before base is removed; it lies after the drive and root separator.
  C* const base = out;
  while (*in != 0) {
    const C* end = in;
    while (*end != 0 && !IsSep(*end)) end++;
    const size_t length = size_t(end - in);
    const bool dot = length == 1 && in[0] == C('.');
    const bool dotDot = length == 2 && in[0] == C('.') && in[1] == C('.');
    bool keep = !dot;
    if (dotDot) {
      // The last component written, without the separator after it.
      C* last = out;
      if (last > base) last--;
      while (last > base && !IsSep(last[-1])) last--;
      // The length test comes first so that last[2] is read only when it was written or equals
      // out. In "../../x" the second ".." finds the first one here and stays.
      const bool lastIsDotDot = out - last >= 2 && last[0] == C('.') && last[1] == C('.') &&
                                (last + 2 == out || IsSep(last[2]));
      if (out > base && !lastIsDotDot) {
        out = last;
        keep = false;
      } else if (rooted) {
        keep = false;
      }
    }
    // Writes at most one separator after a component, and the skip below drops repeated ones.
    // Since out never passes in, unread input is not overwritten.
    if (keep) {
      while (in < end) *out++ = *in++;
      if (*end != 0) *out++ = *end;
    }
    in = end;
    while (IsSep(*in)) in++;
  }
  // A root's own separator lies before base and therefore survives.
  if (out > base && IsSep(out[-1])) out--;
  *out = 0;
}

template <class C>
void MakeCanonical(const C* name, C* output) {
  C work[kNameBufferSize];
  CopyBounded(work, name, Length(name), kNameBufferSize);
  // Taking a root or a drive away can bare a "." ("\C:." leaves "."), so
  // both steps run again until the name keeps its form; a pass that changes
  // it makes it shorter, so this ends.
  for (;;) {
    DropDots(work);
    StripUnsafe(static_cast<const C*>(work), output);
    // The loop stops at the first difference or at work's terminator, so equality at i means the
    // whole strings match.
    int32_t i = 0;
    while (work[i] != 0 && work[i] == output[i]) i++;
    if (work[i] == output[i]) return;
    CopyBounded(work, output, Length(output), kNameBufferSize);
  }
}

}  // namespace

void DropDotComponents(char* path) { DropDots(path); }
void DropDotComponentsW(WideChar* path) { DropDots(path); }

void MakeCanonicalName(const char* name, char* output) { MakeCanonical(name, output); }
void MakeCanonicalNameW(const WideChar* name, WideChar* output) { MakeCanonical(name, output); }

WideChar* WideNameOrConverted(const char* name, const WideChar* wideName, WideChar* output, int32_t size) {
  if (size <= 0) return output;
  if (wideName != nullptr && wideName[0] != 0) {
    // Skipped when the wide name already sits in output, so a longer text there is not cut to
    // size.
    if (wideName != output) CopyBounded(output, wideName, Length(wideName), size);
  } else {
    NarrowToWide(name, output, size);
    // NarrowToWide writes no terminator when the text fills the buffer, so the last unit is forced
    // to zero.
    output[size - 1] = 0;
  }
  return output;
}

bool IsSeparator(int c) { return c == '\\' || c == '/'; }
bool IsDriveColon(int c) { return c == ':'; }

bool HasDriveSpec(const char* name) { return IsAsciiLetter(name[0]) && name[1] == ':'; }

int DriveNumberOf(const char* name) {
  if (!HasDriveSpec(name)) return -1;
  return UpperChar(name[0]) - 'A';
}

bool HasWildcards(const char* name, const WideChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) {
    for (const WideChar* p = wideName; *p != 0; p++)
      if (*p == u'*' || *p == u'?') return true;
    return false;
  }
  return name != nullptr && HasWild(name);
}

// True for a wildcard in the directory part, a leading "\\" or a drive followed by a separator.
// "d*\f" qualifies, while "d\*.c" and "C:f" do not.
bool MaskHasPath(const char* mask) {
  const char* part = NamePartOf(mask);
  for (const char* p = mask; p < part; p++)
    if (*p == '*' || *p == '?') return true;
  if (mask[0] == '\\' && mask[1] == '\\') return true;
  return HasDriveSpec(mask) && IsSeparator(mask[2]);
}

bool IsAcceptableName(const char* name) {
  if (name[0] == 0) return false;
  // A colon is accepted only among the first two characters, where a drive has it.
  if (std::strlen(name) > 2 && std::strchr(name + 2, ':') != nullptr) return false;
  return std::strpbrk(name, "?*<>|") == nullptr;
}

const char* StripUnsafePath(const char* name, char* output) { return StripUnsafe(name, output); }
const WideChar* StripUnsafePathW(const WideChar* name, WideChar* output) { return StripUnsafe(name, output); }

void SanitizeName(char* name) {
  for (int32_t i = 0; name[i] != 0; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // The loop ends at the terminator, so strchr never gets a zero, which it would find in any
    // set. The unsigned copy makes the 0x80 test work where char is signed.
    if (std::strchr("?*<>|\"", c) != nullptr || c < 0x20 || c >= 0x80 || c == '=' || (c == ':' && i >= 2))
      name[i] = '_';
  }
}

// Reads the number after the last ';', past blanks and a sign: "f;-3" gives -3. The wide name
// supplies the number only when the 8-bit one gave 0, but with cut both lose their suffix.
int32_t SplitVersionSuffix(char* name, WideChar* wideName, bool cut) {
  int32_t version = 0;
  if (name != nullptr) {
    char* semicolon = std::strrchr(name, ';');
    if (semicolon != nullptr) {
      const char* p = semicolon + 1;
      while (*p == ' ' || *p == '\t') p++;
      bool negative = false;
      if (*p == '+' || *p == '-') negative = *p++ == '-';
      // Unsigned arithmetic lets an overlong number wrap instead of overflowing a signed type.
      uint32_t value = 0;
      for (; *p >= '0' && *p <= '9'; p++) value = value * 10u + uint32_t(*p - '0');
      version = int32_t(negative ? 0u - value : value);
      if (cut) *semicolon = 0;
    }
  }
  if (wideName != nullptr) {
    WideChar* semicolon = WideFindLastChar(wideName, u';');
    if (semicolon != nullptr) {
      if (version == 0) version = int32_t(WideToInt(semicolon + 1));
      if (cut) *semicolon = 0;
    }
  }
  return version;
}

bool ProgramDirectory(char* buffer, int index) {
  if (index == -1) {
    CopyText(gFirstArgument, buffer, kNameBufferSize);
    return false;
  }
  // The running binary's own path in both modes; without it there is no
  // program directory (the current directory never stands in for it).
  if (index != 0 || !HostProgramPath(buffer, size_t(kNameBufferSize))) return false;
  CutNamePart(buffer);
  return true;
}

// Index 1 makes ProgramDirectory return false, which ends the loop. The buffer then still holds
// the last candidate tried, so its content means a hit only when the result is true.
bool FindInProgramDir(const char* fileName, char* buffer) {
  for (int index = 0; ProgramDirectory(buffer, index); index++) {
    AppendBackslash(buffer);
    AppendText(buffer, fileName, kNameBufferSize);
    if (NameOrMaskExists(buffer)) return true;
  }
  return false;
}
