// Feeds arbitrary bytes as an archive to the test command and the technical
// listing: nothing may crash, hang or read out of bounds.
#include <cstdint>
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
#include "tests/fuzz/scratch.h"

namespace {

void RunOnce(const char* command, const char* archive) {
  CommandLine cmd;
  CopyText(cmd.CommandText, command, kCommandTextSize);
  CopyText(cmd.Password, "fuzz", kOptPasswordSize);
  cmd.AssumeYes = true;
  cmd.NoPercentage = true;
  // A typed name first: an entry it matches only without regard to case
  // has the names of the archive read ahead, over the same hostile bytes.
  cmd.FileMasks->Add("A.TXT");
  cmd.FileMasks->Add("*");
  cmd.AppendArchiveName(archive, nullptr);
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
  fuzz::ScratchFile archive("kez_fuzz_extract", data, size);
  if (!archive.Made()) return 0;
  ErrState.Clear();
  RunOnce("T", archive.Path());
  RunOnce("VT", archive.Path());
  return 0;
}
