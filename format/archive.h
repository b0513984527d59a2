// The open archive: a File that knows the block format. Reading (marker
// search, block reader, old format) lives in archive.cpp; writing, data
// headers, the temporary archive, copy-through and replacement in the
// further archive_*.cpp files; comments in comments.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "base/date_time.h"
#include "base/file.h"
#include "base/grow_buffer.h"
#include "base/options.h"
#include "base/text.h"
#include "codec/channel_archive.h"
#include "format/block_format.h"

class ArchiveCipher;
class CoderIO;
class CommandOptions;
class Compressor;
class OptionSet;

// Writers of the blocks that close an archive and that other subsystems
// own (authenticity information, recovery record). A writer left null is
// not called; the owning subsystem installs its routine before it is needed.
struct ArchiveTrailerWriters {
  // Adds the authenticity block for the archive name (and wide name).
  void (*AddAuthenticity)(class Archive& archive, const char* name, const WideChar* nameW) = nullptr;
  // Parity-sector count for a -rr value and the archive's present size.
  int32_t (*RecoverySectorsFor)(int32_t rrValue, int64_t archiveSize) = nullptr;
  // Writes the recovery record for the options' -rr value (a positive value
  // is a parity-sector count, a negative one a percentage).
  void (*AddRecoveryRecord)(class Archive& archive, int32_t rrValue) = nullptr;
  // True when every sector before the archive's recovery record still has
  // the checksum the record holds for it.
  bool (*RecordMatchesArchive)(class Archive& archive) = nullptr;
  // Bytes the authenticity block takes for an archive name (volume sizing).
  int32_t (*AuthBlockSize)(const char* archiveName) = nullptr;
};
extern ArchiveTrailerWriters TrailerWriters;

// The quiet rebuild of a missing volume from recovery volumes; installed by
// the recovery subsystem. Returns true when it rebuilt something.
extern bool (*RebuildMissingVolume)(const char* volumeName);

class Archive : public File, public ChannelArchive, private ArchivedNameReader {
 public:
  explicit Archive(OptionSet* options = nullptr);
  ~Archive() override;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // --- Opening and recognition -------------------------------------------
  // Opens for reading and recognises; "\n%s is not KEZ archive" and false
  // when it is no archive (damaged main headers refused).
  // With toChange the archive's change lock is taken first (LockToChange).
  bool TryOpen(const char* name, const WideChar* nameW, bool toChange = false);
  // Opens (exit code 6 when it cannot) and RecogniseOrFail(false); with
  // toChange the change lock too, exit code 6 when another run holds it.
  void OpenAndRecognise(const char* name, const WideChar* nameW, bool toChange = false);
  // Makes an archive that did not exist and takes its change lock; the run
  // ends (exit code 6 when another run made it meanwhile, else 9) when it
  // cannot.
  void CreateToChange(const char* name, const WideChar* nameW);
  // Recognise; "\nERROR: Bad archive %s\n" and exit code 2 when it fails.
  void RecogniseOrFail(bool acceptDamagedMain);
  bool Recognise(bool acceptDamagedMain);
  // Reading that reports nothing and merges no exit code; damage is still
  // noted in DamagedHeader.
  void SetQuietReading(bool on) { quietReading_ = on; }
  // The 7-byte marker (IsOldFormat cleared) or the 4-byte old marker (set).
  bool TestMarker(const uint8_t* bytes);

  // The archive is read to select entries by the command's file masks. The
  // first entry that a mask without wildcards matches other than exactly
  // has the file headers of the set read, from the volume the next
  // Recognise opens on, to note which masks name an archived entry exactly.
  void SelectEntriesFor(CommandOptions* options);

