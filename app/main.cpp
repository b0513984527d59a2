// Program entry: start-up, the one try block of the run, and the exit code.
#include <new>

#include "app/command_line.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/host.h"

// Carries one run from start-up to exit code. Switches are gathered first, console, log and prompt
// settings are passed on next, and then the command runs. An exception becomes an exit code merged
// into the shared error state, whose code is returned once the open files are closed.
int main(int argc, char* argv[]) {
  HostUnbufferedStdout();
  char programPath[kNameBufferSize];
  CopyText(programPath, argc > 0 && argv[0] != nullptr ? argv[0] : "", kNameBufferSize);
  ProgramDirectory(programPath, -1);
  ErrState.InstallBreakHandlers(true);
  StartupInit();

  try {
    CommandLine cmd;
    if (CommandLine::ConfigAllowed(argc, argv)) {
      cmd.ApplyConfigFile();
      cmd.ApplyEnvironment();
    }
    // Arguments come last so that they override: with "-m1" in the environment and "-m5" here,
    // CompressionLevel ends as 5.
    for (int i = 1; i < argc; i++) cmd.TakeArgument(argv[i], nullptr);
    cmd.CompleteParsing();

    SetConsoleOutputMode(cmd.MessageMode, cmd.Sound);
    SetIdleSleep(cmd.SleepTime);
    SetLogFileName(cmd.LogFileName);
    ErrState.NoRetryPrompts = cmd.AssumeYes || cmd.MessageMode == kConsoleSilent;
    ErrState.ShutDownRequested = cmd.ShutDown;

    cmd.PrintBanner();
    cmd.RunCommand();
  } catch (int code) {
    ErrState.MergeExitCode(code);
  } catch (const std::bad_alloc&) {
    ErrState.MergeExitCode(kExitMemory);
  } catch (...) {
    ErrState.MergeExitCode(kExitFatal);
  }

  CloseAllOpenFiles();
  return ErrState.Code;
}
