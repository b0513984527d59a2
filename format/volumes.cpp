/*
 * Splits an archive into volumes while it is written and carries a reader from one volume of a set
 * to the next. On the writing side, StartNextVolume completes the full volume, creates the next
 * one and has SetVolumeLimit work out how many bytes may go into it. On the reading side,
 * OpenNextVolume finds the next file, checks that it carries on the split entry and positions the
 * archive at that entry's data. Both sides share the CoderIO channel, whose packed counters and
 * CRC register start afresh with each volume, so a split entry is measured and checked part by
 * part.
 */
#include "format/volumes.h"

#include <cstring>
#include <string>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/path.h"
#include "base/text.h"
#include "base/volume_name.h"
#include "codec/coder_io.h"
#include "format/archive.h"
#include "format/auth_info.h"

namespace {

constexpr int64_t kMinVolumeSize = 1000;
constexpr int64_t kMinVolumeSpace = 512;
constexpr int64_t kMinFreeForVolume = 999;
constexpr int64_t kRecoveryHeadSize = 54;
constexpr int64_t kRecoverySector = 512;
// A protected sector and its 2-byte CRC in the recovery record.
constexpr int64_t kProtectedSectorCost = kRecoverySector + 2;
constexpr int32_t kDefaultPartDigits = 3;

// Clears the switch flag however the switch ends.
class SwitchGuard {
 public:
  // The flag must be clear when the guard is made: the destructor sets it to false and does not
  // restore an earlier value. StartNextVolume therefore tests the flag before it makes one.
  explicit SwitchGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~SwitchGuard() { flag_ = false; }
  SwitchGuard(const SwitchGuard&) = delete;
  SwitchGuard& operator=(const SwitchGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// Puts a part number into the name, zero-padded to the digits the expected number of volumes
// needs, or to three digits when either size is unknown. "backup.kez" becomes
// "backup.part001.kez", while a name without one of the three known extensions keeps all of it:
// "data.bin" becomes "data.bin.part001.kez". Gives false when the result does not fit; `output` is
// then cut short and only `wanted` holds the whole name.
bool MakeFirstPartName(const char* name, char* output, int64_t volumeSize, int64_t expectedTotal,
                       std::string* wanted) {
  int32_t digits = kDefaultPartDigits;
  if (volumeSize > 0 && expectedTotal > 0) {
    // The total is raised by a seventh and one part is added, so the digits are unlikely to run
    // out. For 10000000 bytes in volumes of 1000000, 11428571 / 1000000 + 1 gives 12 parts, hence
    // two digits and ".part01".
    uint64_t parts = (uint64_t(expectedTotal) * 8 / 7) / uint64_t(volumeSize) + 1;
    digits = 0;
    for (; parts > 0; parts /= 10) digits++;
  }
  std::string part = ".part";
  for (int32_t i = 1; i < digits && i < 20; i++) part += '0';
  part += '1';
  std::string first = name;
  const char* extension = ExtensionOf(name);
  bool known = extension != nullptr &&
               (CaseFoldCompare(extension, ".kez") == 0 || CaseFoldCompare(extension, ".exe") == 0 ||
                CaseFoldCompare(extension, ".sfx") == 0);
  if (known)
    first.insert(size_t(extension - name), part);
  else
    first += part + ".kez";
  if (wanted != nullptr) *wanted = first;
  CopyText(output, first.c_str(), kNameBufferSize);
  return first.size() < size_t(kNameBufferSize);
}

// Sets VolumeSpaceLeft to what remains for entries once everything else the volume must hold is
// taken off. The archive's name and MarkerOffset must already be those of the volume in question,
// as both enter the sum.
void SetVolumeLimit(Archive* archive, int64_t volumeSize) {
  OptionSet* options = archive->Options();
  int64_t limit;
  if (volumeSize == kVolumeSizeAutodetect) {
    char directory[kNameBufferSize];
    CopyDirPart(archive->Name(), directory, kNameBufferSize);
    // MarkerOffset is added here because it is taken off again below for every kind of limit; with
    // a limit based on free space the two cancel out.
    limit = FreeDiskSpace(directory[0] != 0 ? directory : ".") + int64_t(archive->MarkerOffset);
  } else {
    limit = volumeSize < kMinVolumeSize ? kMinVolumeSize : volumeSize;
  }
  archive->VolumeSpaceLeft = limit;
  if (options->RecoveryRecord != 0 && TrailerWriters.RecoverySectorsFor != nullptr) {
    // The sector count replaces the option's value. FinishNewArchive, called with 0 by
    // StartNextVolume, builds the record from that same option, so the record has the size charged
    // for here.
    options->RecoveryRecord = TrailerWriters.RecoverySectorsFor(options->RecoveryRecord, limit);
    archive->ChargeVolumeSpace(kRecoveryHeadSize);
    archive->VolumeSpaceLeft -= kRecoverySector * options->RecoveryRecord;
    // Takes off the 2-byte CRCs of the protected sectors, rounding their number up. With 51400
    // bytes left, 51400 / 514 + 1 is 101 sectors, so 202 bytes go and 51198 remain.
    archive->VolumeSpaceLeft -= 2 * (archive->VolumeSpaceLeft / kProtectedSectorCost + 1);
  }
  archive->VolumeSpaceLeft -= int64_t(archive->MarkerOffset) + kFirstBlockOffset;
  archive->ChargeVolumeSpace(kVolumeEndHeadSize);
  if (options->AddAuthenticity && TrailerWriters.AuthBlockSize != nullptr)
    archive->ChargeVolumeSpace(TrailerWriters.AuthBlockSize(archive->Name()));
  // When the overhead uses up a small limit, the volume still gets this much space, so each switch
  // makes progress even if the volume then passes its limit.
  if (archive->VolumeSpaceLeft < kMinVolumeSpace) archive->VolumeSpaceLeft = kMinVolumeSpace;
}

bool AskInsertDisk(const char* volumeName) {
  ConsolePrintErr("\nInsert disk with %s", GuardedName(volumeName));
  return AskChoice("_Continue_Quit") != 2;
}

// Ends the current volume and opens the next one for writing. With `head`, `headPosition` and
// `channel` all given, an entry is split: its header is completed in the old volume and repeated
// in the new one. Pass null for them when the switch falls between entries.
void StartNextVolume(Archive* archive, EntryHead* head, int64_t* headPosition, CoderIO* channel) {
  // Finishing one volume and starting the next write blocks themselves; a call that arrives during
  // that work returns at once instead of starting a second switch.
  if (archive->VolumeSwitchRunning) return;
  SwitchGuard guard(archive->VolumeSwitchRunning);
  OptionSet* options = archive->Options();

  if (head != nullptr && headPosition != nullptr && channel != nullptr) {
    head->SetPackedSize(channel->PackedWritten);
    if (head->Flags & EntryFlag::ContinuesInNext) head->Flags |= EntryFlag::ContinuedFromPrev;
    head->Flags |= EntryFlag::ContinuesInNext;
    // This is the CRC of the packed bytes in this volume alone, not of the unpacked file.
    // OpenNextVolume compares it with its own register before it leaves the volume.
    head->DataCrc = ~channel->PackedCrc;
    int64_t end = archive->Tell();
    // The header is written over the one already at *headPosition, so it must keep its length or
    // it would run into the packed data behind it. The seek back lets the closing blocks follow
    // that data.
    archive->Seek(*headPosition);
    archive->EmitBlock(head->Type, head);
    archive->Seek(end);
    channel->PackedWritten = 0;
    channel->PackedCrc = 0xFFFFFFFF;
  }

  bool rename = false;
  // A main header without the volume flag means this is the first switch: until now the file was
  // written as a single archive under its plain name.
  if ((archive->MainHead.Flags & ArchiveFlag::Volume) == 0) {
    // The first volume stays held until the set is made: every run making
    // the same set must replace it first, and so is refused before it
    // replaces any volume of this one.
    archive->KeepLockAfterClose();
    AllVolumesConfirmed = false;
    archive->MainHead.Flags |= ArchiveFlag::Volume | ArchiveFlag::FirstVolume;
    archive->IsVolume = true;
    if (!options->OldVolumeNames) {
      archive->MainHead.Flags |= ArchiveFlag::NumberedVolumes;
      std::string wanted;
      // The digits are fixed here for the whole set, from the expected packed total plus the
      // estimate for headers.
      if (!MakeFirstPartName(archive->Name(), archive->FirstVolumeName, options->VolumeSize,
                             archive->PackProgressTotal + archive->HeaderBytesEstimate, &wanted)) {
        // Cut short it would be another file's name.
        ReportPathTooLong(archive->Name(), wanted.c_str());
        ErrState.Raise(kExitCreate);
      }
      rename = true;
    }
  } else {
    archive->MainHead.Flags &= uint16_t(~ArchiveFlag::FirstVolume);
  }

  ConsolePrint("\b\b\b\b    ");
  int64_t end = archive->Tell();
  // The main header sits right after the marker and is written again in place, because its flags
  // have just changed.
  archive->Seek(int64_t(archive->MarkerOffset) + kMarkerSize);
  archive->EmitBlock(BlockType::Archive);
  archive->Seek(end);
  char current[kNameBufferSize];
  // The name is saved first because finishing closes the archive, and the rename and the next name
  // both start from it.
  CopyText(current, archive->Name(), kNameBufferSize);
  // The 0 leaves the recovery setting in the options as it is; true makes the end block announce
  // another volume and keeps the first volume's lock.
  archive->FinishNewArchive(0, true);

  if (rename) {
    char target[kNameBufferSize];
    CopyText(target, archive->FirstVolumeName, kNameBufferSize);
    bool ok = true;
    File held;
    if (held.ChangedElsewhere(target)) {
      RemoveFromDisk(current, nullptr);
      ReportChangedElsewhere(target);
      ErrState.Quit(kExitOpen);
      return;
    }
    if (NameExists(target)) {
      bool skipped = false;
      // A skipped overwrite counts as a refusal: without its first part the set could not go on,
      // so the run ends just as it does after a failed rename.
      ok = CreateWithPrompt(options, nullptr, target, nullptr, options->OverwriteMode, &skipped, 0) &&
           !skipped;
    }
    if (ok) ok = RenameOnDisk(current, nullptr, target, nullptr);
    if (!ok) {
      RemoveFromDisk(current, nullptr);
      PrintAndLogError(current, "\nCannot rename %s to %s", GuardedName(current), GuardedName(target));
      ErrState.Quit(kExitCreate);
      return;
    }
    // The next name is derived from the numbered name, not from the plain one the volume was
    // written under.
    CopyText(current, target, kNameBufferSize);
  }

  if (head != nullptr)
    archive->SetNewestTime(&head->ModifiedTime);
  else
    archive->SetNewestTime(nullptr);
  // The main header is brought back to its basic form for the new volume. HasRecovery is set again
  // by FinishNewArchive when this volume gets a record of its own.
  archive->MainHead.HeaderSize = kMainHeadSize;
  archive->MainHead.Flags &= uint16_t(~(ArchiveFlag::OldComment | ArchiveFlag::OldAuth |
                                        ArchiveFlag::HasRecovery | ArchiveFlag::FirstVolume));
  archive->MarkerOffset = 0;
  // Every volume file draws its own header salt.
  archive->HeaderSalt[0] = 0;

  char next[kNameBufferSize];
  CopyText(next, current, kNameBufferSize);
  std::string wanted;
  if (!NextVolumeName(next, (archive->MainHead.Flags & ArchiveFlag::NumberedVolumes) == 0, &wanted)) {
    ReportPathTooLong(current, wanted.c_str());
    ErrState.Raise(kExitCreate);
  }

  if (!AllVolumesConfirmed && !options->AssumeYes && (options->PauseVolumes || IsFloppyDrive(next))) {
    ConsolePrintErr("\nCreate next volume ?");
    int32_t answer = AskChoice("_Yes_No_All");
    if (answer == 2) {
      ErrState.Quit(kExitUserBreak);
      return;
    }
    if (answer == 3) AllVolumesConfirmed = true;
  }
  // The free space is read again after each answer, so an equally full disk brings the question
  // back. With AssumeYes nobody can change the disk, and the run ends.
  while (FreeDiskSpace(next) <= kMinFreeForVolume) {
    ConsolePrintErr("\nDisk full. Insert next");
    if (options->AssumeYes || AskChoice("_Continue_Quit") != 1) {
      ErrState.Quit(kExitUserBreak);
      return;
    }
  }
  for (;;) {
    bool skipped = false;
    if (CreateWithPrompt(options, archive, next, nullptr, options->OverwriteMode, &skipped, 0)) {
      // Held while it is written, so that no other run changes it half made.
      if (!archive->LockToChange()) ErrState.Quit(kExitOpen);
      break;
    }
    ConsolePrintErr("\nCannot create %s. Retry ?", GuardedName(next));
    if (options->AssumeYes || AskChoice("_Yes_No") != 1) {
      ErrState.Quit(kExitFatal);
      return;
    }
  }

  // Each switch takes one size from the list, and the last one stays in force when the list is
  // used up. With 100000 first and then 200000 and 300000, the third and all later volumes get
  // 300000.
  if (options->NextVolumeSizeIndex < options->MoreVolumeSizes.Count)
    options->VolumeSize = options->MoreVolumeSizes[options->NextVolumeSizeIndex++];
  SetVolumeLimit(archive, options->VolumeSize);
  archive->EmitBlock(BlockType::Marker);
  archive->EmitBlock(BlockType::Archive);
  ConsolePrint("\n\nCreating %sarchive %s\n", archive->IsSolid ? "solid " : "", GuardedName(archive->Name()));

  // Points the caller at the header in the new volume, which is the one to be completed at the
  // next switch.
  if (headPosition != nullptr) *headPosition = archive->Tell();
  if (head != nullptr) {
    // The packed size is not known yet; zero stands in until the header is written again with the
    // real count.
    head->SetPackedSize(0);
    head->Flags = uint16_t((head->Flags & ~EntryFlag::ContinuesInNext) | EntryFlag::ContinuedFromPrev);
    archive->ChargeVolumeSpace(head->HeaderSize);
    archive->EmitBlock(head->Type, head);
  }
  ConsolePrint("\n...       %s     ", GuardedPaddedName(archive->FileHead.Name, 58));
}

// Gives false when there is no volume to go on with. If none could be opened, the previous volume
// is open again at its old position; if the one found was refused and there is no channel, the
// archive is left closed. With a channel, true can also mean that the entry ends here, so callers
// must look at ContinueVolumes and VolumeOpenFailed too.
bool OpenNextVolume(Archive* archive, CoderIO* channel, bool showName, char command) {
  OptionSet* options = archive->Options();
  bool dataHeader = archive->LastBlockType == BlockType::DataHeader;
  BlockType kind = dataHeader ? BlockType::DataHeader : BlockType::File;
  EntryHead* entry = dataHeader ? &archive->DataHead : &archive->FileHead;
  bool split = (archive->LastBlockType == BlockType::File || dataHeader) &&
               (entry->Flags & EntryFlag::ContinuesInNext) != 0;
  char splitName[kNameBufferSize];
  CopyText(splitName, entry->Name, kNameBufferSize);
  // Reached where the volume ends (its end block, or a file after
  // authenticity information), the last file it gives readers (listed, or
  // skipped with its data unread) says what the next volume must start with.
  if (archive->BlockEndsArchive()) {
    split = archive->ContinuingEntry()[0] != 0;
    kind = BlockType::File;
    CopyText(splitName, archive->ContinuingEntry(), kNameBufferSize);
  }
  // Checks the part just read against the CRC its header holds for this volume. A mismatch is only
  // reported, and the switch goes on.
  if (channel != nullptr && split && entry->NeededVersion >= 20 && entry->DataCrc != 0xFFFFFFFF &&
      ~channel->PackedCrc != entry->DataCrc)
    PrintAndLogError(archive->Name(), "\n%s : packed data CRC failed in volume %s",
                     GuardedPaddedName(entry->Name, 20), GuardedName(archive->Name()));

  int64_t position = archive->Tell();
  char previous[kNameBufferSize];
  CopyText(previous, archive->Name(), kNameBufferSize);
  archive->Close();

  bool oldScheme = archive->UsesOldVolumeNames();
  char next[kNameBufferSize];
  CopyText(next, previous, kNameBufferSize);
  std::string wanted;
  if (!NextVolumeName(next, oldScheme, &wanted)) {
    ReportPathTooLong(previous, wanted.c_str());
    archive->Open(previous);
    archive->Seek(position);
    return false;
  }
  bool triedOldScheme = false;
  bool triedRebuild = false;
  bool opened = false;
  // Each round tries the expected name first. The old naming scheme and the rebuild get one chance
  // each, and after a rebuild the loop starts again to open what it may have made. Only then is
  // the user asked for a disk, and only with PauseVolumes or a floppy drive.
  for (;;) {
    if (archive->Open(next)) {
      opened = true;
      break;
    }
    if (archive->LastErrorCode() == kFileErrorNotRegular) {
      // Never waited on, read or rebuilt over: the set ends here.
      ReportNotRegularFile(next);
      break;
    }
    if (!triedOldScheme) {
      triedOldScheme = true;
      char alternative[kNameBufferSize];
      CopyText(alternative, previous, kNameBufferSize);
      if (NextVolumeName(alternative, true) && archive->Open(alternative)) {
        opened = true;
        break;
      }
    }
    if (!triedRebuild) {
      triedRebuild = true;
      if (RebuildMissingVolume != nullptr) {
        RebuildMissingVolume(previous);
        continue;
      }
    }
    if (!options->PauseVolumes && !IsFloppyDrive(next)) {
      PrintAndLogError(previous, "\nCannot find volume %s", GuardedName(next));
      break;
    }
    if (options->AssumeYes || !AskInsertDisk(next)) break;
  }
  if (!opened) {
    archive->Open(previous);
    archive->Seek(position);
    return false;
  }

  archive->RecogniseOrFail(true);
  if (command == 'T')
    ConsolePrint("\n\nTesting archive %s\n", GuardedName(archive->Name()));
  else if (command == 'X' || command == 'E')
    ConsolePrint("\n\nExtracting from %s\n", GuardedName(archive->Name()));
  // Each volume carries its own signature; a set is authentic only when
  // every volume read is.
  VerifyAuthenticity(*archive, true, nullptr);

  // A split entry is searched for by its kind, passing over blocks that come before it; otherwise
  // the first block is taken as it comes. A size of 0 means that no header was obtained.
  int32_t size = split ? archive->FindBlock(kind) : archive->ReadBlock();
  if (size != 0 && archive->LastBlockType == BlockType::File) {
    archive->NormaliseAttributes();
    // Moves to the start of the packed data, counted back from the next block: with that block at
    // 5000 and 1200 packed bytes, reading begins at 3800.
    archive->Seek(archive->NextBlockOffset - archive->FileHead.FullPackedSize);
  } else if (size != 0 && archive->LastBlockType == BlockType::DataHeader) {
    archive->Seek(archive->NextBlockOffset - archive->DataHead.FullPackedSize);
  }
  if (showName) {
    // The entry carried on, not whatever header a refused volume holds.
    const char* shown = split && kind == BlockType::File ? splitName : archive->FileHead.Name;
    ConsolePrint("\n...         %s", GuardedPaddedName(shown, 56));
    if (!options->NoPercentage) ConsolePrint("     ");
  }
  // The next volume must continue this very entry of this set; anything
  // else (another set, a volume out of order) would be joined as data.
  if (split && size != 0 && archive->LastBlockType == kind) {
    const EntryHead* now = kind == BlockType::DataHeader ? &archive->DataHead : &archive->FileHead;
    if (!archive->ContinuesEntry(*now, splitName)) {
      PrintAndLogError(archive->Name(), "\nERROR: %s does not continue %s", GuardedName(archive->Name()),
                       GuardedName(splitName));
      ErrState.MergeExitCode(3);
      // With a channel, the zero size sends the refused volume down the same path as a missing
      // header below, so none of its data is joined to the entry.
      size = 0;
      // Without a channel nothing of that volume is taken: the set ends at
      // the volume before it, for the listing and the extraction alike. The
      // archive is left closed: what it read of its headers is that volume's.
      if (channel == nullptr) {
        archive->Close();
        return false;
      }
    }
  }
  if (channel != nullptr) {
    if (size == 0 || archive->LastBlockType == BlockType::End) {
      channel->ContinueVolumes = false;
      channel->PackedLeft = 0;
      // The search ends where the listing ends (the end block, a file after
      // authenticity information, a header that cannot be read): the entry
      // lacks the rest of its data, and the CRC of its first part must not
      // pass for the whole.
      if (split) channel->VolumeOpenFailed = true;
    } else {
      const EntryHead* now = archive->LastBlockType == BlockType::DataHeader ? &archive->DataHead
                                                                             : &archive->FileHead;
      channel->ContinueVolumes = (now->Flags & EntryFlag::ContinuesInNext) != 0;
      channel->PackedLeft = now->FullPackedSize;
    }
    // The register restarts for each part, matching the way StartNextVolume restarts it when
    // writing.
    channel->PackedCrc = 0xFFFFFFFF;
  }
  return true;
}
