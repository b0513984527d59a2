// Feeds arbitrary text to the switch-string reader used for "kez.ini" lines
// and the KEZ variable: every switch form must parse without overrunning a
// field or wrapping a number.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "base/console.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Password prompts must meet the end of input, not a waiting terminal.
  if (freopen("/dev/null", "r", stdin) == nullptr) return 1;
  SetConsoleOutputMode(kConsoleSilent, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // List files (-x@name) would read arbitrary files; leave them out.
  if (text.find('@') != std::string::npos) return 0;
  // Stop at an embedded NUL, as the environment would.
  text = text.c_str();
  try {
    CommandLine cmd;
    cmd.ApplySwitchString(text.c_str());
  } catch (int) {
    // Unknown options and the help text end the run by design.
  }
  return 0;
}
