/*
 * Switches terminal echo off and back on; both calls share one saved copy of the settings and a
 * flag that says whether there is anything to restore.
 */
#include "platform/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {
struct termios savedSettings;
volatile sig_atomic_t settingsSaved = 0;
}  // namespace

bool HostIsTerminal(int stream) {
  if (stream < 0 || stream > 2) return false;
  return isatty(stream) == 1;
}

bool HostEchoOff() {
  if (isatty(STDIN_FILENO) != 1) return false;
  struct termios settings;
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return false;
  // Saved and flagged before the change, so a break arriving right after tcsetattr still finds
  // settings to restore.
  savedSettings = settings;
  settingsSaved = 1;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    settingsSaved = 0;
    return false;
  }
  return true;
}

void HostRestoreEcho() {
  if (settingsSaved == 0) return;
  // tcsetattr is async-signal-safe; the saved copy is complete before the
  // flag is raised.
  tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
  settingsSaved = 0;
}
