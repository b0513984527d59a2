// Turning masks into the files and directories on disk: StatFileEntry for
// one name, MaskSearch for one directory and one mask, DirTreeScanner for a
// list of masks with optional recursion.
//
// Only regular files and directories come out: symbolic links (also links
// to directories), FIFOs, sockets and devices are skipped with a message,
// and names that hold a '\' (which the program would read as a separator)
// are reported and skipped.
#ifndef KEZ_BASE_DIR_SCANNER_H
#define KEZ_BASE_DIR_SCANNER_H

#include <cstdint>

#include "base/date_time.h"
#include "base/file_system.h"
#include "base/text.h"

class NameList;
struct HostDir;

constexpr int kScanNameSize = 1024;
constexpr int kMaxScanLevels = 512;
constexpr int32_t kMaxScanDepth = 510;

// Recurse modes (-r-, -r, -r0).
constexpr int32_t kRecurseNever = 0;
constexpr int32_t kRecurseAlways = 1;
constexpr int32_t kRecurseWildcards = 2;
// Scan modes.
constexpr int32_t kScanFiles = 0;
constexpr int32_t kScanFilesAndDirs = 1;

struct FileEntryInfo {
  char Name[kScanNameSize] = {};
  WideChar WideName[kScanNameSize] = {};
  int64_t Size = 0;
  uint32_t Attributes = 0;
  uint32_t DosTime = 0;
  bool IsDirectory = false;
  // A link, FIFO, socket or device: never archived.
  bool IsSpecial = false;
  DateTime ModifiedTime;
  DateTime CreatedTime;
  DateTime AccessedTime;
  // The last failure was something other than a missing file or directory.
  bool Error = false;
  // The file found (a link's own identity unless it was followed).
  FileIdentity Identity;
};

// Status of one name, without following a final link. False for a name
// with wildcards or one that cannot be found.
bool StatFileEntry(const char* name, const WideChar* wideName, FileEntryInfo* entry);

class MaskSearch {
 public:
  MaskSearch();
  ~MaskSearch();
  MaskSearch(const MaskSearch&) = delete;
  MaskSearch& operator=(const MaskSearch&) = delete;

  void SetPattern(const char* mask);
  void SetPatternWide(const WideChar* wideMask);
  // The next matching entry of the directory; false at the end.
  bool NextMatch(FileEntryInfo* entry);

  // What the caller selects when it lists more than it reports: a walk
  // lists "*" to find folders but reports only names matching its pattern,
  // and enters every folder it finds. Unreadable and unnamable entries are
  // reported only when selected, so that a walk is not failed by what it
  // never asked for. By default: the own pattern, and folders not entered.
  void SetSelection(const char* pattern, bool entersFolders);

  // Selected entries reported and skipped: status unreadable, a '\' in the
  // name, or a path too long to be named (also counted in TooLongCount).
  int32_t SkippedCount = 0;
  int32_t TooLongCount = 0;

 private:
  char Mask[kScanNameSize] = {};
  WideChar WideMask[kScanNameSize] = {};
  bool FirstCall = true;
  HostDir* Stream = nullptr;
  char Selection[kScanNameSize] = {};  // empty: the name part of Mask
  bool EntersFolders = false;

  bool Selects(const char* found) const;
};

class DirTreeScanner {
 public:
  DirTreeScanner(NameList* masks, int32_t recurse, int32_t scanMode);
  ~DirTreeScanner();
  DirTreeScanner(const DirTreeScanner&) = delete;
  DirTreeScanner& operator=(const DirTreeScanner&) = delete;

  // 0 when an entry was filled, 1 when there is nothing more.
  int32_t NextEntry(FileEntryInfo* entry);
  int32_t Errors() const { return ErrorCount; }

  int32_t ErrorCount = 0;
  // Names reported as not found or not readable, counted or not: a caller
  // that archives what was found knows from it that something is missing.
  int32_t ReportedCount = 0;
  // A link that ends at a regular file is taken as that file (under the
  // link's name) instead of being skipped: archive names the user typed.
  bool FollowFileLinks = false;
  // Asked before a found folder is entered: true keeps the walk out of it,
  // and so out of what could go wrong in it, when nothing below it could
  // be taken (every name there is excluded).
  bool (*LeavesOut)(void* context, const char* folder) = nullptr;
  void* LeavesOutContext = nullptr;

 private:
  bool LoadNextMask();
  int32_t Step(FileEntryInfo* entry);
  void ReturnToParent();

  MaskSearch* Levels[kMaxScanLevels] = {};
  int32_t Depth = 0;
  NameList* Masks;
  int32_t Recurse;
  int32_t ScanMode;
  char Mask[kScanNameSize] = {};
  WideChar WideMask[kScanNameSize] = {};
  bool TopRecurse = false;
  bool PlainName = false;
};

#endif
