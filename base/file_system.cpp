#include "base/file_system.h"

#include <cstring>
#include <string>

#include "base/options.h"
#include "base/console.h"
#include "base/date_time.h"
#include "base/dir_scanner.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/file_system.h"

namespace {

constexpr int kNameSize = 1024;
constexpr int kUniqueTries = 1001;
constexpr uint32_t kUniqueRange = 999000;  // keeps base + try within six digits
constexpr char kTempTemplate[] = "__kez_000000";

}  // namespace

int32_t CreateDirWithAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  (void)wideName;
  (void)attributes;  // new directories never take their mode from the word
  return HostMakeDirectory(name);
}

void MakeDirsForPath(const char* path, const WideChar* widePath, bool keepLast) {
  char prefix[kNameSize];
  int32_t length = static_cast<int32_t>(std::strlen(path));
  if (length > kNameSize - 1) length = kNameSize - 1;
  for (int32_t i = 0; i < length; i++) {
    if (!IsSeparator(static_cast<unsigned char>(path[i]))) continue;
    std::memcpy(prefix, path, static_cast<size_t>(i));
    prefix[i] = 0;
    if (prefix[0] == 0) continue;
    if (CreateDirWithAttributes(prefix, nullptr, 0x1FF) == 0) {
      ConsolePrint(MessageText("\nCreating    %s"), GuardedPaddedName(prefix, 56));
      ConsolePrint(" %s", MessageText(" OK"));
    }
  }
  if (!keepLast) CreateDirWithAttributes(path, widePath, 0x1FF);
}

void SetDirectoryTimes(const char* name, const DateTime* modified, const DateTime* created,
                       const DateTime* accessed) {
  (void)created;
  SetTimesByName(name, modified, accessed);
}

bool RemoveEmptyDir(const char* name, const WideChar* wideName) {
  (void)wideName;
  return HostRemoveDirectory(name);
}

bool NameExists(const char* name, const WideChar* wideName) {
  (void)wideName;
  return name != nullptr && name[0] != 0 && HostNameExists(name);
}

bool NameOrMaskExists(const char* name, const WideChar* wideName) {
  if (!HasWildcards(name, wideName)) return NameExists(name, wideName);
  MaskSearch search;
  search.SetPattern(name);
  FileEntryInfo entry;
  return search.NextMatch(&entry);
}

uint32_t ReadAttributes(const char* name) {
  HostFileStatus status;
  if (HostFileStatusOf(name, &status) != kHostStatOk) return 0;
  return HostAttributesFromStatus(status);
}

bool WriteAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  (void)wideName;
  return HostApplyAttributes(name, attributes);
}

void ClearAttributes(const char* name, const WideChar* wideName) {
  WriteAttributes(name, wideName, 0);
}

bool WriteUnixMode(const char* name, uint32_t mode) { return HostApplyUnixMode(name, mode); }

bool IsDirectoryAttr(uint32_t attributes) {
  return attributes != kAttrNone && (attributes & kAttrDirectory) != 0;
}

bool IsVolumeLabelAttr(uint32_t attributes) { return (attributes & kAttrVolumeLabel) != 0; }

bool HasNoProtectAttr(uint32_t attributes) {
  return (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) == 0;
}

bool IsUnarchivableAttr(uint32_t attributes) {
  (void)attributes;
  return false;
}

bool IsSpecialFileAttr(uint32_t attributes) {
  (void)attributes;
  return false;
}

void SfxArchiveClosedHook(const char* archiveName) { (void)archiveName; }

bool RenameOnDisk(const char* oldName, const WideChar* oldWideName, const char* newName,
                  const WideChar* newWideName) {
  (void)oldWideName;
  (void)newWideName;
  return HostRenameName(oldName, newName);
}

FileIdentity FileIdentityOfStatus(const HostFileStatus& status) {
  FileIdentity id;
  id.Known = true;
  id.Device = status.Device;
  id.Inode = status.Inode;
  return id;
}

FileIdentity FileIdentityOf(const char* name) {
  HostFileStatus status;
  if (name == nullptr || HostFileStatusOf(name, &status) != kHostStatOk) return FileIdentity();
  return FileIdentityOfStatus(status);
}

bool SameFileOnDisk(const char* first, const char* second) {
  return FileIdentityOf(first).SameAs(FileIdentityOf(second));
}

