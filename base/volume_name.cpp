/*
 * Works out the names that the pieces of a split archive take (the next one, the first one, and
 * whether a name belongs to a set) and builds archive names from the clock. Stepping knows two
 * schemes: a number inside the name, or an extension that runs from .kez to .k00 and onwards. The
 * dated path rewrites its format, expands it through FormatDateText and, while a counter is in
 * use, repeats with the next value until the name is free or the counter reaches its cap. That
 * path keeps its counter and base name in file-level variables, so simultaneous calls would
 * disturb each other.
 */
#include "base/volume_name.h"

#include <cstring>

#include "base/dir_scanner.h"
#include "base/file_system.h"

namespace {

constexpr int32_t kFormatSize = 128;
// Formats are cut to 79 characters, so the 128-byte buffer keeps 48 spare bytes for the U
// characters that RewriteFormat inserts.
constexpr int32_t kMaxFormatLength = 79;
constexpr int32_t kDatedTextSize = 512;
constexpr uint32_t kMaxCounter = 99999;  // the counter's text has room for five digits
const char kDefaultFormat[] = "yyyymmddhhmmss";
const char kLetters[] = "YMDHISWAEU";
constexpr int kLetterCount = 10;

// State of the dated names, kept for the whole run.
uint32_t gCounter = 0;
// The name as it was passed in. It is restored before each retry and on failure, so one date text
// is never added on top of another.
char gBaseName[kNameBufferSize];

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int32_t Length(const char* s) { return int32_t(std::strlen(s)); }

// Inserts one character at index, when the buffer has room.
bool InsertChar(char* s, int32_t index, char c, int32_t size) {
  int32_t length = Length(s);
  if (length + 1 >= size) return false;
  // The extra byte moves the terminator along with the tail.
  std::memmove(s + index + 1, s + index, size_t(length - index) + 1);
  s[index] = c;
  return true;
}

// Rewrites a dated-name format before it is expanded: minutes after the first H, widened counter
// runs, N for a unique name. Returns whether a counter is in use.
bool RewriteFormat(char* f) {
  bool counterInUse = false;
  bool seenHour = false;
  int minutes = 0;
  for (int32_t i = 0; f[i] != 0;) {
    char c = UpperChar(f[i]);
    if (c == 'H') seenHour = true;
    // Only two M after an hour become minutes: yyyymmddhhmmss turns into yyyymmddhhIIss, and the
    // earlier mm stays the month.
    if (c == 'M' && seenHour && minutes < 2) {
      f[i] = 'I';
      minutes++;
    } else if (c == 'U') {
      int32_t run = 0;
      while (UpperChar(f[i + run]) == 'U') run++;
      // FormatDateText prints only the last digits when a value has too few letters. With the
      // counter at 12 a single U would print 2, so the run is widened to UU first.
      int32_t digits = DecimalDigitCount(gCounter);
      while (run < digits && InsertChar(f, i, 'U', kFormatSize)) run++;
      counterInUse = true;
      i += run;
      continue;
    } else if (c == 'N') {
      // The N is overwritten in the caller's buffer, so the next pass sees a U and does not set
      // the counter back to 1.
      f[i] = 'U';
      gCounter = 1;
      counterInUse = true;
      continue;  // the new U is looked at as a run
    }
    i++;
  }
  return counterInUse;
}

}  // namespace

char* VolumeDigitsOf(char* name) {
  int32_t last = Length(name) - 1;
  while (last >= 0 && !IsDigit(name[last])) last--;
  if (last < 0) return name;
  int32_t first = last;
  while (first > 0 && IsDigit(name[first - 1])) first--;
  // Looks left of the last digit run for an earlier one. A dot in between settles for the last
  // run; otherwise the earlier run wins if the name part has a dot before it. In
  // set.part01of10.kez the result is the 1 of 01, in a1b2.kez it is the 2.
  for (int32_t i = first - 1; i > 0; i--) {
    if (name[i] == '.') return name + last;
    if (IsDigit(name[i])) {
      const char* namePart = NamePartOf(name);
      for (const char* p = namePart; p < name + i; p++)
        if (*p == '.') return name + i;
      return name + last;
    }
  }
  return name + last;
}

