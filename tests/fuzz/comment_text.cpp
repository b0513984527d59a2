// Archive comments reach the console through the escape-sequence guard.
#include <cstddef>
#include <cstdint>

#include "base/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  SetConsoleOutputMode(kConsoleSilent, false);
  const char* text = reinterpret_cast<const char*>(data);
  int32_t n = static_cast<int32_t>(size);
  FindAnsiSequence(text, n);
  PrintComment(text, n);
  return 0;
}