bool ResolveLinkedName(const char* name, char* out) {
  constexpr int kMaxLinkHops = 40;  // as the system allows before it gives up
  char current[kNameSize];
  CopyText(current, name, kNameSize);
  for (int hop = 0; hop < kMaxLinkHops; hop++) {
    HostFileStatus status;
    if (HostLinkStatus(current, &status) != kHostStatOk || !status.IsSymlink) {
      CopyText(out, current, kNameSize);
      return true;
    }
    char target[kNameSize];
    if (!HostReadLink(current, target, kNameSize) || target[0] == 0) break;
    if (IsSeparator(static_cast<unsigned char>(target[0]))) {
      CopyText(current, target, kNameSize);
      continue;
    }
    // A relative target is read from the link's own directory.
    char joined[kNameSize];
    CopyDirPart(current, joined, kNameSize);
    if (std::strlen(joined) + std::strlen(target) >= static_cast<size_t>(kNameSize)) break;
    AppendText(joined, target, kNameSize);
    CopyText(current, joined, kNameSize);
  }
  CopyText(out, name, kNameSize);
  return false;
}

bool RemoveFromDisk(const char* name, const WideChar* wideName) {
  (void)wideName;
  return HostRemoveFile(name);
}

bool ExpandDriveRelativeName(const char* name, char* out) {
  bool whole = std::strlen(name) < static_cast<size_t>(kNameSize);
  if (IsSeparator(static_cast<unsigned char>(name[0])) || HasDriveSpec(name)) {
    if (out != name) CopyText(out, name, kNameSize);
    return whole;
  }
  char expanded[kNameSize];
  if (!HostCurrentDirectory(expanded, kNameSize)) expanded[0] = 0;
  AppendBackslash(expanded, kNameSize);
  size_t length = std::strlen(expanded) + std::strlen(name);
  AppendText(expanded, name, kNameSize);
  CopyText(out, expanded, kNameSize);
  return whole && length < static_cast<size_t>(kNameSize);
}

bool ExpandToCanonicalPath(const char* name, char* out) {
  bool whole = ExpandDriveRelativeName(name, out);
  DropDotComponents(out);
  return whole;
}

bool ExpandDriveRelativeNameW(const WideChar* name, WideChar* out) {
  if (name == nullptr || name[0] == 0) {
    out[0] = 0;
    return true;
  }
  char narrow[kNameSize];
  WideToNarrow(name, narrow, kNameSize);
  bool whole = ExpandDriveRelativeName(narrow, narrow);
  NarrowToWide(narrow, out, kNameSize);
  return whole;
}

bool IsFloppyDrive(const char* name) {
  char c = static_cast<char>(name[0] & ~0x20);
  return (c == 'A' || c == 'B') && name[1] == ':';
}

int64_t FreeDiskSpace(const char* path) {
  int64_t bytes = 0;
  if (!HostFreeSpace(path, &bytes)) return kDefaultFreeSpace;
  return bytes;
}

char* PickUniqueNameFrom(char* nameTemplate, uint32_t base) {
  int32_t length = static_cast<int32_t>(std::strlen(nameTemplate));
  if (length <= 6) return nullptr;
  for (int32_t i = 0; i < kUniqueTries; i++) {
    char digits[24];
    FormatText(digits, sizeof(digits), "%06u", base + static_cast<uint32_t>(i));
    // The buffer holds the template; base is kept small enough that the
    // number never outgrows the six characters.
    std::memcpy(nameTemplate + length - 6, digits, 6);
    nameTemplate[length - 4] = '.';
    if (!NameExists(nameTemplate)) return nameTemplate;
  }
  return nullptr;
}

char* PickUniqueName(char* nameTemplate) {
  // The process id joins the clock so that two runs started together differ.
  uint32_t base = static_cast<uint32_t>(
      (HostProcessClock() + static_cast<uint64_t>(HostProcessId()) * 1009u) % kUniqueRange);
  return PickUniqueNameFrom(nameTemplate, base);
}

bool CreateTemporaryFile(File* file, char* nameTemplate) {
  for (int32_t attempt = 0; attempt < kUniqueTries; attempt++) {
    if (PickUniqueName(nameTemplate) == nullptr) return false;
    if (file->CreateExclusive(nameTemplate)) return true;
    if (file->LastErrorCode() != kFileErrorExists) return false;
  }
  return false;
}

