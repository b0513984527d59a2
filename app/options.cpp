// The switch parser.
#include "app/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/console.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/list_file.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/text.h"

namespace {

// Turns the text after a switch's dash into fields of the options record. ApplySwitch chooses a
// case by the first letter and hands the larger groups to helpers; configuration file, environment
// and arguments all lead there, so a later switch works on what earlier ones left. Counts and
// sizes are read by routines that saturate, and text values go through SetField, which refuses
// what does not fit. Some groups end the run on an unknown second letter, while others ignore it
// in silence.
constexpr int kMaxMaskLength = 1023;
const char kDefaultStoreList[] = "ace;arj;bz2;cab;gz;jpeg;jpg;lha;lzh;mp3;kez;zip;taz;tgz;z";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at the start of the text; saturates instead of wrapping so
// that a huge number never turns into a small valid one.
int64_t LeadingDecimal(const char* text, const char** end = nullptr) {
  int64_t value = 0;
  while (IsDigit(*text)) {
    int digit = *text - '0';
    // The test comes before the multiplication, so nothing overflows. After 922337203685477580 a
    // digit 7 still gives exactly INT64_MAX, while a digit 8 saturates; once there, further digits
    // leave the value unchanged.
    value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    text++;
  }
  // Points at the first character that is not a digit, or at the start of the text if there was
  // none, in which case the value is 0.
  if (end != nullptr) *end = text;
  return value;
}

// Limits the value only after all digits are read, so *end lies past the whole number even when
// the result is INT32_MAX.
int32_t LeadingDecimal32(const char* text, const char** end = nullptr) {
  int64_t value = LeadingDecimal(text, end);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

// Expects a value of zero or more and a factor above zero. Dividing the limit first avoids the
// overflow: 9000000000 times 1073741824 exceeds it and yields INT64_MAX.
int64_t SaturatingMultiply(int64_t value, int64_t factor) {
  return value > INT64_MAX / factor ? INT64_MAX : value * factor;
}

bool SameText(const char* a, const char* b) { return CaseFoldCompare(a, b) == 0; }
bool StartsWith(const char* text, const char* prefix) {
  return CaseFoldCompareN(text, prefix, static_cast<int32_t>(strlen(prefix))) == 0;
}

// Pairs of the number typed before "f" and the volume size in bytes.
const int64_t kFloppySizes[][2] = {
    {360, 362496}, {720, 730112}, {1200, 1213952}, {1440, 1457664}, {2880, 2915328},
};

}  // namespace

// Only '-' introduces a switch on this host; '/' begins a path.
bool CommandLine::IsSwitchChar(char c) { return c == '-'; }

// Fixed fields take a value only whole: a cut name or password would
// silently mean something else.
void CommandLine::RequireFits(const char* value, int32_t size, const char* what) {
  // The size includes the terminating zero, so a field of 16 holds at most 15 characters.
  if (std::strlen(value) >= static_cast<size_t>(size)) {
    ConsolePrint(MessageText("\nERROR: Too long: %.60s..."), what);
    ErrState.Quit(kExitUserError);
    throw static_cast<int>(kExitUserError);
  }
}

// The check runs before the copy, so a refused value leaves the field as it was.
void CommandLine::SetField(char* field, const char* value, int32_t size, const char* what) {
  RequireFits(value, size, what);
  CopyText(field, value, size);
}

// Declared [[noreturn]], which callers rely on by adding no break or return; the closing throw
// keeps that promise and reaches main as an exit code.
void CommandLine::RejectSwitch(const char* text) {
  ConsolePrint(MessageText("\nERROR: Unknown option: %s"), text);
  ErrState.Quit(kExitUserError);
  throw static_cast<int>(kExitUserError);  // Quit with 7 never returns
}

// A leading digit selects number form with C prefixes, so "0x20" and "32" both equal "A".
// Otherwise letters are combined in any order, "RHS" giving 0x01 | 0x02 | 0x04 = 0x07, and unknown
// ones are skipped.
uint32_t CommandLine::ParseAttributes(const char* text) {
  if (IsDigit(text[0])) return static_cast<uint32_t>(strtoul(text, nullptr, 0));
  uint32_t attributes = 0;
  for (; *text != 0; text++) {
    switch (UpperChar(*text)) {
      case 'A': attributes |= 0x20; break;
      case 'D': attributes |= 0x10; break;
      case 'H': attributes |= 0x02; break;
      case 'R': attributes |= 0x01; break;
      case 'S': attributes |= 0x04; break;
      default: break;
    }
  }
  return attributes;
}

// A percentage is returned as a negative number to tell it from a count: "5" gives 5, "5%" and
// "5p" give -5. A leading '-' gives 0 and an empty text the caller's default, so a default of -10
// means 10 percent.
int32_t CommandLine::ParseCountOrPercent(const char* text, int32_t defaultValue) {
  if (text[0] == '-') return 0;
  if (text[0] == 0) return defaultValue;
  int32_t n = LeadingDecimal32(text);
  if (n <= 100 && strpbrk(text, "%pP") != nullptr) return -n;
  return n;
}

// Accepts only 65536 doubled zero or more times, up to the default size. Anything else, including
// the 0 that ApplySwitchGroupM stores for an unusable value, is replaced by the default and
// reported as false.
bool CommandLine::CheckDictionarySize() {
  for (uint32_t size = 65536; size <= kDefaultDictionarySize; size <<= 1) {
    if (DictionarySize == size) return true;
  }
  DictionarySize = kDefaultDictionarySize;
  return false;
}

// The letters that choose a case are compared in upper case, but values are taken from s itself,
// so names and passwords keep the case they were typed in.
void CommandLine::ApplySwitch(const char* s) {
  const char first = UpperChar(s[0]);
  // An empty text ("-" alone) has no second character to look at.
  const char second = first != 0 ? UpperChar(s[1]) : 0;
  const size_t length = strlen(s);
  switch (first) {
    case '?':
      PrintHelpAndExit();
      break;
    case 'A':
      switch (second) {
        case 'C': ClearArchiveAttr = true; break;
        case 'D': ArchiveNameToPath = true; break;
        case 'G':
          // Only the exact text "ag-" turns the name off; whatever else follows "ag" is stored as
          // the format.
          if (SameText(s, "ag-")) {
            GenerateName = false;
          } else {
            GenerateName = true;
            SetField(NameFormat, s + 2, kOptNameFormatSize, s);
          }
          break;
        case 'O': OnlyArchiveAttr = true; break;
        case 'P':
          // A path inside the archive: written as stored names are, so
          // "pre//x/" and "./pre/x" meet the names stored under pre\x.
          SetField(ArchivePath, s + 2, kOptNameSize, s);
          MakeCanonicalName(ArchivePath, ArchivePath);
          UseArchiveSeparators(ArchivePath);
          break;
        case 'S': Synchronize = true; break;
        case 'V':
          if (SameText(s, "av")) {
            AddAuthenticity = true;
            NoAuthCheck = false;
          } else if (SameText(s, "av-")) {
            AddAuthenticity = false;
            NoAuthCheck = true;
          }
          break;
        default: break;
      }
      break;
    case 'C':
      // "-cfg-" arrives here as well, since ConfigAllowed looks at the arguments without removing
      // them. Its length of 4 makes this case pass over it.
      if (length == 2) {
        if (s[1] == '-') NoComments = true;
        else if (second == 'L') NameCase = 2;
        else if (second == 'U') NameCase = 1;
      }
      break;
    case 'D':
      if (length == 2) {
        if (second == 'F') DeleteAfter = true;
        else if (second == 'H') OpenShared = true;
        else if (second == 'S') NoSolidSort = true;
      }
      break;
    case 'E':
      switch (second) {
        case 'E': SaveExtAttrs = false; break;
        case 'D': NoEmptyDirs = true; break;
        case 'N': NoEndBlock = true; break;
        case 'P':
          // The stored mode does not follow the digit typed: "ep" is 2, "ep1" is 1 and "ep2" is 3.
          if (s[2] == 0) ExcludePaths = 2;
          else if (strcmp(s + 2, "1") == 0) ExcludePaths = 1;
          else if (strcmp(s + 2, "2") == 0) ExcludePaths = 3;
          break;
        // A D right after the "e" was taken above as "ed", so it counts as an attribute only
        // behind another letter: "ehd" gives 0x02 | 0x10 = 0x12.
        default: ExcludeAttributes = ParseAttributes(s + 1); break;
      }
      break;
    case 'F':
      if (length == 1) Freshen = true;
      break;
    case 'H':
      if (second == 'P') {
        EncryptHeaders = true;
        if (s[2] != 0) {
          // The label "password" is what a "too long" message shows, so the password itself is not
          // printed.
          SetField(Password, s + 2, kOptPasswordSize, "password");
        } else if (Password[0] == 0) {
          // Asks only if no earlier switch gave a password; "-p" alone asks each time.
          PromptPassword(kPasswordNew, nullptr, Password, kOptPasswordSize);
          ConsolePrintErr("\n");
        }
      }
      break;
    case 'I': {
      const char* t = s + 1;
      if (StartsWith(t, "log")) {
        SetField(LogFileName, t[3] != 0 ? t + 3 : "kez.log", kOptNameSize, s);
      } else if (SameText(t, "snd")) {
        Sound = true;
      } else if (SameText(t, "err")) {
        MessageMode = kConsoleStderr;
      } else if (StartsWith(t, "eml")) {
        SetField(EmailAddress, t[3] != 0 ? t + 3 : "@", kOptNameSize, s);
      } else if (SameText(t, "nul")) {
        MessageMode = kConsoleSilent;
      } else if (SameText(t, "dp")) {
        NoPercentage = true;
      } else if (SameText(t, "off")) {
        ShutDown = true;
      }
      break;
    }
    case 'K':
      if (length == 1) LockArchive = true;
      else if (second == 'B') KeepBroken = true;
      break;
    case 'M':
      ApplySwitchGroupM(s);
      break;
    case 'O':
      if (s[1] == '+') OverwriteMode = 1;
      else if (s[1] == '-') OverwriteMode = 2;
      else if (second == 'W') SaveOwner = true;
      else RejectSwitch(s);
      break;
    case 'P':
      if (length == 1) {
        PromptPassword(kPasswordNew, nullptr, Password, kOptPasswordSize);
        ConsolePrintErr("\n");
      } else {
        // "-p-" stores "-" as the password, so nothing is asked here.
        SetField(Password, s + 1, kOptPasswordSize, "password");
      }
      break;
    case 'R':
      if (s[1] == 0) {
        Recurse = 1;
      } else if (s[1] == '-') {
        Recurse = 0;
      } else if (s[1] == '0') {
        Recurse = 2;
      } else if (second == 'I') {
        Priority = LeadingDecimal32(s + 2);
        // "ri5:10" sets priority 5 and sleep time 10; without a colon the sleep time keeps its
        // value.
        const char* colon = strchr(s, ':');
        if (colon != nullptr) SleepTime = LeadingDecimal32(colon + 1);
        PriorityHook(Priority);
      } else if (second == 'R') {
        RecoveryRecord = ParseCountOrPercent(s + 2, -1);
        // Set for "rr-" too, so an explicit 0 can be told from a switch that was not given.
        RecoveryRecordGiven = true;
      } else if (second == 'V') {
        RecoveryVolumes = ParseCountOrPercent(s + 2, -10);
      }
      break;
    case 'S':
      if (StartsWith(s, "sfx")) {
        ApplySwitchSfx(s[3] != 0 ? s + 3 : "default.sfx");
      } else if (IsDigit(s[1])) {
        // The solid switches add bits, so "-s -s100" leaves 1 | 2 = 3 with a group size of 100.
        // Only "s-" clears them, which makes its position among the switches matter.
        SolidFlags |= 2;
        SolidGroupSize = LeadingDecimal32(s + 1);
      } else if (s[1] == 0) {
        SolidFlags |= 1;
      } else if (s[1] == '-') {
        SolidFlags = 0;
      } else if (second == 'E') {
        SolidFlags |= 4;
      } else if (second == 'D') {
        SolidFlags |= 8;
      } else if (second == 'V') {
        SolidFlags |= s[2] == '-' ? 8 : 16;
      } else if (second == 'I') {
        // The name must not be empty, because CompleteParsing takes a non-empty StdinName as the
        // sign that data comes from standard input.
        SetField(StdinName, s[2] != 0 ? s + 2 : "stdin", kOptNameSize, s);
      }
      break;
    case 'T':
      switch (second) {
        case 0:
        // ApplySwitchString ends a switch at a space followed by '-', so "-t  -r" with two spaces
        // delivers "t " with one left over.
        case ' ': TestAfter = true; break;
        case '-': TestAfter = false; break;
        // Shares TimeAfter with "tn", as "tb" shares TimeBefore with "to"; the later of such a
        // pair replaces the earlier.
        case 'A': TimeAfter.SetFromDigits(s + 2); break;
        case 'B': TimeBefore.SetFromDigits(s + 2); break;
        case 'N': TimeAfter.SetAgeBeforeNow(s + 2); break;
        case 'O': TimeBefore.SetAgeBeforeNow(s + 2); break;
        case 'K': ArchiveTimeMode = 1; break;
        case 'L': ArchiveTimeMode = 2; break;
        case 'S': ApplySwitchTs(s); break;
        default: RejectSwitch(s);
      }
      break;
    case 'U':
      if (length == 1) UpdateOnly = true;
      break;
    case 'V':
      if (second == 'N') {
        OldVolumeNames = true;
      } else if (second == 'P') {
        PauseVolumes = true;
      } else if (second == 'E') {
        if (UpperChar(s[2]) == 'R') {
          const int32_t n = LeadingDecimal32(s + 3);
          // Stored one above the number typed: "ver" gives 1 and "ver3" gives 4. INT32_MAX is kept
          // as it is, since adding 1 would overflow.
          FileVersion = n < INT32_MAX ? n + 1 : n;
        }
      } else if (s[1] == '-') {
        VolumeSize = 0;
      } else {
        ApplySwitchV(s);
      }
      break;
    case 'W':
      // One character less than the field holds, leaving room for the backslash appended next.
      SetField(WorkDirectory, s + 1, kOptNameSize - 1, s);
      AppendBackslash(WorkDirectory, kOptNameSize);
      break;
    case 'X':
      // With wildcards, as in "x@*.tmp", the text is itself a mask and goes to the exclusions with
      // its '@'.
      if (s[1] == '@' && !HasWildcards(s)) {
        ReadListArgument(s + 2, Exclusions);
      } else if (s[1] != 0) {
        // Cut to fit, it would leave out the file named by its first
        // characters.
        RequireFits(s + 1, kOptNameSize, s);
        Exclusions->Add(s + 1);
      }
      break;
    case 'Y':
      AssumeYes = true;
      break;
    case 'Z':
      SetField(CommentFile, s[1] != 0 ? s + 1 : "stdin", kOptNameSize, s);
      break;
    default:
      // Everything outside the letter groups, and the unused letters
      // @, B, G, J, L, N, Q.
      RejectSwitch(s);
  }
}

void CommandLine::ApplySwitchGroupM(const char* s) {
  const char second = UpperChar(s[1]);
  if (second == 'C') {
    ApplySwitchMc(s + 2);
  } else if (second == 'D') {
    const int64_t value = LeadingDecimal(s + 2);
    int64_t size = 0;
    if (value == 0) {
      // "mdA" gives shift 0 and 65536 bytes, "mdG" shift 6 and 4194304. A missing letter gives a
      // negative shift, so size stays 0 and the switch is refused.
      const int shift = UpperChar(s[2]) - 'A';
      if (shift >= 0 && shift <= 6) size = int64_t(65536) << shift;
    } else {
      size = SaturatingMultiply(value, 1024);
    }
    // Checked before narrowing: "md4194368" is 4295032832 bytes, which cut to 32 bits would become
    // a valid 65536.
    DictionarySize = size > 0 && size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
    if (!CheckDictionarySize()) RejectSwitch(s);
  } else if (second == 'M') {
    // accepted, no effect
  } else if (second == 'S') {
    ApplySwitchMs(s[2] != 0 ? s + 2 : kDefaultStoreList);
  } else if (s[1] >= '0' && s[1] <= '5') {
    CompressionLevel = s[1] - '0';
  } else {
    RejectSwitch(s);
  }
}

// Reads groups of up to two numbers, a letter and an optional sign, without separators. "10:40d+"
// puts 10, 40 and forced on into slot 7. Each group starts from a fresh entry, so nothing carries
// over from the one before.
void CommandLine::ApplySwitchMc(const char* p) {
  if (strcmp(p, "-") == 0) {
    for (CompressionEntry& entry : Compression.Entries) entry.Mode = kCompressionForceOff;
    return;
  }
  while (*p != 0) {
    CompressionEntry entry = {kCompressionDefault, 0, 0};
    int slot = 0;
    if (IsDigit(*p)) entry.Param1 = LeadingDecimal32(p, &p);
    if (*p == ':' && IsDigit(p[1])) entry.Param2 = LeadingDecimal32(p + 1, &p);
    // Numbers that end the text without a letter belong to slot 0.
    if (*p == 0) {
      Compression[0] = entry;
      break;
    }
    switch (UpperChar(*p++)) {
      case 'T': slot = 1; break;
      case 'E': slot = 2; break;
      case 'L': slot = 4; break;
      case 'A': slot = 5; break;
      case 'C': slot = 6; break;
      case 'D': slot = 7; break;
      case 'I': slot = 8; break;
      default: slot = 0; break;
    }
    if (*p == '+' || *p == '-') entry.Mode = *p++ == '+' ? kCompressionForceOn : kCompressionForceOff;
    Compression[slot] = entry;
  }
}

// Adds one mask per item to those already present: "jpg;.png;*.z?" becomes "*.jpg", "*.png" and
// "*.z?". An inner dot also marks a finished mask, so "tar.gz" matches as typed. An empty item
// ends the list.
void CommandLine::ApplySwitchMs(const char* list) {
  char item[kOptNameSize];
  char mask[kOptNameSize];
  while (true) {
    const char* end = strchr(list, ';');
    size_t itemLength = end != nullptr ? size_t(end - list) : strlen(list);
    if (itemLength == 0) break;
    const char* start = list;
    // Dropped before the search for mask characters; otherwise ".png" would be taken for a
    // finished mask.
    if (*start == '.') {
      start++;
      itemLength--;
    }
    if (itemLength > kMaxMaskLength) {
      std::string shown(start, itemLength);
      // The limit matches the test above, so this call always throws and the memcpy below never
      // sees an oversized item.
      SetField(item, shown.c_str(), kMaxMaskLength + 1, shown.c_str());  // refuses: too long
    }
    memcpy(item, start, itemLength);
    item[itemLength] = 0;
    if (strpbrk(item, "*?.") == nullptr) {
      FormatText(mask, kOptNameSize, "*.%s", item);
    } else {
      CopyText(mask, item, kOptNameSize);
    }
    StoreOnlyMasks->Add(mask);
    if (end == nullptr) break;
    list = end + 1;
  }
}

// Without a time letter the precision goes to modification, creation and access together: "ts"
// gives 4, "ts2" gives 2, "ts-" gives 0. With one, only that time changes, as in "tsm3". The
// archived time is reached only through "tsr".
void CommandLine::ApplySwitchTs(const char* s) {
  const char letter = s[2];
  int precision = 4;
  const bool digit = letter >= '0' && letter <= '4';
  if (digit) precision = letter - '0';
  if (letter == '-') precision = 0;
  if (digit || letter == '-' || letter == '+' || letter == 0) {
    TimeModifiedPrecision = TimeCreatedPrecision = TimeAccessedPrecision = precision;
    return;
  }
  const char p = s[3];
  precision = p >= '0' && p <= '4' ? p - '0' : p == '-' ? 0 : 4;
  switch (UpperChar(letter)) {
    case 'M': TimeModifiedPrecision = precision; break;
    case 'C': TimeCreatedPrecision = precision; break;
    case 'A': TimeAccessedPrecision = precision; break;
    case 'R': TimeArchivedPrecision = precision; break;
    default: break;
  }
}

void CommandLine::ApplySwitchV(const char* s) {
  const int64_t n = LeadingDecimal(s + 1);
  int64_t size = kVolumeSizeAutodetect;
  if (n != 0) {
    // The last character is the unit, and its case matters: "v5m" is 5242880 bytes, "v5M" is
    // 5000000. No unit, or an unlisted one such as "K", means thousands.
    switch (s[strlen(s) - 1]) {
      case 'b':
      case 'B': size = n; break;
      case 'k': size = SaturatingMultiply(n, 1024); break;
      case 'm': size = SaturatingMultiply(n, 1048576); break;
      case 'g': size = SaturatingMultiply(n, 1073741824); break;
      case 'M': size = SaturatingMultiply(n, 1000000); break;
      case 'G': size = SaturatingMultiply(n, 1000000000); break;
      case 'f':
      case 'F':
        size = n;
        for (const auto& floppy : kFloppySizes) {
          // "v1440f" becomes 1457664; a number not in the table stays a plain byte count.
          if (floppy[0] == n) size = floppy[1];
        }
        break;
      default: size = SaturatingMultiply(n, 1000); break;
    }
  }
  // The first size goes here and later ones to the list, in order: "-v100k -v200k" gives 102400,
  // then 204800. "v-" sets the field to zero, so the next size lands here again.
  if (VolumeSize == 0) {
    VolumeSize = size;
  } else {
    MoreVolumeSizes.Append(size);
  }
}

void CommandLine::ApplySwitchSfx(const char* module) {
  SetField(SfxModule, module, kOptNameSize, module);
  // Only a bare name missing from the current directory is looked up beside the program; a name
  // with a path is kept as typed.
  if (NamePartOf(module) == module && !NameExists(module, nullptr)) FindInProgramDir(module, SfxModule);
}

// Serves both "-x@list" and an "@list" argument, so the two are read with the same settings.
// Callers remove the '@' first.
void CommandLine::ReadListArgument(const char* name, NameList* list) {
  ReadListFile(name, list, false, true, true, true);
}
