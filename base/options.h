// The options record of one run: every switch value, the command word,
// the archive names and the file masks. The command line (app/) fills it;
// every layer reads it.
//
// One record lives on main's stack for the whole run; every command object
// and archive reads it through a pointer and never copies it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/date_time.h"
#include "base/grow_buffer.h"
#include "base/text.h"

class CommandOptions;
class NameList;

// What reads the names of every entry of the archive a command selects
// from, into the options' lists of masks that name an entry exactly. The
// archive being read provides it; base only asks.
class ArchivedNameReader {
 public:
  virtual void NoteArchivedNames(CommandOptions* options) = 0;

 protected:
  ~ArchivedNameReader() = default;
};

constexpr int kOptNameSize = 1024;      // paths and names, terminator included
constexpr int kOptPasswordSize = 128;   // password buffer
constexpr int kOptNameFormatSize = 80;  // -ag format
constexpr int kCommandTextSize = 1040;  // command word
constexpr int kCompressionSlots = 16;   // entries of the -mc table

// Dictionary sizes accepted by -md, in bytes.
constexpr uint32_t kDefaultDictionarySize = 4194304;
// The -v value that asks for size autodetection (only the top bit set).
constexpr int64_t kVolumeSizeAutodetect = INT64_MIN;

// Modes of an entry of the -mc table.
enum CompressionMode : int32_t {
  kCompressionNotGiven = 0,
  kCompressionDefault = 1,   // detect; the letter alone
  kCompressionForceOn = 2,   // letter followed by '+'
  kCompressionForceOff = 3,  // letter followed by '-', or -mc-
};

struct CompressionEntry {
  int32_t Mode;
  int32_t Param1;
  int32_t Param2;
};

// The -mc table, indexed by slot: 1 T (PPM for text), 2 E (x86), 4 L,
// 5 A (audio), 6 C (RGB), 7 D (delta), 8 I (Itanium), 0 any other letter.
struct CompressionSettings {
  CompressionEntry Entries[kCompressionSlots];

  CompressionEntry& operator[](int slot) { return Entries[slot]; }
  const CompressionEntry& operator[](int slot) const { return Entries[slot]; }
};

// Every plain setting of a run. Kept apart from the volume-size list so that
// resetting and wiping can treat it as one block of bytes.
struct OptionValues {
  uint32_t ExcludeAttributes;
  uint32_t DictionarySize;
  char WorkDirectory[kOptNameSize];
  char SfxModule[kOptNameSize];
  char DestinationPath[kOptNameSize];
  WideChar DestinationPathW[kOptNameSize];
  char CommentFile[kOptNameSize];
  char ArchivePath[kOptNameSize];
  char Password[kOptPasswordSize];
  bool EncryptHeaders;
  char LogFileName[kOptNameSize];
  int32_t MessageMode;  // 0 stdout, 1 stderr, 2 silent
  bool Sound;
  int32_t OverwriteMode;  // 0 ask, 1 all, 2 never
  int32_t CompressionLevel;
  int32_t RecoveryRecord;   // > 0 sectors, < 0 percent
  bool RecoveryRecordGiven;  // -rr or rr named on the command line (0 included: removal)
  int32_t RecoveryVolumes;  // > 0 count, < 0 percent
  bool NoPercentage;
  uint32_t SolidFlags;  // 1 -s, 2 -s<N>, 4 -se, 8 -sv- and -sd, 16 -sv
  int32_t SolidGroupSize;
  bool ClearArchiveAttr;
  bool OnlyArchiveAttr;
  bool AddAuthenticity;
  bool NoComments;
  bool Freshen;
  bool UpdateOnly;
  int32_t ExcludePaths;  // 0 relative, 1 -ep1, 2 -ep, 3 -ep2
  int32_t Recurse;       // 0 off, 1 -r, 2 -r0
  int64_t VolumeSize;    // 0 none, kVolumeSizeAutodetect
  int32_t NextVolumeSizeIndex;
  bool AssumeYes;
  bool NoAuthCheck;
  bool NoSolidSort;
  int32_t ArchiveTimeMode;  // 0 default, 1 -tk, 2 -tl
  int32_t NameCase;         // 0 unchanged, 1 upper, 2 lower
  bool SaveOwner;
  int32_t Priority;
  int32_t SleepTime;
  bool KeepBroken;
  bool OpenShared;
  bool NoEmptyDirs;
  bool DeleteAfter;
  bool Synchronize;
  bool GenerateName;
  char NameFormat[kOptNameFormatSize];
  bool SaveExtAttrs;
  DateTime TimeBefore;  // Year 0 = unset
  DateTime TimeAfter;
  bool OldVolumeNames;
  bool LockArchive;
  bool TestAfter;
  bool PauseVolumes;
  CompressionSettings Compression;
  char EmailAddress[kOptNameSize];
  int32_t FileVersion;  // 0 off, else N + 1
  bool NoEndBlock;
  bool ArchiveNameToPath;
  bool ShutDown;
  int32_t TimeModifiedPrecision;  // 0 none .. 4 full
  int32_t TimeCreatedPrecision;
  int32_t TimeAccessedPrecision;
  int32_t TimeArchivedPrecision;
  char StdinName[kOptNameSize];
};

