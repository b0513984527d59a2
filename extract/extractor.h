// Extractor: the commands e (extract without paths), x (extract with paths),
// t (test), p (print to standard output) and i (find a string). It walks the
// blocks of every archive named on the command line and decides, for each
// file header, whether the entry is written, decoded only or passed over;
// entry_output.cpp writes the entry.
#ifndef KEZ_EXTRACT_EXTRACTOR_H
#define KEZ_EXTRACT_EXTRACTOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/text.h"
#include "codec/coder_io.h"

class Archive;
class CommandOptions;
class Decompressor;

// The authenticity check (verify, or report the last result) that
// extraction and listing call; its owner installs it, and while it is null
// nothing is checked.
struct ExtractFormatHooks {
  void (*VerifyAuthenticity)(Archive& archive, bool verify) = nullptr;
};
extern ExtractFormatHooks ExtractHooks;

inline void VerifyAuthenticity(Archive& archive, bool verify) {
  if (ExtractHooks.VerifyAuthenticity != nullptr) ExtractHooks.VerifyAuthenticity(archive, verify);
}

constexpr int32_t kExtractNameSize = 1024;
constexpr int32_t kExtractPasswordSize = 128;

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void RunCommand(CommandOptions* cmd);
  void BeginArchive(CommandOptions* cmd, Archive& archive);
  // 1: restart with the (changed) archive name; 0: done.
  int32_t ProcessArchive(CommandOptions* cmd);
  // 1: read the next block; 0: stop processing this archive.
  int32_t HandleBlock(CommandOptions* cmd, Archive& archive, int32_t readResult, bool* restart);

  // The data channel handed to the volume layer, the decoder and the
  // stored-data copy; it comes first, as the channel the extractor is.
  CoderIO Channel;

  // Read by tests and the update command's test pass.
  uint32_t FilesProcessed() const { return filesProcessed_; }
  const char* ArchiveName() const { return archiveName_; }

 private:
  // What the file-header decisions hand to the output of the entry.
  struct EntryPlan {
    char workName[kExtractNameSize];
    bool matched;
    bool write;
    bool skipMode;
    // A folder entry that is the destination itself (x -ap of that folder).
    bool destinationItself = false;
  };
  enum Destination { kDestinationMade, kDestinationItself, kDestinationTooLong };

  int32_t HandleFileHeader(CommandOptions* cmd, Archive& archive, bool* restart);
  bool AskPassword(CommandOptions* cmd, Archive& archive, const char* workName);
  Destination BuildDestination(CommandOptions* cmd, const char* workName, bool isDirectory);
  // Output of one entry (entry_output.cpp); returns the block result.
  int32_t OutputEntry(CommandOptions* cmd, Archive& archive, EntryPlan& plan);
  int32_t OutputDirectory(CommandOptions* cmd, Archive& archive, EntryPlan& plan);
  int32_t AfterEntry(Archive& archive, const EntryPlan& plan, bool decoded);
  bool DestinationIsSafe() const;
  // Sets the attributes and times of the folders made or met, noted as
  // their entries came.
  void FinishFolders();
  bool DestinationIsVolume(const Archive& archive) const;

  Decompressor* decompressor_ = nullptr;
  uint32_t filesProcessed_ = 0;
  int32_t filesSeen_ = 0;
  uint32_t namesMatched_ = 0;
  bool firstFile_ = true;
  bool allExact_ = true;
  bool recoveryTried_ = false;
  char archiveName_[kExtractNameSize] = {};
  WideChar archiveNameW_[kExtractNameSize] = {};
  char password_[kExtractPasswordSize] = {};
  bool askNoMore_ = false;
  bool lastFileExtracted_ = false;
  char destName_[kExtractNameSize] = {};
  WideChar destNameW_[kExtractNameSize] = {};
  // The whole destination when it does not fit destName_ (for the report).
  std::string destLongName_;
  // Where the part of destName_ taken from the archive begins.
  int32_t destFromArchive_ = 0;
  // Attributes and times of extracted folders, set once everything inside
  // them is out: whatever is extracted into a folder later changes its
  // times, and a read-only folder would take no more files.
  struct FolderState {
    std::string name;
    uint32_t attributes;
    DateTime modified, created, accessed;
    bool hasModified, hasCreated, hasAccessed;
  };
  std::vector<FolderState> folders_;
};

// Copies stored data from the channel's packed reader to its unpacked
// writer; a negative size means no limit. Packed bytes beyond the size are
// read and dropped.
void CopyStoredData(CoderIO& channel, int64_t size);

#endif