  // --- Reading blocks ----------------------------------------------------
  // Header bytes held, or 0 at the end and after a header error.
  int32_t ReadBlock();
  // The next block of an archive being rewritten; false at the end block,
  // at authenticity information or at the end of the file. A damaged or cut block stops the command with
  // FailCorruptArchive, so the copy never ends early.
  bool ReadBlockToRewrite();
  int32_t ReadOldFormatBlock();
  void SkipBlock();
  int32_t FindBlock(BlockType kind);
  int32_t FindDataHeader(const char* name);
  // The current data header's data into the array (or the file); checked.
  bool ReadDataHeaderPayload(GrowBuffer<uint8_t>* data, File* target);
  int32_t RecoverySectorCount(bool searchWhenUnknown);
  // The block just read holds authenticity information: readers take no
  // file after it, since nothing after it is covered by it.
  bool BlockIsAuthenticity() const;
  // Where what readers take of this archive (or volume) ends: at the end
  // block, and at a file header after authenticity information. Every walk
  // over the blocks asks it of each block it reads, so that the listing,
  // extraction, the volume switch and the rewrites all see the same
  // entries. The rule is kept by where the authenticity block stands, not by
  // which walk met it: a side search (the comment, the recovery record) may
  // pass it before or after the main walk. Recognise forgets it for each
  // volume.
  bool BlockEndsArchive();
  // The end block just read calls for the next volume: it says one follows
  // and the main header says this archive is a volume. A lone archive's end
  // block cannot pull a sibling file into the run.
  bool EndCallsNextVolume() const;
  // Where a volume ends (BlockEndsArchive), whether the run goes on to the
  // next volume: the end block calls for it, or the last file this volume
  // gives readers goes on in it.
  bool NextVolumeFollows() const;
  // The name of the last file this volume gives readers when its data goes
  // on in the next volume, else "". Kept by where that file stands, like the
  // end rule, so that any walk that has passed it gives the same answer.
  const char* ContinuingEntry() const { return continuingEntry_; }
  // The header just read (of this volume) carries on the entry of the
  // previous volume named `splitName`: this is a volume, and the header is
  // that entry's continuation. Anything else (another set, a volume out of
  // order) ends the set before this volume.
  bool ContinuesEntry(const EntryHead& head, const char* splitName) const;
  // The volumes of this set are named by the old scheme (.kez, .k00, ...),
  // not numbered: for stepping from one volume's name to the next.
  bool UsesOldVolumeNames() const;

  // --- The current file header -------------------------------------------
  bool EntryIsDirectory() const;
  bool EntryIsVolumeLabel() const;
  void NormaliseAttributes();
  void FinishEntryHead();
  int32_t FileHeadFixedSize() const;
  int32_t FileHeadTailSize() const;
  void ApplyNameCase(char* name) const;
  void ApplyWideNameCase(WideChar* name) const;
  void NoteNewestTime(const EntryHead& entry);
  // A new or rewritten archive takes encrypted headers: -hp with a password
  // (a rewrite also keeps those of its source).
  void TakeHeadEncryptionAsked();
  void SetNewestTime(const DateTime* time);
  void ChargeVolumeSpace(int64_t headerSize);