void StepVolumeName(char* name, bool oldScheme, int32_t size) {
  char* ext = ExtensionOf(name);
  if (ext == nullptr) {
    AppendText(name, ".kez", size);
  } else if (ext[1] == 0 || CaseFoldCompare(ext + 1, "exe") == 0 || CaseFoldCompare(ext + 1, "sfx") == 0) {
    ReplaceExtension(name, "kez", size);
  }
  if (!oldScheme) {
    // Adds one with a carry running left: part09 becomes part10. When the carry passes the leading
    // digit, a 1 goes in before the zeros, so part99 becomes part100.
    int32_t i = int32_t(VolumeDigitsOf(name) - name);
    for (;;) {
      if (i < 0 || !IsDigit(name[i])) {
        InsertChar(name, i + 1, '1', size);
        return;
      }
      if (name[i] < '9') {
        name[i]++;
        return;
      }
      name[i] = '0';
      i--;
    }
  }
  // Looked up again, because the steps at the top may have added or replaced the extension.
  ext = ExtensionOf(name);
  if (ext == nullptr || ext[1] == 0) return;  // no room was left for the extension
  int32_t dot = int32_t(ext - name);
  // The first step of the old scheme keeps the extension's first letter, so .kez gives .k00. The
  // room test includes the terminator at ext[4].
  if (!(IsDigit(ext[2]) && IsDigit(ext[3]))) {
    if (dot + 4 >= size) return;
    ext[2] = '0';
    ext[3] = '0';
    ext[4] = 0;
    return;
  }
  // Carries through both digits into the letter: .k09 gives .k10, and .k99 gives .l00.
  for (int i = 3; i >= 1; i--) {
    if (i == 1) {
      ext[1] = ext[1] == '9' ? 'A' : char(ext[1] + 1);
      return;
    }
    if (ext[i] < '9') {
      ext[i]++;
      return;
    }
    ext[i] = '0';
  }
}

bool NextVolumeName(char* name, bool oldScheme, std::string* wanted) {
  // Twice the usual size, so a name too long for the caller is still built whole and can be
  // reported through wanted.
  char next[2 * kNameBufferSize];
  CopyText(next, name, sizeof(next));
  StepVolumeName(next, oldScheme, sizeof(next));
  if (std::strlen(next) < static_cast<size_t>(kNameBufferSize) && std::strcmp(next, name) != 0) {
    CopyText(name, next, kNameBufferSize);
    return true;
  }
  if (wanted != nullptr) *wanted = next;
  return false;
}

bool IsVolumeNameOf(const char* archiveName, const char* name, bool oldScheme) {
  const char* archivePart = NamePartOf(archiveName);
  const char* part = NamePartOf(name);
  if (std::strcmp(archivePart, part) == 0) return true;
  const char* ext = ExtensionOf(archivePart);
  bool known = ext != nullptr && (CaseFoldCompare(ext + 1, "kez") == 0 || CaseFoldCompare(ext + 1, "exe") == 0 ||
                                  CaseFoldCompare(ext + 1, "sfx") == 0);
  // The numbered scheme keeps a known extension's stem, the old one every stem.
  size_t stem = (ext != nullptr && (known || oldScheme)) ? size_t(ext - archivePart) : std::strlen(archivePart);
  // Equal stems also prove that part has at least stem characters, so rest cannot point past its
  // terminator. Stems are compared with case, extensions without.
  if (std::strncmp(archivePart, part, stem) != 0) return false;
  const char* rest = part + stem;
  if (oldScheme) {
    // One character and two digits: .k00 ... .k99, .l00, ...
    return rest[0] == '.' && rest[1] != 0 && IsDigit(rest[2]) && IsDigit(rest[3]) && rest[4] == 0;
  }
  if (std::strncmp(rest, ".part", 5) != 0 || !IsDigit(rest[5])) return false;
  rest += 5;
  while (IsDigit(*rest)) rest++;
  // For the archive set.exe both set.part12.kez and set.part12.exe pass.
  return CaseFoldCompare(rest, ".kez") == 0 || (known && CaseFoldCompare(rest, ext) == 0);
}

char* LocateFirstVolume(const char* name, char* output, bool numbered, FirstVolumeProbe isFirstVolume) {
  if (output != name) CopyText(output, name, kNameBufferSize);
  int32_t position = 0;
  if (numbered) {
    int32_t i = int32_t(VolumeDigitsOf(output) - output);
    if (i > 0 && IsDigit(output[i])) {
      // Sets the number to one and keeps its width: part012 becomes part001. The index ends just
      // before the run, hence the i + 1 for its first digit.
      output[i--] = '1';
      while (i > 0 && IsDigit(output[i])) output[i--] = '0';
      position = (i == 0 && IsDigit(output[0])) ? 0 : i + 1;
    }
  } else {
    ReplaceExtension(output, "kez");
    const char* dot = ExtensionOf(output);
    position = dot != nullptr ? int32_t(dot - output) : Length(output);
  }
  // Without a probe there is no search, and the built name is returned even if no such file
  // exists.
  if (NameExists(output) || isFirstVolume == nullptr) return output + position;

  char mask[kNameBufferSize];
  CopyText(mask, output, kNameBufferSize);
  ReplaceExtension(mask, "*");
  MaskSearch search;
  search.SetPattern(mask);
  FileEntryInfo entry;
  while (search.NextMatch(&entry)) {
    // The mask leaves the extension open, so it can also hit folders and files that are not a
    // first volume; these are passed over.
    if (!entry.IsDirectory && isFirstVolume(entry.Name)) {
      CopyText(output, entry.Name, kNameBufferSize);
      break;
    }
  }
  return output + position;
}

