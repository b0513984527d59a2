// Hostile archives given to the commands that rewrite or rebuild them:
// an update that adds a file, a delete, a rename of every entry, and the
// repair command. None may
// crash, hang or touch anything but its scratch folder.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "recovery/repair.h"
#include "tests/fuzz/scratch.h"
#include "update/archive_edit.h"
#include "update/archive_updater.h"

namespace {

void WriteFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* out = fopen(name.c_str(), "wb");
  if (out == nullptr) return;
  fwrite(data, 1, size, out);
  fclose(out);
}

void Run(const char* command, const uint8_t* data, size_t size, const char* name = "new.txt",
         const char* newName = nullptr) {
  WriteFile("arc.kez", data, size);
  ErrState.Clear();
  try {
    CommandLine cmd;
    for (const char* arg : {command, "-y", "-idp", "-pfuzz", "arc.kez", name}) cmd.TakeArgument(arg, nullptr);
    if (newName != nullptr) cmd.TakeArgument(newName, nullptr);
    cmd.CompleteParsing();
    cmd.AppendArchiveName("arc.kez", nullptr);
    if (command[0] == 'r' && command[1] == 'n') {
      RenameInArchives(&cmd);
    } else if (command[0] == 'r') {
      RepairCommand(&cmd);
    } else {
      ArchiveUpdater updater(&cmd);
      if (command[0] == 'd') updater.DeleteCommand();
      else updater.UpdateCommand();
    }
  } catch (int) {
  }
  CloseAllOpenFiles();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    SetConsoleOutputMode(kConsoleSilent, false);
    StartupInit();
    ready = true;
  }
  if (size > (1 << 20)) return 0;
  // A fresh folder per input: what one command left cannot steer the next
  // input, and the folder goes with whatever the commands made in it.
  fuzz::ScratchDir dir("kez_fuzz_update");
  if (!dir.Made()) abort();
  const uint8_t text[] = "a new file for the fuzzed archive\n";
  WriteFile("new.txt", text, sizeof text - 1);
  Run("a", data, size);
  Run("d", data, size);
  Run("rn", data, size, "*", "z/*");
  Run("r", data, size);
  return 0;
}