bool JoinWholeName(const char* first, const char* second, char* out) {
  std::string name = std::string(first) + second;
  if (name.size() >= static_cast<size_t>(kNameSize)) {
    ReportPathTooLong(nullptr, name.c_str());
    return false;
  }
  CopyText(out, name.c_str(), kNameSize);
  return true;
}

bool TempNameIn(const char* folder, char* out) { return JoinWholeName(folder, kTempTemplate, out); }

void ReportChangedElsewhere(const char* name) {
  PrintAndLogError(name, MessageText("\nCannot open %s: another run is changing the archive"), GuardedName(name));
}

bool CreateWithPrompt(OptionValues* options, File* file, char* name, WideChar* wideName,
                      int32_t mode, bool* skipped, int64_t size) {
  (void)size;
  if (skipped != nullptr) *skipped = false;
  for (;;) {
    bool exists = NameExists(name, wideName);
    // Never overwriting: a file that is there is left as it is, the open
    // archive as much as any other, and that is no failure.
    if (exists && mode == 2) {
      if (skipped != nullptr) *skipped = true;
      return false;
    }
    if (!exists) break;
    // A file the run holds open (the archive being read) is never the
    // output, whatever the answer or the overwrite mode.
    if (NameIsOpenInRun(name)) return false;
    if ((options != nullptr && options->AssumeYes) || mode == 1) break;
    bool create = false;
    bool renamed = false;
    while (!create && !renamed) {
      ConsolePrintErr(MessageText("\n\n%s already exists. Overwrite it ?"), GuardedName(name));
      int32_t answer = AskChoice(MessageText("_Yes_No_All_nEver_Rename_Quit"));
      switch (answer) {
        case 1:
          create = true;
          break;
        case 2:
          if (skipped != nullptr) *skipped = true;
          return false;
        case 3:
          if (options != nullptr) options->OverwriteMode = 1;
          mode = 1;
          create = true;
          break;
        case 4:
          if (skipped != nullptr) *skipped = true;
          if (options != nullptr) options->OverwriteMode = 2;
          return false;
        case 5: {
          ConsolePrint("%s", MessageText("\nEnter new name: "));
          char line[2 * kNameSize];
          if (!ReadConsoleLine(line, sizeof(line))) {
            // Nothing more to read: the most cautious answer is No.
            if (skipped != nullptr) *skipped = true;
            return false;
          }
          // A bare name goes into the folder of the old one. One too long
          // is not taken: the question is asked again.
          std::string folder = NamePartOf(line) == line ? std::string(name, NamePartOf(name)) : "";
          if (!JoinWholeName(folder.c_str(), line, name)) break;
          if (wideName != nullptr) wideName[0] = 0;
          renamed = true;
          break;
        }
        case 6:
          ErrState.Quit(kExitUserBreak);
          break;
        default:
          // An exhausted input never loops; AskChoice already answered No.
          if (ConsoleInputEnded()) {
            if (skipped != nullptr) *skipped = true;
            return false;
          }
          break;
      }
    }
    if (create) break;
  }
  // A file the user has is replaced only by a whole copy: it is written
  // beside the file and takes its place when the output is closed, so a run
  // that fails on the way leaves the file as it was.
  if (file != nullptr) file->SetReplaceByRename(true);
  if (file != nullptr && file->Create(name, wideName)) return true;
  if (file != nullptr && file->LastErrorCode() == kFileErrorLocked) {
    ReportChangedElsewhere(name);
    ErrState.MergeExitCode(kExitOpen);
    return false;
  }
  // Making the file writable cannot make the copy's name fit: one more try
  // would only say "Path too long" again.
  if (file != nullptr && file->LastErrorCode() == kFileErrorNameTooLong) return false;
  // A read-only file in the way is made writable for one more try; when
  // that fails too, the file keeps what it was, its read-only state too.
  uint32_t attributes = ReadAttributes(name);
  ClearAttributes(name, wideName);
  MakeDirsForPath(name, wideName, true);
  bool done = file != nullptr ? file->Create(name, wideName) : RemoveFromDisk(name, wideName);
  if (!done && attributes != 0 && NameExists(name, wideName)) WriteAttributes(name, wideName, attributes);
  return done;
}
