// The working list of one update run: every file the scan found and, after
// the merge with the old archive, every block of that archive, each with
// what the update loop does with it.
#pragma once

#include <cstdint>

#include "base/grow_buffer.h"
#include "base/name_list.h"
#include "base/text.h"

class CommandOptions;

enum AddFileState : int32_t {
  Dropped = 0,
  Unchanged = 1,
  AddNew = 2,
  Replace = 3,
  KeepArchived = 4,
  DeleteArchived = 5,
  CopyBlock = 6,
};

struct AddFileEntry {
  const char* Name;
  const WideChar* WideName;
  uint64_t Size;
  uint32_t Attributes;
  uint32_t DosTime;
  uint16_t BaseLength;
  uint16_t BaseLengthWide;
  AddFileState State;
  int32_t Group;
  int32_t Order;
  int64_t ArchivedPosition;
  uint32_t Flags;  // bit 0: store only
  int32_t Version;
};

constexpr uint32_t kAddFileStoreOnly = 1;
constexpr uint32_t kAddFilePacked = 2;  // written by this run (a move may delete it)
constexpr int32_t kDefaultSolidGroup = 30000;

class AddFileList {
 public:
  explicit AddFileList(CommandOptions* options);
  AddFileList(const AddFileList&) = delete;
  AddFileList& operator=(const AddFileList&) = delete;

  void Add(const AddFileEntry& entry);
  AddFileEntry& At(int32_t i) { return Entries[i]; }
  int32_t Size() const { return Count; }

  void RebuildNames();
  void SortAndRemoveDuplicates();
  void SortByStoredName();
  bool FindStoredName(const char* storedName, int32_t* first, int32_t* end);
  void SortForSolid(bool solidOrder, bool nestedFirst);
  void ApplyOrderList();
  // Sets the groups from the lines of an order list already read.
  void ApplyOrderLines(NameList& lines);

  NameList Names;
  GrowBuffer<AddFileEntry> Entries;
  int32_t Count = 0;
  CommandOptions* Options;
  int32_t SortedCount = 0;
};

// Values of CommandOptions::ExcludePaths, the path switches.
constexpr int32_t kExcludePathsBase = 1;  // -ep1
constexpr int32_t kExcludePathsAll = 2;   // -ep
constexpr int32_t kFullPaths = 3;         // -ep2

// The -ap folder every stored name begins with, ending in '\' (empty
// without -ap).
void MakeStoredPrefix(const CommandOptions* options, char* prefix);

// The name under which a found file is stored: path switches applied,
// made safe, -ap prefix added. Either output may be null for the wide form.
// False when the name does not fit whole (the outputs then hold it cut).
bool MakeStoredName(const CommandOptions* options, const AddFileEntry& entry, char* name, WideChar* wideName);
