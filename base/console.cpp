#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/date_time.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/file_io.h"
#include "platform/terminal.h"

int32_t ConsoleMode = kConsoleStdout;
bool SoundOn = false;
char LogName[kLogNameSize] = {};
char LastLoggedArchive[kLogNameSize] = {};
int32_t IdleSleepTime = 0;

namespace {

constexpr int kKeyLineSize = 81;  // 79 characters, line break, terminator
constexpr int kReenterBufferSize = 256;
constexpr int kCommentPiece = 1024;

// GuardedName marks each control character of a name with this byte and
// follows it with the character's code flipped by kEscapeFlip (so the pair
// holds no control character); the byte itself is escaped the same way.
constexpr char kNameEscape = '\x01';
constexpr unsigned char kEscapeFlip = 0x40;
constexpr int kGuardedNameSlots = 4;
constexpr int kGuardedNameSize = 2 * kLogNameSize + 1;

bool IsControl(unsigned char c) { return c < 32 || c == 0x7F; }

// Writes c as an escaped pair; returns the units written.
int PutEscaped(char* out, unsigned char c) {
  out[0] = kNameEscape;
  out[1] = static_cast<char>(c ^ kEscapeFlip);
  return 2;
}

// At an escaped pair: steps over it and gives the character it stands for,
// or `shown` in its place when that is not 0.
char TakeEscaped(const char*& in, char shown) {
  in++;
  return shown != 0 ? shown : static_cast<char>(static_cast<unsigned char>(*in) ^ kEscapeFlip);
}

bool AtEscape(const char* in) { return in[0] == kNameEscape && in[1] != 0; }

// Undoes GuardedName's escapes in place.
void UnescapeNames(char* text) {
  char* out = text;
  for (const char* in = text; *in != 0; in++) *out++ = AtEscape(in) ? TakeEscaped(in, 0) : *in;
  *out = 0;
}

bool inputEnded = false;
// Standard input carries the -si data; something read it already.
bool stdinForData = false;
bool stdinRead = false;
bool (*logClock)(LogClock*) = nullptr;

bool LocalClock(LogClock* now) {
  DateTime t;
  t.SetNow();
  now->Year = static_cast<int32_t>(t.Year);
  now->Month = static_cast<int32_t>(t.Month);
  now->Day = static_cast<int32_t>(t.Day);
  now->Hour = static_cast<int32_t>(t.Hour);
  now->Minute = static_cast<int32_t>(t.Minute);
  now->Second = static_cast<int32_t>(t.Second);
  return true;
}

// Secrets are wiped through a volatile pointer so the stores stay.
void Wipe(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

// Echo stays off only for the one read, also when the read is left early.
class EchoOffScope {
 public:
  EchoOffScope() : Changed(HostEchoOff()) {}
  ~EchoOffScope() {
    if (Changed) HostRestoreEcho();
  }

 private:
  bool Changed;
};

// Echo goes off before the prompt shows, so that nothing typed in answer to
// it can reach the screen.
bool ReadHiddenLine(const char* prompt, char* buffer, int32_t size) {
  EchoOffScope echoOff;
  ConsolePrintErr("%s", prompt);
  return ReadConsoleLine(buffer, size);
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void VFormat(char* buffer, size_t size, const char* format, va_list args) {
  std::vsnprintf(buffer, size, format, args);
}

}  // namespace

const char* MessageText(const char* text) { return text; }

namespace {

// Fills the next slot with the name escaped; `columns` gets the columns it
// takes as shown (each escaped pair shows as one character).
char* GuardIntoSlot(const char* name, int* used, int* columns) {
  if (name == nullptr) name = "";
  static char slots[kGuardedNameSlots][kGuardedNameSize];
  static int next = 0;
  char* out = slots[next];
  next = (next + 1) % kGuardedNameSlots;
  *used = 0;
  *columns = 0;
  for (const char* p = name; *p != 0 && *used < kGuardedNameSize - 2; p++, ++*columns) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (IsControl(c))
      *used += PutEscaped(out + *used, c);
    else
      out[(*used)++] = *p;
  }
  out[*used] = 0;
  return out;
}

}  // namespace

const char* GuardedName(const char* name) {
  int used = 0;
  int columns = 0;
  return GuardIntoSlot(name, &used, &columns);
}

const char* GuardedPaddedName(const char* name, int32_t columns) {
  int used = 0;
  int shown = 0;
  char* out = GuardIntoSlot(name, &used, &shown);
  for (; shown < columns && used < kGuardedNameSize - 1; shown++) out[used++] = ' ';
  out[used] = 0;
  return out;
}

void SetConsoleOutputMode(int32_t mode, bool sound) {
  ConsoleMode = mode;
  SoundOn = sound;
}

void ConsoleWriteRaw(char* text, int32_t stream) {
  if (stream != 0 && stream != 1) return;
  // Names and comments come from archives: on a terminal, control
  // characters other than the few this program prints itself become '?',
  // so an archive cannot drive the terminal.
  static int terminal[2] = {-1, -1};
  if (terminal[stream] < 0) terminal[stream] = HostIsTerminal(stream == 0 ? 1 : 2) ? 1 : 0;
  // Names are shown with every control character as '?' on a terminal
  // (GuardedName), and as they are elsewhere.
  char* out = text;
  for (const char* in = text; *in != 0; in++) {
    unsigned char c = static_cast<unsigned char>(*in);
    if (c == '\r') continue;
    if (AtEscape(in)) {
      *out++ = TakeEscaped(in, terminal[stream] ? '?' : 0);
      continue;
    }
    bool control = (c < 32 && c != '\t' && c != '\n' && c != '\b' && c != '\a') || c == 0x7F;
    *out++ = terminal[stream] && control ? '?' : *in;
  }
  *out = 0;
  static File standardOut;
  static File standardErr;
  File& handle = stream == 0 ? standardOut : standardErr;
  if (!handle.IsOpen()) handle.BindStdHandle(stream == 0 ? kStdInOut : kStdError);
  handle.Write(text, static_cast<int32_t>(out - text));
}

void ConsolePrint(const char* format, ...) {
  if (ConsoleMode == kConsoleSilent) return;
  static char text[kConsolePrintBufferSize];
  va_list args;
  va_start(args, format);
  VFormat(text, sizeof(text), format, args);
  va_end(args);
  ConsoleWriteRaw(text, ConsoleMode == kConsoleStderr ? 1 : 0);
}

void ConsolePrintErr(const char* format, ...) {
  if (ConsoleMode == kConsoleSilent) return;
  static char text[kConsolePrintBufferSize];
  va_list args;
  va_start(args, format);
  VFormat(text, sizeof(text), format, args);
  va_end(args);
  ConsoleWriteRaw(text, 1);
}

void Beep() {
  if (!SoundOn) return;
  char bell[] = "\a";
  ConsoleWriteRaw(bell, 0);
}

void PrintAndLogError(const char* archiveName, const char* format, ...) {
  static char text[kErrorPrintBufferSize];
  va_list args;
  va_start(args, format);
  VFormat(text, sizeof(text), format, args);
  va_end(args);
  ConsolePrintErr("%s", text);
  char* start = text;
  while (*start == '\r' || *start == '\n') start++;
  TrimTrailingBlanks(start);
  // The log is a file: names go into it as they are.
  UnescapeNames(start);
  AppendToLog(archiveName, start);
}

void ReportPathTooLong(const char* archiveName, const char* name) {
  PrintAndLogError(archiveName, "\n%s", GuardedName(name));
  PrintAndLogError(archiveName, "%s", MessageText("\nERROR: Path too long\n"));
}

void ReportNotRegularFile(const char* name) {
  ConsolePrint(MessageText("\n%s is not a regular file, skipped"), GuardedName(name));
}

void SetLogFileName(const char* name) { CopyText(LogName, name, kLogNameSize); }

void SetLogClockForTesting(bool (*clock)(LogClock*)) { logClock = clock; }

void FormatLogLines(const char* archiveName, const char* text, const LogClock& now, char* header,
                    int32_t headerSize, char* line, int32_t lineSize) {
  header[0] = 0;
  if (archiveName != nullptr && std::strcmp(archiveName, LastLoggedArchive) != 0) {
    int month = now.Month >= 1 && now.Month <= 12 ? now.Month - 1 : 0;
    FormatText(header, headerSize, "\n\n--------  %2d %s %d, archive %s\n", now.Day,
               MonthAbbreviation(month), now.Year, archiveName);
    CopyText(LastLoggedArchive, archiveName, kLogNameSize);
  }
  FormatText(line, lineSize, "\n%02d:%02d:%02d  %s", now.Hour, now.Minute, now.Second, text);
}

void AppendToLog(const char* archiveName, const char* text) {
  if (LogName[0] == 0) return;
  // A failure while writing the log is itself reported and logged; do not
  // go round again.
  static bool busy = false;
  if (busy) return;
  busy = true;
  char path[kLogNameSize];
  if (NamePartOf(LogName) == LogName) {
    path[0] = 0;
    FindInProgramDir(LogName, path);
  } else {
    CopyText(path, LogName, kLogNameSize);
  }
  LogClock now = {};
  if (!(logClock != nullptr ? logClock(&now) : LocalClock(&now))) LocalClock(&now);
  File log;
  log.SetDeletable(false);  // the log survives whatever ends the run
  if (path[0] == 0 || (!log.Open(path, nullptr, false, true) && !log.Create(path))) {
    ConsolePrintErr(MessageText("\nCannot open %s"), path[0] != 0 ? path : LogName);
    busy = false;
    return;
  }
  static char header[kLogNameSize + 64];
  static char line[kErrorPrintBufferSize + 16];
  FormatLogLines(archiveName, text, now, header, sizeof(header), line, sizeof(line));
  try {
    log.Seek(0, kSeekEnd);
    if (header[0] != 0) log.Write(header, static_cast<int32_t>(std::strlen(header)));
    log.Write(line, static_cast<int32_t>(std::strlen(line)));
    log.Close();
  } catch (...) {
    busy = false;
    throw;
  }
  busy = false;
}

bool ReadConsoleLine(char* buffer, int32_t size) {
  if (size < 2) return false;
  if (stdinForData) {
    inputEnded = true;
    return false;
  }
  stdinRead = true;
  inputEnded = !HostReadStdinLine(buffer, static_cast<size_t>(size));
  return !inputEnded;
}

void ReserveStdinForData() { stdinForData = true; }
bool StdinWasRead() { return stdinRead; }
void NoteStdinRead() { stdinRead = true; }

void FailStdinHoldsData() {
  PrintAndLogError(nullptr, "%s",
                   MessageText("\nERROR: Standard input holds the data to archive (-si): give the password, "
                               "comment and lists in another way\n"));
  ErrState.Quit(kExitUserError);
  throw kExitUserError;  // not reached: Quit always throws
}

char ReadConsoleKey() {
  char line[kKeyLineSize];
  if (!ReadConsoleLine(line, kKeyLineSize)) return 0;
  return line[0];
}

bool ConsoleInputEnded() { return inputEnded; }

int32_t AskChoice(const char* itemList) {
  char items[kMaxChoiceItems][kMaxChoiceItemLength + 1];
  int32_t hotIndex[kMaxChoiceItems];
  int32_t count = 0;
  for (const char* p = itemList; *p != 0 && count < kMaxChoiceItems;) {
    if (*p != '_') {
      p++;
      continue;
    }
    p++;
    int32_t n = 0;
    while (*p != 0 && *p != '_') {
      if (n < kMaxChoiceItemLength) items[count][n++] = *p;
      p++;
    }
    items[count][n] = 0;
    count++;
  }
  for (int32_t i = 0; i < count; i++) {
    hotIndex[i] = -1;
    for (int32_t j = 0; items[i][j] != 0 && hotIndex[i] < 0; j++) {
      char c = items[i][j];
      if (c == ' ') continue;
      bool taken = false;
      for (int32_t k = 0; k < i; k++) {
        if (hotIndex[k] >= 0 && UpperAscii(items[k][hotIndex[k]]) == UpperAscii(c)) taken = true;
      }
      if (!taken) hotIndex[i] = j;
    }
  }
  char question[kConsolePrintBufferSize];
  question[0] = 0;
  for (int32_t i = 0; i < count; i++) {
    AppendText(question, i == 0 ? (count > 4 ? "\n" : " ") : ", ", sizeof(question));
    char piece[kMaxChoiceItemLength + 8];
    if (hotIndex[i] < 0) {
      AppendText(question, items[i], sizeof(question));
      continue;
    }
    int32_t h = hotIndex[i];
    FormatText(piece, sizeof(piece), "%.*s[%c]%s", h, items[i], items[i][h], items[i] + h + 1);
    AppendText(question, piece, sizeof(question));
  }
  AppendText(question, " ", sizeof(question));
  ConsolePrintErr("%s", question);

  char answer = UpperAscii(ReadConsoleKey());
  if (inputEnded) {
    // No more input: take the most cautious item, never ask again.
    static const char* const kCautious[] = {"No", "Abort", "Quit"};
    for (const char* cautious : kCautious) {
      for (int32_t i = 0; i < count; i++) {
        if (std::strcmp(items[i], cautious) == 0) return i + 1;
      }
    }
    return 0;
  }
  for (int32_t i = 0; i < count; i++) {
    if (hotIndex[i] >= 0 && items[i][hotIndex[i]] == answer) return i + 1;
  }
  return 0;
}

bool PromptPassword(int32_t purpose, const char* name, char* buffer, int32_t size) {
  // An answer read from the data would encrypt with lines of it and leave
  // them out of the archive.
  if (stdinForData) FailStdinHoldsData();
  Beep();
  for (;;) {
    char prompt[kGuardedNameSize + 32];
    CopyText(prompt, MessageText("Enter password"), sizeof(prompt));
    if (purpose != kPasswordNew) {
      AppendText(prompt, MessageText(" for "), sizeof(prompt));
      AppendText(prompt, name != nullptr ? GuardedName(NamePartOf(name)) : "", sizeof(prompt));
    }
    char shown[sizeof(prompt) + 4];
    FormatText(shown, sizeof(shown), "\n%s: ", prompt);
    // Read with room to spare: a password longer than the buffer is seen
    // whole and refused, never cut to a shorter one the -p switch would
    // not give.
    char typed[kReenterBufferSize];
    bool read = ReadHiddenLine(shown, typed, sizeof(typed));
    bool fits = read && std::strlen(typed) < static_cast<size_t>(size);
    if (fits) CopyText(buffer, typed, size);
    Wipe(typed, sizeof(typed));
    if (!read) {
      // A password question at the end of input ends the run.
      Wipe(buffer, static_cast<size_t>(size));
      ErrState.Quit(kExitUserBreak);
      return false;
    }
    if (!fits) {
      Wipe(buffer, static_cast<size_t>(size));
      ConsolePrintErr(MessageText("\nERROR: The password is longer than %d characters\n"), size - 1);
      if (HostIsTerminal(0)) continue;
      ErrState.Quit(kExitUserError);
      return false;
    }
    if (purpose != kPasswordNew) return true;
    if (buffer[0] == 0) {
      // A new password is asked for because the user wants encryption: an
      // empty one would store everything in plain form. Ask again on a
      // terminal; piped input cannot be asked again, so the run stops.
      ConsolePrintErr("%s", MessageText("\nERROR: Empty password, nothing would be encrypted\n"));
      if (HostIsTerminal(0)) continue;
      ErrState.Quit(kExitUserError);
      return false;
    }
    char again[kReenterBufferSize];
    again[0] = 0;
    read = ReadHiddenLine(MessageText("\nReenter password: "), again, sizeof(again));
    if (!read) {
      Wipe(buffer, static_cast<size_t>(size));
      Wipe(again, sizeof(again));
      ErrState.Quit(kExitUserBreak);
      return false;
    }
    if (again[0] != 0 && std::strcmp(again, buffer) == 0) {
      Wipe(again, sizeof(again));
      return true;
    }
    ConsolePrintErr("%s", MessageText("\nERROR: Passwords do not match\n"));
    Wipe(buffer, static_cast<size_t>(size));
    Wipe(again, sizeof(again));
  }
}

int32_t FindAnsiSequence(const char* text, int32_t length) {
  int32_t result = 0;
  for (int32_t i = 0; i < length; i++) {
    if (text[i] != 27 || i + 1 >= length || text[i + 1] != '[') continue;
    int32_t j = i + 2;
    while (j < length && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) j++;
    if (j < length && text[j] == '"') return 2;
    result = 1;
  }
  return result;
}

void PrintComment(const char* text, int32_t length) {
  if (FindAnsiSequence(text, length) == 2) return;
  // A comment keeps its line breaks; only the byte that marks escaped
  // names is escaped itself, so that the comment reaches a file unchanged.
  char piece[2 * kCommentPiece + 1];
  for (int32_t done = 0; done < length; done += kCommentPiece) {
    int32_t n = length - done < kCommentPiece ? length - done : kCommentPiece;
    int32_t used = 0;
    for (int32_t i = 0; i < n && text[done + i] != 0; i++) {
      if (text[done + i] == kNameEscape)
        used += PutEscaped(piece + used, static_cast<unsigned char>(kNameEscape));
      else
        piece[used++] = text[done + i];
    }
    piece[used] = 0;
    ConsolePrint("%s", piece);
  }
  ConsolePrint("\n");
}

void IdleHook() {}

void SetIdleSleep(int32_t milliseconds) { IdleSleepTime = milliseconds; }

void PriorityHook(int32_t priority) { (void)priority; }

void UpdaterPlatformHook() {}

int32_t ExtractPlatformHook(Extractor* extractor, Archive* archive, const char* name,
                            const WideChar* wideName) {
  (void)extractor;
  (void)archive;
  (void)name;
  (void)wideName;
  return 0;
}
