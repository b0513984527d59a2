// The packing pass of an update: the add-file list in its final order,
// written into the new archive entry by entry.
#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/dir_scanner.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/path.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "format/archive.h"
#include "platform/host.h"
#include "update/archive_updater.h"
#include "update/update_run.h"

namespace {

// Bits of Options->SolidFlags, tested in StartSolidGroupIfDue to decide where a solid group ends.
constexpr uint32_t kSolidGroupCount = 0x02;
constexpr uint32_t kSolidByExtension = 0x04;
constexpr uint32_t kSolidIgnoreVolumes = 0x08;
constexpr uint32_t kSolidPerVolume = 0x10;
// 4 MiB: a change of volume ends a group that has collected more than this.
constexpr uint64_t kGroupBytesLimit = 0x400000;
constexpr uint32_t kPendingTokenLimit = 0x8000;
// Takes the place of the dictionary size in a directory's flags.
constexpr uint16_t kDirectoryDictBits = 0xE0;
constexpr uint64_t kLargeSizeLimit = 0x80000000ULL;

// A raw copy out of the old archive must be whole, or the new archive
// would be short of data the old one holds.
void CopyExactly(Archive& from, Archive& to, int64_t length) {
  // A damaged next-block offset can lie before the start of the data, which makes the length
  // negative.
  if (length < 0 || from.CopyTo(to, length) != length) {
    FailCorruptArchive(from);
  }
}

}  // namespace

// Handles the list in order, which also fixes the order in the new archive. Kept entries of a
// solid archive must come in their old order, because the decoder moves forward through the old
// stream and does not go back.
void ArchiveUpdater::PackEntries(RunState& run) {
  AddFileList& list = *run.list;
  for (int32_t i = 0; i < list.Count; ++i) {
    // A copy, so that the state tested after WriteNew is still Replace: DropUnreadable marks the
    // list's own element as Dropped.
    AddFileEntry entry = list.At(i);
    switch (entry.State) {
      case Dropped:
      case Unchanged:
        break;
      case CopyBlock:
        WriteCopyBlock(run, entry);
        break;
      case DeleteArchived:
        WriteDeleted(run, entry);
        break;
      case KeepArchived:
        WriteKept(run, entry);
        break;
      case AddNew:
      case Replace:
        if (!WriteNew(run, entry, i) && entry.State == Replace && entry.ArchivedPosition > 0) {
          // The disk copy could not be read: the archived copy stays.
          RepackCount = 0;
          WriteKept(run, entry);
        }
        break;
    }
  }
}

// Carries one block over without decoding its data. If both archives treat header encryption
// alike, header and data are copied byte for byte; otherwise the header is written anew and the
// data alone is copied. With a header at 200, data at 260 and the next block at 900, that is 700
// bytes against 640.
void ArchiveUpdater::WriteCopyBlock(RunState& run, const AddFileEntry& entry) {
  Archive& oldArchive = *run.oldArchive;
  Archive& newArchive = *run.newArchive;
  // Files still pending in the compressor precede this block and must be written ahead of it.
  run.compressor->Finish();
  int64_t saved = oldArchive.Tell();
  ReadArchivedBlock(run, entry);
  if (oldArchive.HeadsEncrypted == newArchive.HeadsEncrypted) {
    oldArchive.Seek(oldArchive.CurrentBlockOffset);
    CopyExactly(oldArchive, newArchive, oldArchive.NextBlockOffset - oldArchive.CurrentBlockOffset);
  } else if (oldArchive.Prefix.Type == BlockType::File || oldArchive.Prefix.Type == BlockType::DataHeader) {
    EntryHead record = oldArchive.Prefix.Type == BlockType::File ? oldArchive.FileHead : oldArchive.DataHead;
    int64_t dataStart = oldArchive.Tell();
    newArchive.EmitBlock(oldArchive.Prefix.Type, &record);
    oldArchive.Seek(dataStart);
    CopyExactly(oldArchive, newArchive, oldArchive.NextBlockOffset - dataStart);
  }
  // AnalyzeSolidUpTo starts at the archive's current position, so the excursion must not move it.
  oldArchive.Seek(saved);
}

// Reads the archived block an entry stands for. The merge has read it
// once already, so failing now means the archive changed or is damaged:
// stop before anything replaces it.
void ArchiveUpdater::ReadArchivedBlock(RunState& run, const AddFileEntry& entry) {
  Archive& oldArchive = *run.oldArchive;
  oldArchive.Seek(entry.ArchivedPosition);
  if (oldArchive.ReadBlock() <= 0 || oldArchive.CurrentBlockOffset != entry.ArchivedPosition) {
    FailCorruptArchive(oldArchive);
  }
}