class OptionSet : public OptionValues {
 public:
  OptionSet();
  ~OptionSet();
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // Every value cleared, then the defaults.
  void Reset();

  GrowBuffer<int64_t> MoreVolumeSizes;  // second and later -v sizes
};

// The stored time extraction restores under a -ts precision: null when
// the precision says that time is not restored.
const DateTime* RestoredTime(int32_t precision, const DateTime& time);

// The options and what the command line names: the command, the archives
// and the masks that select files.
class CommandOptions : public OptionSet {
 public:
  CommandOptions();
  ~CommandOptions();

  void Clear();
  void FreeLists();

  void AppendArchiveName(const char* name, const WideChar* nameW);
  // Copies the next archive name into buffers of kOptNameSize units.
  bool NextArchiveName(char* name, WideChar* nameW);

  // File selection.
  // Each file mask takes the canonical form of a stored name (MakeCanonicalName),
  // so every spelling of a name selects the entry an update stored for it.
  void MakeMasksCanonical();
  bool IsExcludedName(const char* name, bool fullPathCheck);
  // Whether every name below a found folder is excluded: an exclusion
  // without wildcards names the folder or one it lies in. A walk then need
  // not enter the folder.
  bool ExcludesAllBelow(const char* folder);
  bool IsStoreOnlyName(const char* name);
  bool IsOutsideTimeRange(const DateTime& time);

  bool ListFileRead = false;
  bool SwitchesEnded = false;
  bool BareOutput = false;  // lb, vb: no banner, no final line break
  char CommandText[kCommandTextSize] = {};
  WideChar CommandTextW[kCommandTextSize] = {};
  char ArchiveName[kOptNameSize] = {};
  WideChar ArchiveNameW[kOptNameSize] = {};
  NameList* FileMasks = nullptr;
  // Per file mask: the archive being read holds an entry it names exactly,
  // so the mask selects nothing that matches it only without regard to case.
  std::vector<bool> MaskNamesEntry;
  NameList* Exclusions = nullptr;
  // The same for each exclusion mask.
  std::vector<bool> ExclusionNamesEntry;
  // The same for the -ap folder of an extraction: an entry lies in it as typed.
  bool ArchivePathNamesEntry = false;
  // Fills the lists above when they are first needed: by an entry that a
  // mask without wildcards (or the folder of one with wildcards in its name
  // part, or the -ap folder) matches other than exactly, the only entry whose
  // selection they decide. Set by the archive being read; asked once.
  ArchivedNameReader* PendingNameReader = nullptr;
  void ReadArchivedNamesIfPending();
  NameList* ArchiveNames = nullptr;
  NameList* StoreOnlyMasks = nullptr;
};
