// The process and its surroundings: own path, environment, mode flag,
// signals, standard output buffering and the final exit.
#pragma once

#include <cstddef>

// Path of the running binary from /proc/self/exe; false when it cannot be
// read (then there is no program directory).
bool HostProgramPath(char* buffer, size_t size);

// Value of an environment variable, or null when it is not set.
const char* HostEnvironment(const char* name);

// The OS/2-or-DOS mode flag: DOS mode when KEZ_DOS_MODE is "1".
bool HostIsDosMode();

// SIGINT and SIGTERM go to the handler, or are ignored when it is null.
// SIGPIPE keeps its default.
void HostSetBreakSignals(void (*handler)(int));

// Standard output without buffering.
void HostUnbufferedStdout();

// Async-signal-safe write of a text to standard output (stream 0) or
// standard error (stream 1).
void HostWriteRawSafe(int stream, const char* text, size_t length);

// Ends the process at once with the status (no exit-time clean-up).
[[noreturn]] void HostExitNow(int status);