// Deleting means writing nothing to the new archive; the header is read for its name. Restoring
// the position lets a later kept file of a solid archive still decode across the deleted one.
void ArchiveUpdater::WriteDeleted(RunState& run, const AddFileEntry& entry) {
  Archive& oldArchive = *run.oldArchive;
  int64_t saved = oldArchive.Tell();
  ReadArchivedBlock(run, entry);
  ConsolePrint(MessageText("\nDeleting %s"), GuardedName(oldArchive.FileHead.Name));
  oldArchive.Seek(saved);
  // changes also counts packed files for the solid group size, so deletions lift it from 0 to 1
  // and no further.
  if (run.changes == 0) run.changes = 1;
}

// Brings an archived file into the new archive, either by packing it again or by copying its
// packed data.
void ArchiveUpdater::WriteKept(RunState& run, const AddFileEntry& entry) {
  Archive& oldArchive = *run.oldArchive;
  Archive& newArchive = *run.newArchive;
  // Once WriteNew has cleared oldSolidRaw, the streams no longer match, and a kept solid file has
  // to be decoded and packed again.
  if (oldArchive.IsSolid && !run.oldSolidRaw) {
    AnalyzeSolidUpTo(oldArchive, entry.ArchivedPosition, *run.decoder);
    RepackSolidEntry(oldArchive, newArchive, *run.compressor, *run.decoder, entry.Version);
    return;
  }
  run.compressor->Finish();
  ReadArchivedBlock(run, entry);
  newArchive.FileHead = oldArchive.FileHead;
  newArchive.FileHead.Flags &= static_cast<uint16_t>(~EntryFlag::OldComment);
  if (entry.Version != 0) AppendVersionSuffix(newArchive.FileHead, entry.Version, MaxVersionCount);
  // Tells WriteNew that raw solid data stands in front of the new file. Directories and labels
  // hold no such data and leave the value alone.
  if (!oldArchive.EntryIsDirectory() && !oldArchive.EntryIsVolumeLabel()) run.keptSolidWritten = oldArchive.IsSolid;
  if (run.keptSolidWritten) {
    uint16_t bits = DictionaryFlagBits(Options->DictionarySize);
    // New files may continue this stream with a larger dictionary, so the header's size is raised
    // to match but not lowered: bits of 0x60 replace 0x40, while 0x80 stays.
    if (bits > (newArchive.FileHead.Flags & EntryFlag::DictMask))
      newArchive.FileHead.Flags = static_cast<uint16_t>((newArchive.FileHead.Flags & ~EntryFlag::DictMask) | bits);
  }
  newArchive.SizeEntryHead();
  newArchive.EmitBlock(BlockType::File, &newArchive.FileHead);
  newArchive.CopyPackedData(oldArchive);
}

// Takes the file out of the update: its size leaves the progress total, which could otherwise not
// be reached. The result is false so that WriteNew can return it directly.
bool ArchiveUpdater::DropUnreadable(RunState& run, AddFileEntry& entry, int32_t index) {
  PrintAndLogError(Options->ArchiveName, MessageText("\nCannot open %s"), GuardedName(EmptyIfNull(entry.Name)));
  run.newArchive->PackProgressTotal -= static_cast<int64_t>(entry.Size);
  run.list->At(index).State = Dropped;
  ++run.openFailures;
  return false;
}

