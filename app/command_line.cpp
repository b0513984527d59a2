// Filling the command line from "kez.ini", the environment and the arguments.
#include "app/command_line.h"

#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/date_time.h"
#include "base/dir_scanner.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/list_file.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/text.h"
#include "format/comments.h"
#include "platform/host.h"

bool BannerShown = false;

namespace {

const char kConfigName[] = "kez.ini";
const char kConfigKey[] = "switches=";
constexpr int32_t kConfigKeyLength = sizeof(kConfigKey) - 1;
const char kEnvironmentName[] = "KEZ";

class WipeOnExit {
 public:
  WipeOnExit(void* data, size_t size) : data_(static_cast<volatile char*>(data)), size_(size) {}
  ~WipeOnExit() {
    for (size_t i = 0; i < size_; i++) data_[i] = 0;
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  volatile char* data_;
  size_t size_;
};

bool IsUpdateCommand(char k) { return k == 'A' || k == 'F' || k == 'U' || k == 'M'; }

}  // namespace

bool CommandLine::ConfigAllowed(int argc, const char* const* argv) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (arg != nullptr && IsSwitchChar(arg[0]) && CaseFoldCompare(arg + 1, "cfg-") == 0) return false;
  }
  return true;
}

void CommandLine::ApplyConfigFile() {
  NameList lines;
  ReadListFile(kConfigName, &lines, true, false, false, false);
  WipeOnExit wipe(lines.Text.Items, size_t(lines.Text.Count));
  for (const char* line = lines.NextName(); line != nullptr; line = lines.NextName()) {
    if (CaseFoldCompareN(line, kConfigKey, kConfigKeyLength) == 0 && strlen(line) >= size_t(kConfigKeyLength)) {
      ApplySwitchString(line + kConfigKeyLength);
    }
  }
}

void CommandLine::ApplyEnvironment() {
  const char* value = HostEnvironment(kEnvironmentName);
  if (value != nullptr) ApplySwitchString(value);
}

void CommandLine::ApplySwitchString(const char* source) {
  // Work on a copy: each switch is cut out in place while it is applied.
  std::vector<char> text(source, source + strlen(source) + 1);
  // The text may hold a password; wipe the copy however this ends.
  WipeOnExit wipe(text.data(), text.size());
  size_t pos = 0;
  while (true) {
    while (text[pos] != 0 && !IsSwitchChar(text[pos])) pos++;
    if (text[pos] == 0) return;
    size_t end = pos + 1;
    while (text[end] != 0 && !(text[end] == ' ' && IsSwitchChar(text[end + 1]))) end++;
    const char saved = text[end];
    text[end] = 0;
    ApplySwitch(&text[pos + 1]);
    text[end] = saved;
    pos = end;
  }
}

void CommandLine::TakeArgument(const char* arg, const WideChar* argW) {
  if (IsSwitchChar(arg[0]) && !SwitchesEnded) {
    if (arg[1] == '-') {
      SwitchesEnded = true;
    } else {
      ApplySwitch(arg + 1);
    }
    return;
  }
  if (CommandText[0] == 0) {
    SetField(CommandText, arg, kCommandTextSize, arg);
    if (argW != nullptr) CopyWide(CommandTextW, argW, kCommandTextSize);
    if (UpperChar(CommandText[0]) == 'S') ApplySwitchSfx(CommandText[1] != 0 ? CommandText + 1 : "default.sfx");
    CommandText[0] = UpperChar(CommandText[0]);
    // The find string of i and the module name of s keep their case.
    if (CommandText[0] != 'I' && CommandText[0] != 'S') UpperCaseInPlace(CommandText);
    return;
  }
  if (ArchiveName[0] == 0) {
    SetField(ArchiveName, arg, kOptNameSize, arg);
    if (argW != nullptr) CopyWide(ArchiveNameW, argW, kOptNameSize);
    return;
  }
  const char k = CommandText[0];
  const bool update = IsUpdateCommand(k);
  const char last = arg[0] != 0 ? *LastCharOf(arg) : 0;
  const bool pathLike = last == '\\' || last == '/' || last == ':';
  // Commands that neither write nor read files outside the archive take a
  // path-like argument as the folder it names: "d arc.kez sub/" selects
  // what "d arc.kez sub" does. For the others it stays a destination.
  const bool selectsOnly = k == 'D' || k == 'L' || k == 'V' || std::strcmp(CommandText, "RN") == 0 ||
                           std::strcmp(CommandText, "CF") == 0;
  if (pathLike && selectsOnly && last != ':') {
    FileMasks->Add(arg);
    return;
  }
  if (pathLike && !update) {
    SetField(DestinationPath, arg, kOptNameSize, arg);
    return;
  }
  if ((update || k == 'T') && arg[0] != '@') {
    FileMasks->Add(arg);
    return;
  }
  FileEntryInfo entry;
  const bool found = StatFileEntry(arg, nullptr, &entry);
  if (!found && arg[0] == '@' && !HasWildcards(arg)) {
    ReadListArgument(arg + 1, FileMasks);
    ListFileRead = true;
    return;
  }
  if (found && entry.IsDirectory && (k == 'X' || k == 'E') && DestinationPath[0] == 0) {
    SetField(DestinationPath, arg, kOptNameSize - 1, arg);
    AppendBackslash(DestinationPath, kOptNameSize);
    return;
  }
  FileMasks->Add(arg);
}

void CommandLine::CompleteParsing() {
  if (FileMasks->ItemCount == 0 && !ListFileRead) FileMasks->Add("*");
  const char k = CommandText[0];
  // Update commands look their masks up on disk as typed; every other
  // command compares them with stored names.
  if (!IsUpdateCommand(k)) MakeMasksCanonical();
  if (k == 'X' || k == 'E') TestAfter = false;
  if (IsUpdateCommand(k) && StdinName[0] != 0) {
    // The data comes from standard input: a prompt answered or a list read
    // from it took part of the data, and a comment from it would take more.
    if (StdinWasRead() || strcmp(CommentFile, kCommentFromStdin) == 0) FailStdinHoldsData();
    ReserveStdinForData();
  }
  BareOutput = (k == 'L' || k == 'V') && UpperChar(CommandText[1]) == 'B';
}

void CommandLine::PrintBanner() {
  if (BareOutput || BannerShown) return;
  BannerShown = true;
  char version[16];
  FormatText(version, sizeof(version), "%d.%02d", kVersionMajor, kVersionMinor);
  ConsolePrint(MessageText("\nKEZ %s    %d %s %d"), version, kReleaseDay,
               MonthAbbreviation(kReleaseMonthIndex), kReleaseYear);
}
