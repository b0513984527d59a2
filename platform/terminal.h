// The terminal: whether a stream is one, and echo off for passwords.
#ifndef KEZ_PLATFORM_TERMINAL_H
#define KEZ_PLATFORM_TERMINAL_H

// stream: 0 standard input, 1 standard output, 2 standard error.
bool HostIsTerminal(int stream);

// Turns echo off on standard input when it is a terminal; true when it was
// changed (and HostRestoreEcho must follow).
bool HostEchoOff();
// Puts back the settings saved by HostEchoOff; nothing when none are saved.
// Async-signal-safe, so the break handler may call it.
void HostRestoreEcho();

#endif