// Packs one file from disk or standard input. False means that it could not be read and that
// neither its header nor its data was queued, so PackEntries can still keep the archived copy.
bool ArchiveUpdater::WriteNew(RunState& run, AddFileEntry& entry, int32_t index) {
  CommandOptions& opt = *Options;
  Archive& oldArchive = *run.oldArchive;
  Archive& newArchive = *run.newArchive;
  Compressor& compressor = *run.compressor;
  bool fromStdin = opt.StdinName[0] != 0;
  bool noData = IsDirectoryAttr(entry.Attributes) || IsVolumeLabelAttr(entry.Attributes) ||
                IsSpecialFileAttr(entry.Attributes);

  FileEntryInfo fresh;
  bool foundAgain = false;
  File source;
  if (fromStdin) {
    source.BindStdHandle(kStdInput);
  } else {
    // The file may have changed since the list was built, so size and time are taken afresh before
    // they go into the header.
    foundAgain = StatFileEntry(entry.Name, entry.WideName, &fresh);
    if (foundAgain) {
      entry.Size = static_cast<uint64_t>(fresh.Size);
      entry.DosTime = fresh.DosTime;
    }
    if (!noData) {
      // Silences the open call's own messages, since DropUnreadable reports the failure.
      source.SetReportErrors(false);
      if (!foundAgain || !source.Open(entry.Name, entry.WideName, opt.OpenShared, false))
        return DropUnreadable(run, entry, index);
      source.SetReportErrors(true);
    }
  }
  if (noData || fromStdin) entry.Size = 0;
  // Data from standard input has no file time: it is stamped with the run's.
  if (fromStdin) entry.DosTime = run.runTime.ToDosTime();

  char storedName[kNameBufferSize];
  WideChar storedNameW[kNameBufferSize];
  MakeStoredName(Options, entry, storedName, storedNameW);

  if (run.keptSolidWritten) {
    // Raw-copied solid data comes first: decode it so the compressor can
    // continue the old stream with its window, tables and model.
    int64_t noted = oldArchive.Tell();
    // The position noted is the end of the last entry copied raw. Decoding from the beginning up
    // to there rebuilds the whole state and leaves the archive at the same place.
    oldArchive.Seek(oldArchive.MarkerOffset);
    AnalyzeSolidUpTo(oldArchive, noted, *run.decoder);
    // A finished stream tells the reader to take new tables at the next
    // file. One that goes on past the last kept file (an archive cut after
    // an entry, written without the files that followed) keeps its tables
    // for the next file, which the compressor cannot take over: the new data
    // starts a solid group of its own then.
    if (!run.decoder->TablesRead) {
      compressor.ImportSolidState(run.decoder);
      SolidContinues = true;
    }
  }
  // From here the new stream departs from the old one, so later kept files of a solid archive can
  // no longer be copied raw.
  run.oldSolidRaw = false;
  run.keptSolidWritten = false;

  ConsolePrint(entry.State == AddNew ? MessageText("\nAdding    %s     ") : MessageText("\nUpdating  %s     "),
               GuardedPaddedName(EmptyIfNull(entry.Name), 58));

  EntryHead& head = newArchive.FileHead;
  head = EntryHead();
  head.Type = BlockType::File;
  head.SetUnpackedSize(static_cast<int64_t>(entry.Size));
  head.SetPackedSize(0);
  head.DataCrc = 0;
  head.Flags = 0;
  // Directories and labels stay unencrypted. The salt below comes from the run, so the files
  // packed in it share one.
  bool encrypt = opt.Password[0] != 0 && !IsDirectoryAttr(entry.Attributes) && !IsVolumeLabelAttr(entry.Attributes);
  if (encrypt) {
    head.Flags |= EntryFlag::Encrypted | EntryFlag::Salt;
    std::memcpy(head.Salt, run.salt, kSaltSize);
  }
  head.NeededVersion = 29;
  head.Flags |= DictionaryFlagBits(opt.DictionarySize);
  if (SolidContinues) head.Flags |= EntryFlag::Solid;
  head.Flags |= BlockFlag::HasDataSize;
  head.ModTime = entry.DosTime;
  if (foundAgain && !fromStdin) {
    head.ModifiedTime = fresh.ModifiedTime;
    head.CreatedTime = fresh.CreatedTime;
    head.AccessedTime = fresh.AccessedTime;
  }
  head.ArchivedTime = run.runTime;
  head.Attributes = entry.Attributes;
  // Level 3 gives '3'; a stored entry is set to '0' further down.
  head.Method = static_cast<uint8_t>('0' + opt.CompressionLevel);
  // Data from standard input may pass 2 GB: reserve the large header form.
  if (entry.Size > kLargeSizeLimit || fromStdin) head.Flags |= EntryFlag::LargeSizes;
  CopyText(head.Name, storedName, kNameBufferSize);
  CopyWide(head.WideName, storedNameW, kNameBufferSize);
  if (storedNameW[0] != 0) head.Flags |= EntryFlag::WideName;
  head.Host = HostIsDosMode() ? HostSystem::Dos : HostSystem::Os2;

  bool stored = (entry.Flags & kAddFileStoreOnly) || opt.CompressionLevel == 0;
  if (IsDirectoryAttr(entry.Attributes))
    head.Flags = static_cast<uint16_t>((head.Flags & ~EntryFlag::DictMask) | kDirectoryDictBits);
  if (noData || stored) {
    head.Method = '0';
    if (opt.Password[0] == 0) head.NeededVersion = 20;
  }
  // Comes after the names and flags are final, since the header's size depends on them.
  newArchive.SizeEntryHead();
  PackChannel.SourceCrc = 0xFFFFFFFFu;

  // Remembers the volume in use before packing. StartSolidGroupIfDue compares it with the name
  // afterwards to see whether a new volume was begun.
  CopyText(run.lastVolumeName, newArchive.Name(), kNameBufferSize);
  ++run.changes;

  PackChannel.AttachFiles(&source, &newArchive);
  PackChannel.ShowPercent = true;
  // Tries to read before anything is queued, because a file can open and still fail to read. At
  // this point dropping it needs no more than taking back the change count.
  if (!noData && !fromStdin && !PackChannel.PrefetchByte()) {
    source.Close();
    --run.changes;
    return DropUnreadable(run, entry, index);
  }

  // Stored data does not pass through the compressor, so pending output goes first. Small files
  // may share pending tokens: 20000 waiting plus 5000 bytes go on, while 30000 plus 5000 exceed
  // 32768 and finish first.
  if (noData || stored) compressor.Finish();
  else if (compressor.Huff.PendingTokens() + entry.Size > kPendingTokenLimit) compressor.Finish();

  Queue.Add(noData ? nullptr : &source, &compressor.Huff, entry.Name, entry.WideName, true, noData);
  if (!noData) {
    if (stored) {
      // CompressFile is not used for stored data, so the queued file is begun and ended by hand
      // around the copy.
      Queue.BeginFile(false);
      StoreFileData(PackChannel);
      Queue.EndFile(false);
      Queue.Reset();
    } else {
      compressor.CompressFile(SolidContinues, opt.CompressionLevel - 1, &opt.Compression);
      // A stored file does not reach this line, so it does not by itself start a stream for the
      // next file to continue.
      if (newArchive.IsSolid) SolidContinues = true;
    }
  }
  // Without solid mode each file ends its own stream. In solid mode the stream stays open until a
  // group is due to end.
  if (!newArchive.IsSolid) compressor.Finish();
  else StartSolidGroupIfDue(run, storedName, entry.Size, run.lastVolumeName);

  ConsolePrint("%s%s ", opt.NoPercentage ? "" : "\b\b\b\b\b ", MessageText(" OK"));
  // source is local to this method, so the queue must not keep a pointer to it.
  Queue.SourceFile = nullptr;
  if (source.IsOpen()) source.Close();
  // What was packed, so that a move deletes only this very file.
  AddFileEntry& listed = run.list->At(index);
  listed.Size = entry.Size;
  listed.DosTime = entry.DosTime;
  listed.Flags |= kAddFilePacked;
  return true;
}

