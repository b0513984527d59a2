// Feeds arbitrary bytes as an archive to the test command and the technical
// listing: nothing may crash, hang or read out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "app/command_line.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/name_list.h"
#include "base/text.h"
#include "extract/extractor.h"
#include "extract/listing.h"

namespace {

std::string ArchivePath() {
  static std::string path = "/tmp/kez_fuzz_extract_" + std::to_string(getpid()) + ".kez";
  return path;
}

void RunOnce(const char* command) {
  CommandLine cmd;
  CopyText(cmd.CommandText, command, kCommandTextSize);
  CopyText(cmd.Password, "fuzz", kOptPasswordSize);
  cmd.AssumeYes = true;
  cmd.NoPercentage = true;
  cmd.FileMasks->Add("*");
  cmd.AppendArchiveName(ArchivePath().c_str(), nullptr);
  try {
    if (command[0] == 'T') {
      Extractor extractor;
      extractor.RunCommand(&cmd);
    } else {
      PrintArchiveListing(&cmd);
    }
  } catch (int) {
  } catch (std::bad_alloc&) {
  }
  CloseAllOpenFiles();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    StartupInit();
    SetConsoleOutputMode(kConsoleSilent, false);
    started = true;
  }
  FILE* f = std::fopen(ArchivePath().c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ErrState.Clear();
  RunOnce("T");
  RunOnce("VT");
  unlink(ArchivePath().c_str());
  return 0;
}
