// Exit codes, the program-wide error state and the failure routines.
//
// Fatal failures travel as a thrown `int` holding the exit code; only main
// catches it. Per-item failures merge a code here and carry on.
#pragma once

#include <cstdint>

// Exit codes of the process.
enum ExitCode : int {
  kExitSuccess = 0,
  kExitWarning = 1,
  kExitFatal = 2,
  kExitCrc = 3,
  kExitLocked = 4,
  kExitWrite = 5,
  kExitOpen = 6,
  kExitUserError = 7,
  kExitMemory = 8,
  kExitCreate = 9,
  kExitUserBreak = 255,
};

class ErrorState {
 public:
  ErrorState();

  void Clear();

  // Merge rule: 1 and 255 replace only 0; 2 replaces only 0 or 1; any other
  // code always replaces. Every call counts as one error.
  void MergeExitCode(int code);

  // Merges the code and throws it. A 255 while break handling is off returns
  // at once, so a Quit during the replacement of an archive does not abort it.
  void Raise(int code);
  // Beep, then Raise.
  void Quit(int code);

  // Break handler on SIGINT/SIGTERM when on, both ignored when off.
  void InstallBreakHandlers(bool on);

  // Failure routines. The archive argument (null or empty for none) names
  // the archive in the error log.
  void ReportFatal(const char* archive, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void ReportOutOfMemory();
  [[noreturn]] void FailOutOfMemory();
  void ReportOpenFailureIn(const char* archive, const char* fileName);
  void ReportOpenFailure(const char* fileName);
  [[noreturn]] void FailOpen(const char* fileName);
  void ReportCreateFailureIn(const char* archive, const char* fileName);
  void ReportCreateFailure(const char* fileName);
  [[noreturn]] void FailClose(const char* fileName);
  void ReportReadFailure(const char* archive, const char* fileName);
  [[noreturn]] void FailRead(const char* fileName);
  void ReportWriteFailure(const char* archive, const char* fileName);
  [[noreturn]] void FailWrite(const char* archive, const char* fileName);
  [[noreturn]] void FailSeek(const char* fileName);

  // Ask "_Retry_Abort" after a read or write error; true means retry. Answer
  // Abort at once when prompts are off (-y, -inul).
  bool RetryReadPrompt(const char* fileName);
  bool RetryWritePrompt(const char* fileName);

  // A place for a system error text; nothing on this platform.
  void SystemErrorDetailHook() {}

  int32_t Code = 0;
  int32_t ErrorCount = 0;
  bool BreakHandling = true;
  bool NoRetryPrompts = false;
  bool ShutDownRequested = false;

 private:
  [[noreturn]] void RaiseAlways(int code);
  bool RetryPrompt(const char* format, const char* fileName);
};

// The one program-wide instance.
extern ErrorState ErrState;

// Set by the break handler; close and seek failures are silent after it.
extern volatile bool UserBreakSeen;

// Builds the CRC-32 table and clears the error state. Defined with the
// program entry, which is the layer that may reach the checksum code.
void StartupInit();

// Progress percentage: 0 for a zero total, 100 when the part exceeds it.
int PercentOf(int64_t part, int64_t total);

// Wipes secrets when the run is broken off (the exit-time clean-up does not
// run then); must be async-signal-safe. Set by the key cache.
extern void (*volatile BreakWipeHook)();

// Signal handler for SIGINT and SIGTERM; never returns.
extern "C" void OnUserBreak(int signalNumber);
