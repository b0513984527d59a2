// Console output, console input, the choice and password prompts, comment
// display and the error log. Everything the program says passes through here.
//
// The formatting routines keep their text in static buffers and are not
// re-entrant.
#ifndef KEZ_BASE_CONSOLE_H
#define KEZ_BASE_CONSOLE_H

#include <cstdint>

#include "base/text.h"

class Archive;
class Extractor;

// Message modes of ConsoleMode.
constexpr int32_t kConsoleStdout = 0;
constexpr int32_t kConsoleStderr = 1;
constexpr int32_t kConsoleSilent = 2;

constexpr int kConsolePrintBufferSize = 4096;
constexpr int kErrorPrintBufferSize = 3072;
constexpr int kLogNameSize = 1024;
constexpr int kMaxChoiceItems = 10;
constexpr int kMaxChoiceItemLength = 39;
constexpr int kPasswordBufferSize = 128;

// Purposes of PromptPassword.
constexpr int32_t kPasswordNew = 0;
constexpr int32_t kPasswordForFile = 1;
constexpr int32_t kPasswordForArchive = 2;

// Program-wide console state, set by main after the command line is parsed.
extern int32_t ConsoleMode;
extern bool SoundOn;
extern char LogName[kLogNameSize];
extern char LastLoggedArchive[kLogNameSize];
extern int32_t IdleSleepTime;

// --- output ---
// Every message literal passes through it; returns its argument.
const char* MessageText(const char* text);
void SetConsoleOutputMode(int32_t mode, bool sound);
// Names (from archives, and from disk, where a name may hold any byte) are
// printed through it. The text it returns carries the name's control
// characters escaped, so that the console writer shows each of them as '?'
// on a terminal, while a file, a pipe and the log get the name unchanged.
// A few returned texts are kept in turn: use each for one message.
const char* GuardedName(const char* name);
// GuardedName, padded with spaces to `columns` columns as it is shown, on a
// terminal and in a pipe alike: a name field of a listing, progress or error
// line ("%s" where "%-56s" would count an escaped character's two bytes).
const char* GuardedPaddedName(const char* name, int32_t columns);
// Messages and progress: standard output, standard error or nothing.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Questions, prompts and errors: standard error unless silent.
void ConsolePrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Drops every CR from text (in place) and writes it to standard output
// (stream 0) or standard error (stream 1); other streams write nothing.
void ConsoleWriteRaw(char* text, int32_t stream);
// BEL to standard output when sound is on, even in silent mode.
void Beep();
// Prints an error to standard error and appends it to the log.
void PrintAndLogError(const char* archiveName, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "Path too long" for a name that cannot be held whole, printed and logged;
// the caller counts the error in its own way.
void ReportPathTooLong(const char* archiveName, const char* name);
// A name that stands for no regular file (a link, FIFO, socket or device):
// such a file is never read or archived.
void ReportNotRegularFile(const char* name);
void SetLogFileName(const char* name);
void AppendToLog(const char* archiveName, const char* text);

// Formats the log lines; exposed so the layout can be checked on its own.
// Writes the dashed archive header ("" when archiveName is null or equals
// the last logged archive, which it then becomes) and the time-stamped line.
struct LogClock {
  int32_t Year, Month, Day, Hour, Minute, Second;  // Month 1..12
};
void FormatLogLines(const char* archiveName, const char* text, const LogClock& now,
                    char* header, int32_t headerSize, char* line, int32_t lineSize);
// Replaces the clock of the log (null restores local time); for tests.
void SetLogClockForTesting(bool (*clock)(LogClock*));

// --- input ---
// One line of standard input without its line break, at most size - 2
// characters. Returns false at the end of input (the buffer is unchanged).
bool ReadConsoleLine(char* buffer, int32_t size);
// First character of one input line; at the end of input a character that
// matches no item.
char ReadConsoleKey();
// True once standard input has reached its end.
bool ConsoleInputEnded();
// With -si standard input is the data to archive. Once it is reserved for
// the data no prompt reads it (each read is an end of input) and a password
// prompt stops the run; StdinWasRead tells whether a prompt or a list took
// input from it before.
void ReserveStdinForData();
bool StdinWasRead();
void NoteStdinRead();
// The message of a run that would need standard input for something else
// besides the data of -si; ends the run with exit code 7.
[[noreturn]] void FailStdinHoldsData();
// Asks with an item list such as "_Yes_No_All"; returns the 1-based number
// of the chosen item or 0. At the end of input the most cautious item is
// taken (No, then Abort, then Quit).
int32_t AskChoice(const char* itemList);
// Reads a password (echo off on a terminal). A new password (purpose 0) is
// asked twice and never taken empty: on a terminal it is asked again, from
// other input the run ends with exit code 7. At the end of input the run
// ends with exit code 255.
bool PromptPassword(int32_t purpose, const char* name, char* buffer, int32_t size);

// --- comments ---
// 0 no escape sequence, 1 ESC '[' seen, 2 a key-redefining sequence.
int32_t FindAnsiSequence(const char* text, int32_t length);
void PrintComment(const char* text, int32_t length);

// --- hooks that do nothing on this platform ---
void IdleHook();
void SetIdleSleep(int32_t milliseconds);
void PriorityHook(int32_t priority);
void UpdaterPlatformHook();
// 0: not handled here, extraction goes on normally.
int32_t ExtractPlatformHook(Extractor* extractor, Archive* archive, const char* name,
                            const WideChar* wideName);

#endif
