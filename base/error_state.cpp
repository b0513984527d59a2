/*
 * Keeps the exit code of the run and words its failures. The Report methods print and beep but
 * leave the code alone, while the Fail methods also merge a code and throw it. A caller that wants
 * to carry on after a failure calls MergeExitCode itself. Raise, Quit and the Fail methods meet in
 * RaiseAlways, where merging and throwing happen together. A break signal takes another way:
 * OnUserBreak cleans up and ends the process without a throw.
 */
#include "base/error_state.h"

#include <cstdarg>
#include <cstdio>

#include "base/console.h"
#include "base/file.h"
#include "platform/file_io.h"
#include "platform/host.h"
#include "platform/terminal.h"

ErrorState ErrState;
volatile bool UserBreakSeen = false;

namespace {

constexpr size_t kFatalTextSize = 2048;
// Fatal messages are formatted here; the routines are not re-entrant.
char fatalText[kFatalTextSize];

bool IsEmpty(const char* text) { return text == nullptr || text[0] == 0; }
const char* ArchiveOrNull(const char* archive) { return IsEmpty(archive) ? nullptr : archive; }

}  // namespace

ErrorState::ErrorState() { Clear(); }

void ErrorState::Clear() {
  Code = kExitSuccess;
  ErrorCount = 0;
  BreakHandling = true;
  NoRetryPrompts = false;
  ShutDownRequested = false;
}

// The order of calls matters: 1 then 3 gives 3, and a later 2 or 255 leaves it at 3. ErrorCount
// grows even when Code stays as it was.
void ErrorState::MergeExitCode(int code) {
  switch (code) {
    case kExitWarning:
    case kExitUserBreak:
      if (Code == kExitSuccess) Code = code;
      break;
    case kExitFatal:
      if (Code == kExitSuccess || Code == kExitWarning) Code = code;
      break;
    default:
      Code = code;
      break;
  }
  ErrorCount++;
}

void ErrorState::Raise(int code) {
  // Callers must be ready for a return here, as must those of Quit, which has beeped by then.
  if (code == kExitUserBreak && !BreakHandling) return;
  RaiseAlways(code);
}

void ErrorState::RaiseAlways(int code) {
  // Merges into the program-wide instance, whichever object the call came through.
  ErrState.MergeExitCode(code);
  throw code;
}

void ErrorState::Quit(int code) {
  Beep();
  Raise(code);
}

void ErrorState::InstallBreakHandlers(bool on) {
  BreakHandling = on;
  HostSetBreakSignals(on ? OnUserBreak : nullptr);
}

void ErrorState::ReportFatal(const char* archive, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Text beyond 2047 characters is cut. The result is printed through "%s" below, so a percent
  // sign in a file name is not read as a format again.
  vsnprintf(fatalText, sizeof(fatalText), format, args);
  va_end(args);
  Beep();
  if (fatalText[0] != 0) {
    PrintAndLogError(ArchiveOrNull(archive), MessageText("\n%s"), fatalText);
    ConsolePrint(MessageText("\n%s\n"), MessageText("Program aborted"));
  }
}

void ErrorState::ReportOutOfMemory() { ReportFatal(nullptr, "%s", MessageText("Not enough memory")); }

void ErrorState::FailOutOfMemory() {
  ReportOutOfMemory();
  RaiseAlways(kExitMemory);
}

void ErrorState::ReportOpenFailureIn(const char* archive, const char* fileName) {
  // Neither merges a code nor throws: whether this counts as an error of the run is up to the
  // caller.
  PrintAndLogError(ArchiveOrNull(archive), MessageText("\nCannot open %s"), GuardedName(fileName));
  Beep();
  SystemErrorDetailHook();
}

void ErrorState::ReportOpenFailure(const char* fileName) { ReportOpenFailureIn(nullptr, fileName); }