  // --- Writing -------------------------------------------------------------
  // One block at the file position from the record (file and data headers)
  // or from the archive's own record (marker, main header, end block).
  void EmitBlock(BlockType kind, EntryHead* record = nullptr);
  // Returns the wide-name stream size (0 without a wide name).
  int32_t PrepareEntryName(const char* name, const WideChar* nameW, char* nameOut,
                           uint8_t* streamOut) const;
  void SizeEntryHead();
  // The extended-time field for the four precisions; empty when none.
  static void EncodeExtTimes(const EntryHead& entry, const int32_t precisions[4],
                             GrowBuffer<uint8_t>& out);
  // A data header from DataHead (Flags, Attributes, inline bytes set by the
  // caller) with the data in memory or from a file.
  void WriteDataHeader(const uint8_t* data, int64_t size, File* source, const char* name,
                       bool mayStartVolume);
  void WriteEndBlock(bool nextVolumeFollows);
  // In the work directory (-w), else in the directory of the archive being
  // rewritten, so the finished file can be renamed over it.
  void CreateTempArchive(const char* archiveName);
  void CopyArchiveHead(Archive& source, bool copyModule, const char* commentName);
  bool CopyDataHeaders(Archive& source, bool fateCopy, Compressor* compressor, const char* dropName);
  void CopyPackedData(Archive& source);
  void CopyRemainingEntries(Archive& source);
  void ReplaceOriginal(Archive& oldArchive);
  void FinishNewArchive(int32_t rrValue, bool nextVolumeFollows);
  // Ends a rewrite of oldArchive: the authenticity block (-av) signed for
  // the name, the recovery record the rewrite keeps, and the end block,
  // which says that a volume follows where the old one did.
  void EndRewriteOf(Archive& oldArchive, const char* name, const WideChar* nameW);
  // Closes a new archive whose end block is written (-tl time, lock note).
  void CloseNewArchive();
  // The authenticity block (with -av) for the archive's name; the main
  // header first says whether a recovery record follows it.
  void AddAuthenticityBefore(bool recordFollows, const char* name, const WideChar* nameW);
  // Check bits: 1 locked allowed, 2 volumes allowed, 4 only later volumes refused.
  bool RefuseModify(int32_t checks);
  bool CheckWritable();
  // For commands that pass a refused archive over and go on with the next:
  // the run still ends with the exit code an update would stop with (6 for
  // an archive that cannot be opened, is no archive or is read-only, 4 for
  // one RefuseModify refuses).
  bool OpenToChange(const char* name, const WideChar* nameW);
  bool MayChange(int32_t checks);

  // --- Comments ------------------------------------------------------------
  bool LoadComment(GrowBuffer<uint8_t>& text);
  int32_t LoadDataHeaderComment(GrowBuffer<uint8_t>& text);
  void ShowComment();
  bool CommentFromFile(const char* name);
  void StoreComment(const uint8_t* text, int32_t size, bool fileComment);

  // --- The data channel's view of the archive ----------------------------
  int32_t EntryNeededVersion() const override;
  bool DataContinuesInNext(const EntryHead* head) const override;
  bool HasOldFormat() const override;
  bool IsVolumePart() const override;
  bool PercentageOff() const override;
  int64_t PackProgressSize() const override;
  int64_t BlockOffset() const override;
  int64_t VolumeRoom() const override;
  void TakeVolumeRoom(int64_t bytes) override;
  void WriteNextVolume(EntryHead* head, int64_t* headPosition, CoderIO* channel) override;
  bool ReadNextVolume(CoderIO* channel, bool showName, char command) override;

  // The options in force (the archive's own defaults when none were given).
  OptionSet* Options() const { return options_; }
  // The data-header channel, made on first use.
  CoderIO& DataChannel();

  // --- State ---------------------------------------------------------------
  uint8_t HeaderSalt[kSaltSize] = {};
  uint8_t DataSalt[kSaltSize] = {};
  uint8_t MarkerBytes[kMarkerSize] = {};
  OldFormatHead OldMainHead;
  int32_t ParitySectors = -1;
  DateTime NewestFileTime;  // Year 0 = unset
  BlockType LastBlockType = BlockType::Marker;
  BlockPrefix Prefix;
  ArchiveHead MainHead;
  EntryHead FileHead;
  EndHead EndBlock;
  OldSubheaderHead SubHead;
  EntryHead DataHead;
  OldCommentHead OldComment;
  OldRecoveryHead OldRecovery;
  OldAuthHead OldAuth;
  AuthSignHead AuthSign;
  UnixOwnerHead UnixOwner;
  MacInfoHead MacInfo;
  OldEaHead OldEa;
  StreamHead Stream;
  int64_t CurrentBlockOffset = 0;
  int64_t NextBlockOffset = 0;
  bool IsOldFormat = false;
  bool IsSolid = false;
  bool IsVolume = false;
  bool HasComment = false;
  bool IsLocked = false;
  bool IsSigned = false;
  bool IsLaterVolume = false;
  bool HasRecovery = false;
  bool HeadsEncrypted = false;
  uint32_t MarkerOffset = 0;
  bool DamagedHeader = false;
  uint16_t ComputedCrc = 0;
  int64_t VolumeSpaceLeft = 0;
  // Set when a volume is copied whole (module added or removed): the end
  // block of a volume that is not the last keeps this size, its padding
  // included, so the copy gives back the volume's own bytes.
  uint16_t KeptEndBlockSize = 0;
  // Set by the update command: data headers may start a new volume.
  bool DataHeadersStartVolumes = false;
  // Sum of the sizes of the files the update packs (volume naming, progress).
  int64_t PackProgressTotal = 0;
  // The update command's estimate of the header bytes of those files.
  int64_t HeaderBytesEstimate = 0;
  // Volume switch: a switch is running; the first volume's final name.
  bool VolumeSwitchRunning = false;
  char FirstVolumeName[kNameBufferSize] = {};

