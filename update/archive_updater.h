// The update commands a, u, f and m (and d): scan the masks into the
// add-file list, merge the old archive's blocks, and write the new archive
// entry by entry, through a temporary archive when one exists already.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/text.h"
#include "codec/coder_io.h"
#include "extract/extractor.h"
#include "update/add_file_list.h"
#include "update/pending_file_queue.h"

class Archive;
class CommandOptions;
class Compressor;
class Decompressor;
struct EntryHead;
struct FileEntryInfo;

class ArchiveUpdater {
 public:
  explicit ArchiveUpdater(CommandOptions* options);
  ~ArchiveUpdater();
  ArchiveUpdater(const ArchiveUpdater&) = delete;
  ArchiveUpdater& operator=(const ArchiveUpdater&) = delete;

  void UpdateCommand();
  void UpdateArchive(char* archiveName, WideChar* archiveNameW, const char* command);
  bool AcceptFoundFile(const char* archiveName, const FileEntryInfo& found);
  // Whether the found file is one a volume of the set being made is written
  // over (by identity on disk, whatever its name).
  bool IsVolumeOfNewSet(const FileEntryInfo& found) const;
  // Called when this run makes a volume set (no archive of content stands
  // under the name).
  void NoteNewSetFiles(const char* archiveName);
  // A file that did not reach the archive whole (its extended attributes
  // could not be stored): a move keeps it.
  void KeepSource(const char* name) { KeptSources.push_back(name); }

  void MergeArchivedEntries(Archive& oldArchive, AddFileList& list, bool* repackAll);
  // One archived file header as the merge matches it with the found files.
  struct ArchivedFile;
  // Looks for the found file stored under the archived name (its wide form
  // null when it has none): exactly, or in the loose pass without regard to
  // case among the files no archived name took exactly. Sets the file's
  // state when one is found.
  bool MatchArchivedFile(ArchivedFile& file, const char* name, const WideChar* wideName, AddFileList& list,
                         bool loosePass, std::vector<bool>& takenExactly);
  // With -ver: a found file whose archived copies would be named past the
  // limit by their version numbers gets "Path too long" and is not added;
  // those copies stay as they are.
  void RefuseVersionsPastTheLimit(AddFileList& list, const char* archiveName);

  void AnalyzeSolidUpTo(Archive& oldArchive, int64_t position, Decompressor& decoder);
  void RepackSolidEntry(Archive& oldArchive, Archive& newArchive, Compressor& compressor, Decompressor& decoder,
                        int32_t version);
  void SetupEntryDecryption(Archive& oldArchive, Compressor* compressorToFinish);
  void CheckUnpackVersion(Archive& archive);
  [[noreturn]] void ReportCrcFailure(Archive& archive, const char* name);
  void DeleteCommand();
  void DeleteFromArchive(const char* archiveName, const WideChar* archiveNameW);

  PendingFileQueue Queue;
  CommandOptions* Options;
  Extractor TestExtractor;
  int32_t RepackCount = 0;
  uint64_t KeptUnpackedTotal = 0;
  int32_t MaxVersionCount = 0;
  bool SolidContinues = false;
  bool DecodeSolid = false;
  // The file on disk the archive name reaches, noted before the scan.
  FileIdentity ArchiveIdentity;
  std::vector<FileIdentity> NewSetFiles;
  std::vector<std::string> KeptSources;
  CoderIO PackChannel;

 private:
  // Working state of one UpdateArchive call that the loop shares.
  struct RunState;
  void PackEntries(RunState& run);
  void WriteCopyBlock(RunState& run, const AddFileEntry& entry);
  void WriteDeleted(RunState& run, const AddFileEntry& entry);
  void WriteKept(RunState& run, const AddFileEntry& entry);
  // false when the file could not be opened (it was then dropped or kept).
  bool WriteNew(RunState& run, AddFileEntry& entry, int32_t index);
  bool DropUnreadable(RunState& run, AddFileEntry& entry, int32_t index);
  void ReadArchivedBlock(RunState& run, const AddFileEntry& entry);
  void StartSolidGroupIfDue(RunState& run, const char* storedName, uint64_t size, const char* volumeBefore);
  void TestNewArchive(const char* archiveName, const WideChar* archiveNameW);
  void MoveSources(AddFileList& list);
};

uint16_t DictionaryFlagBits(uint32_t dictionarySize);
// ";<number>", the number padded with zeros to the width of the -ver limit.
constexpr int32_t kVersionSuffixSize = 24;
void MakeVersionSuffix(int32_t version, int32_t maxVersionCount, char* suffix);
void AppendVersionSuffix(EntryHead& head, int32_t version, int32_t maxVersionCount);
// archiveIdentity is the file on disk archiveName reaches, taken once for a scan.
bool IsSameFileAsArchive(const char* archiveName, const FileIdentity& archiveIdentity, const FileEntryInfo& found,
                         CommandOptions* options, bool recognise);
void StoreFileData(CoderIO& channel);