void ErrorState::FailOpen(const char* fileName) {
  ReportOpenFailure(fileName);
  RaiseAlways(kExitOpen);
}

void ErrorState::ReportCreateFailureIn(const char* archive, const char* fileName) {
  PrintAndLogError(ArchiveOrNull(archive), MessageText("\nCannot create %s"), GuardedName(fileName));
  Beep();
  SystemErrorDetailHook();
}

void ErrorState::ReportCreateFailure(const char* fileName) { ReportCreateFailureIn(nullptr, fileName); }

void ErrorState::FailClose(const char* fileName) {
  // After a break the message is left out, but the code is still thrown, so the caller never
  // continues.
  if (!UserBreakSeen) {
    ReportFatal(nullptr, MessageText("Cannot close the file %s"), GuardedName(fileName));
    SystemErrorDetailHook();
  }
  RaiseAlways(kExitFatal);
}

void ErrorState::ReportReadFailure(const char* archive, const char* fileName) {
  ReportFatal(archive, MessageText("Read error in the file %s"), GuardedName(fileName));
  SystemErrorDetailHook();
}

void ErrorState::FailRead(const char* fileName) {
  ReportReadFailure(nullptr, fileName);
  RaiseAlways(kExitFatal);
}

void ErrorState::ReportWriteFailure(const char* archive, const char* fileName) {
  ReportFatal(archive, MessageText("Write error in the file %s"), GuardedName(fileName));
  SystemErrorDetailHook();
}

void ErrorState::FailWrite(const char* archive, const char* fileName) {
  ReportWriteFailure(archive, fileName);
  RaiseAlways(kExitWrite);
}

void ErrorState::FailSeek(const char* fileName) {
  if (!UserBreakSeen) {
    ReportFatal(nullptr, MessageText("Seek error in the file %s"), GuardedName(fileName));
    SystemErrorDetailHook();
  }
  RaiseAlways(kExitFatal);
}

// The format is looked up in MessageText here, so callers pass the plain text with one %s. False
// sends the caller on to its failure routine.
bool ErrorState::RetryPrompt(const char* format, const char* fileName) {
  if (NoRetryPrompts) return false;
  ConsolePrint("\n");
  PrintAndLogError(nullptr, MessageText(format), fileName);
  return AskChoice(MessageText("_Retry_Abort")) == 1;
}

bool ErrorState::RetryReadPrompt(const char* fileName) {
  return RetryPrompt("Read error in the file %s", GuardedName(fileName));
}

bool ErrorState::RetryWritePrompt(const char* fileName) {
  return RetryPrompt("Write error in the file %s", GuardedName(fileName));
}

int PercentOf(int64_t part, int64_t total) {
  // Tested first, as the division below would fail on zero. The result rounds down: 3 of 8 gives
  // 300 / 8 = 37.
  if (total == 0) return 0;
  if (part > total) return 100;
  // 128-bit product: sizes near the 64-bit limit must not wrap.
  return static_cast<int>(static_cast<__int128>(part) * 100 / total);
}

void (*volatile BreakWipeHook)() = nullptr;

// The flag is set before anything else. Since the process ends without unwinding, no destructor of
// File runs: unfinished output has to be unlinked, the echo restored and the secrets wiped right
// here, before HostExitNow.
extern "C" void OnUserBreak(int) {
  // Only async-signal-safe work here: the interrupted code may hold any lock
  // or be in the middle of any buffer update.
  UserBreakSeen = true;
  static const char kMessage[] = "\nUser break\n";
  // Read once, so that both tests below see the same mode.
  const int32_t mode = ConsoleMode;
  if (mode != kConsoleSilent) HostWriteRawSafe(mode == kConsoleStderr ? 1 : 0, kMessage, sizeof(kMessage) - 1);
  HostUnlinkCreatingFiles();
  HostRestoreEcho();
  if (BreakWipeHook != nullptr) BreakWipeHook();
  HostExitNow(kExitUserBreak);
}