 private:
  ArchiveCipher& HeaderCipher();
  bool ReadEntryHead(class HeadBuffer& buffer, EntryHead& head, bool isFile);
  void ReadSubheader(class HeadBuffer& buffer);
  void NoteArchivedNames(CommandOptions* options) override;
  // True when a volume follows (NextVolumeFollows). With `mustContinue`
  // (a name), nothing of a volume that does not continue that entry is
  // noted. Asked of the quiet reader NoteArchivedNames opens for the volume.
  bool NoteNamesOfBlocks(CommandOptions* options, const char* mustContinue);
  // Neither says nor counts anything while the names are read ahead.
  void ReportCorruptHeader(const char* name, int exitCode);
  void ReportUnexpectedEnd();

  OptionSet* options_ = nullptr;
  std::unique_ptr<OptionSet> ownOptions_;
  CommandOptions* selection_ = nullptr;
  // The volume the selecting command began with, where the names are read.
  char selectionStart_[kNameBufferSize] = {};
  bool quietReading_ = false;
  // Where the first authenticity block met in this volume stands, or -1
  // (BlockEndsArchive).
  int64_t authenticityOffset_ = -1;
  // The last file header readers take in this volume, and its name when it
  // goes on in the next volume (ContinuingEntry).
  int64_t lastFileOffset_ = -1;
  char continuingEntry_[kNameBufferSize] = {};
  std::unique_ptr<ArchiveCipher> headerCipher_;
  // The channel is made on first use so that reading headers needs no codec;
  // the routine that makes it also knows how to free it.
  CoderIO* dataChannel_ = nullptr;
  void (*dropDataChannel_)(CoderIO*) = nullptr;
  // Header CRC register up to the parsed fields of the last entry header.
  uint32_t entryCrcUpToFields_ = 0xFFFFFFFF;
};

// A search beside the reading walk (comment, record, authenticity, the first
// blocks) puts the archive back where the walk stood: its position and the
// offsets of the block being read, on scope exit.
class BlockPlaceGuard {
 public:
  explicit BlockPlaceGuard(Archive* archive)
      : Position(archive), Target(archive), Current(archive->CurrentBlockOffset), Next(archive->NextBlockOffset) {}
  ~BlockPlaceGuard() {
    Target->CurrentBlockOffset = Current;
    Target->NextBlockOffset = Next;
  }
  BlockPlaceGuard(const BlockPlaceGuard&) = delete;
  BlockPlaceGuard& operator=(const BlockPlaceGuard&) = delete;

 private:
  FilePosGuard Position;
  Archive* Target;
  int64_t Current;
  int64_t Next;
};

// "Corrupt archive - use 'Repair' command" for the archive and exit code 3:
// a command that rewrites an archive stops before anything is replaced.
[[noreturn]] void FailCorruptArchive(Archive& archive);

// True while every volume is to be created without asking (All answered).
extern bool AllVolumesConfirmed;