uint32_t WeekOfYear(const DateTime& time) {
  // Weekday counts from Sunday as 0, so this gives 0 for Monday and 6 for Sunday.
  int32_t fromMonday = int32_t((time.Weekday + 6) % 7);
  int32_t monday = int32_t(time.YearDay) - fromMonday;
  if (monday < 0) {
    // A week begun in the old year is week 1 if its Thursday falls in this year, that is, if its
    // Monday lies at most 3 days before day 0. Otherwise it is numbered within last year: a Friday
    // 1 January after a leap year gives -4 + 366 = 362, and 51 + 1 + 1 = 53.
    if (monday >= -3)
      monday = 0;
    else
      monday += IsLeapYear(time.Year - 1) ? 366 : 365;
  }
  return uint32_t(monday / 7 + 1 + (monday % 7 > 3 ? 1 : 0));
}

void FormatDateText(const char* format, const DateTime& time, uint32_t counter, char* output, int32_t size) {
  char values[kLetterCount][16];
  FormatText(values[0], 16, "%04u", time.Year);
  FormatText(values[1], 16, "%02u", time.Month);
  FormatText(values[2], 16, "%02u", time.Day);
  FormatText(values[3], 16, "%02u", time.Hour);
  FormatText(values[4], 16, "%02u", time.Minute);
  FormatText(values[5], 16, "%02u", time.Second);
  FormatText(values[6], 16, "%02u", WeekOfYear(time));
  FormatText(values[7], 16, "%u", (time.Weekday + 6) % 7 + 1);
  FormatText(values[8], 16, "%03u", time.YearDay + 1);
  FormatText(values[9], 16, "%05u", counter);

  // Letters are counted over the whole format first, so that each value lines up with its last
  // letters. For 2024, YY gives j = 4 - 2 = 2 and then 3, which prints 24. Surplus letters make j
  // negative and are copied as they stand.
  int32_t counts[kLetterCount] = {};
  for (const char* p = format; *p != 0; p++) {
    const char* letter = std::strchr(kLetters, UpperChar(*p));
    if (*p != 0 && letter != nullptr && *letter != 0) counts[letter - kLetters]++;
  }
  int32_t length = 0;
  auto put = [&](char c) {
    if (length < size - 1) output[length++] = c;
  };
  for (const char* p = format; *p != 0; p++) {
    char upper = UpperChar(*p);
    const char* letter = std::strchr(kLetters, upper);
    if (letter == nullptr || *letter == 0) {
      put(*p);
      continue;
    }
    int index = int(letter - kLetters);
    int32_t j = Length(values[index]) - counts[index];
    counts[index]--;
    if (upper == 'M' && UpperChar(p[1]) == 'M' && UpperChar(p[2]) == 'M') {
      for (const char* m = MonthAbbreviation(int(time.Month) - 1); *m != 0; m++) put(*m);
      p += 2;
    } else if (j < 0) {
      put(*p);
    } else {
      put(values[index][j]);
    }
  }
  if (size > 0) output[length] = 0;
}

bool MakeDatedArchiveName(char* name, const char* format, bool dateFirst, int32_t size, std::string* wanted) {
  CopyText(gBaseName, name, kNameBufferSize);
  if (format[0] == '+') {
    dateFirst = true;
    format++;
  }
  if (format[0] == 0) format = kDefaultFormat;
  char f[kFormatSize];
  CopyText(f, format, kMaxFormatLength + 1);
  for (;;) {
    // Repeated on every pass, because a counter that has grown from 9 to 10 needs a wider run.
    bool counterInUse = RewriteFormat(f);
    DateTime now;
    now.SetNow();

    char base[kNameBufferSize];
    CopyText(base, name, kNameBufferSize);
    char keptExtension[kNameBufferSize] = "";
    char* ext = ExtensionOf(base);
    // The extension comes off so that the date can go before it: docs\a.kez gives
    // docs\a20240131.kez, or docs\20240131a.kez with the date first.
    if (ext != nullptr) {
      CopyText(keptExtension, ext, kNameBufferSize);
      *ext = 0;
    } else if (NamePartOf(base)[0] == 0) {
      CopyText(keptExtension, ".kez", kNameBufferSize);
    }

    char dateText[kDatedTextSize];
    FormatDateText(f, now, gCounter, dateText, kDatedTextSize);

    char result[2 * kNameBufferSize];
    if (dateFirst) {
      CopyDirPart(base, result);
      int32_t dirLength = Length(result);
      if (dirLength > 0 && result[dirLength - 1] != '\\') AppendText(result, "\\", sizeof(result));
      AppendText(result, dateText, sizeof(result));
      AppendText(result, NamePartOf(base), sizeof(result));
    } else {
      CopyText(result, base, sizeof(result));
      AppendText(result, dateText, sizeof(result));
    }
    AppendText(result, keptExtension, sizeof(result));
    if (Length(result) >= size) {
      CopyText(name, gBaseName, size);
      if (wanted != nullptr) *wanted = result;
      return false;
    }
    CopyText(name, result, size);

    // Without a counter the name is accepted whether or not it exists.
    if (!counterInUse || gCounter >= kMaxCounter || !NameExists(name)) return true;
    gCounter++;
    CopyText(name, gBaseName, size);
  }
}
