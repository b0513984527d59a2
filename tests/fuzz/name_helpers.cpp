// Names read from archives: the unsafe-path stripper must leave nothing that
// leads outside the destination, and no name helper may read or write out of
// bounds on any input. The input is "mask NUL name".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/path.h"
#include "base/volume_name.h"
#include "base/wildcard.h"

namespace {

constexpr size_t kMaxInput = 4096;

void CheckSafe(const char* s) {
  if (IsSeparator(s[0]) || (s[0] != 0 && s[1] == ':')) abort();
  if (std::strcmp(s, "..") == 0) abort();
  size_t n = std::strlen(s);
  for (size_t i = 0; i + 1 < n; i++) {
    if (s[i] != '.' || s[i + 1] != '.') continue;
    bool startsPart = i == 0 || IsSeparator(s[i - 1]);
    bool endsPart = i + 2 == n || IsSeparator(s[i + 2]);
    if (startsPart && endsPart) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string mask = split == std::string::npos ? "*" : input.substr(0, split);
  std::string name = split == std::string::npos ? input : input.substr(split + 1);
  name = name.c_str();  // up to an inner terminator, as a stored name is read

  char output[kNameBufferSize];
  StripUnsafePath(name.c_str(), output);
  CheckSafe(output);
  std::u16string wide(name.begin(), name.end());
  for (auto& unit : wide) unit = char16_t(int16_t(int8_t(unit)));
  WideChar wideOutput[kNameBufferSize];
  StripUnsafePathW(wide.c_str(), wideOutput);
  char narrowed[kNameBufferSize];
  WideToNarrow(wideOutput, narrowed, kNameBufferSize);
  CheckSafe(narrowed);

  // A typed name's canonical form is as safe, and a second pass keeps it.
  char canonical[kNameBufferSize];
  MakeCanonicalName(name.c_str(), canonical);
  CheckSafe(canonical);
  char again[kNameBufferSize];
  MakeCanonicalName(canonical, again);
  if (std::strcmp(canonical, again) != 0) abort();
  WideChar wideCanonical[kNameBufferSize];
  MakeCanonicalNameW(wide.c_str(), wideCanonical);
  WideToNarrow(wideCanonical, narrowed, kNameBufferSize);
  CheckSafe(narrowed);
  IsOrLiesInExactly(mask.c_str(), canonical);

  std::u16string wideMask(mask.begin(), mask.end());
  MatchFileName(mask.c_str(), name.c_str(), PathMode::Subtree);
  MatchFileName(mask.c_str(), name.c_str(), PathMode::ItemOrInside);
  MatchFileNameW(wideMask.c_str(), wide.c_str(), PathMode::SameFolder);
  MatchWildcard(mask.c_str(), output);

  char buffer[kNameBufferSize];
  CopyText(buffer, output, kNameBufferSize);
  SanitizeName(buffer);
  for (size_t i = 0; buffer[i] != 0; i++) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c < 0x20 || c >= 0x80 || std::strchr("?*<>|\"=", c) != nullptr || (c == ':' && i >= 2)) abort();
  }
  CopyText(buffer, output, kNameBufferSize);
  SplitVersionSuffix(buffer, nullptr, true);
  CopyText(buffer, output, kNameBufferSize);
  StepVolumeName(buffer, false);
  StepVolumeName(buffer, true);
  VolumeDigitsOf(buffer);
  return 0;
}