// Runs after a file has been packed and decides whether the next one starts a new group.
// volumeBefore is the archive name noted before packing.
void ArchiveUpdater::StartSolidGroupIfDue(RunState& run, const char* storedName, uint64_t size,
                                          const char* volumeBefore) {
  CommandOptions& opt = *Options;
  bool newGroup = false;
  // With a group size of 3, a group ends when changes reaches 3, 6, 9 and so on.
  if ((opt.SolidFlags & kSolidGroupCount) && opt.SolidGroupSize > 0 && run.changes % opt.SolidGroupSize == 0)
    newGroup = true;
  if (opt.SolidFlags & kSolidByExtension) {
    const char* ext = ExtensionOf(NamePartOf(storedName));
    if (ext != nullptr) {
      newGroup = CaseFoldCompare(ext, run.lastExtension) != 0;
      CopyText(run.lastExtension, ext, kNameBufferSize);
    } else {
      // Forgets the previous extension, so the next file with a non-empty one compares as
      // different.
      run.lastExtension[0] = 0;
    }
  }
  // groupBytes does not yet include the file just packed. If the volume changed, 5 MiB collected
  // before it ends the group, while 3 MiB does so just with kSolidPerVolume set.
  if (!(opt.SolidFlags & kSolidIgnoreVolumes) && std::strcmp(volumeBefore, run.newArchive->Name()) != 0) {
    if ((opt.SolidFlags & kSolidPerVolume) || run.groupBytes > kGroupBytesLimit) newGroup = true;
  }
  if (newGroup) {
    run.compressor->Finish();
    // The next header is then written without the Solid flag, and its file is packed without
    // reference to earlier ones.
    SolidContinues = false;
    run.groupBytes = 0;
  } else {
    run.groupBytes += size;
  }
}
