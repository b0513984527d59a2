#include "update/archive_updater.h"
#include "update/update_run.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/options.h"
#include "base/console.h"
#include "base/date_time.h"
#include "base/dir_scanner.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/volume_name.h"
#include "base/wildcard.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "crypto/archive_cipher.h"
#include "format/archive.h"
#include "format/sfx_module.h"
#include "format/volumes.h"
#include "platform/host.h"
#include "recovery/recovery_volumes.h"

namespace {

constexpr uint32_t kArchiveAttr = 0x20;
constexpr uint32_t kProtectAttrs = 0x07;  // read-only, hidden, system
constexpr int64_t kEmptyArchiveSize = 20;  // marker and main header only
constexpr uint32_t kSolidDictFloor = 0x100000;
constexpr uint32_t kPlainDictFloor = 0x20000;
constexpr int32_t kStoreBlock = 0x10000;

// SolidFlags bits.
constexpr uint32_t kSolidIgnoreVolumes = 0x08;
constexpr uint32_t kSolidPerVolume = 0x10;

bool HasUnitOutsidePlain(const WideChar* s) {
  for (; *s; ++s)
    if (*s < 32 || *s > 127) return true;
  return false;
}

}  // namespace

uint16_t DictionaryFlagBits(uint32_t dictionarySize) {
  switch (dictionarySize) {
    case 0x20000: return 0x20;
    case 0x40000: return 0x40;
    case 0x80000: return 0x60;
    case 0x100000: return 0x80;
    case 0x200000: return 0xA0;
    case 0x400000: return 0xC0;
    default: return 0x00;
  }
}

void MakeVersionSuffix(int32_t version, int32_t maxVersionCount, char* suffix) {
  int digits = DecimalDigitCount(static_cast<uint32_t>(maxVersionCount > 0 ? maxVersionCount : 1));
  char number[16];
  Uint64ToDecimal(static_cast<uint64_t>(version), number);
  int pad = digits - static_cast<int>(std::strlen(number));
  suffix[0] = ';';
  int at = 1;
  for (; pad > 0 && at < 12; --pad) suffix[at++] = '0';
  suffix[at] = 0;
  AppendText(suffix, number, kVersionSuffixSize);
}

void AppendVersionSuffix(EntryHead& head, int32_t version, int32_t maxVersionCount) {
  if (head.Flags & EntryFlag::Versioned) {
    if (char* semi = std::strrchr(head.Name, ';')) *semi = 0;
    if (head.Flags & EntryFlag::WideName)
      if (WideChar* semi = WideFindLastChar(head.WideName, u';')) *semi = 0;
  }
  char suffix[kVersionSuffixSize];
  MakeVersionSuffix(version, maxVersionCount, suffix);
  AppendText(head.Name, suffix, kNameBufferSize);
  if (head.Flags & EntryFlag::WideName) {
    WideChar wideSuffix[kVersionSuffixSize];
    NarrowToWide(suffix, wideSuffix, kVersionSuffixSize);
    AppendWide(head.WideName, wideSuffix, kNameBufferSize);
  }
  head.Flags |= EntryFlag::Versioned;
}

void StoreFileData(CoderIO& channel) {
  // Freed also when a write error ends the run from inside the loop.
  std::vector<uint8_t> buffer(kStoreBlock + 16);
  for (;;) {
    int32_t got = channel.ReadSource(buffer.data(), kStoreBlock);
    if (got <= 0) break;
    channel.WritePacked(buffer.data(), got);
  }
}

ArchiveUpdater::ArchiveUpdater(CommandOptions* options) : Options(options) {
  PackChannel.Owner = &Queue;
}

ArchiveUpdater::~ArchiveUpdater() = default;

void ArchiveUpdater::UpdateCommand() {
  if (CaseFoldCompare(Options->SfxModule, "dos.sfx") == 0) Options->OldVolumeNames = true;
  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  while (Options->NextArchiveName(name, nameW)) UpdateArchive(name, nameW[0] ? nameW : nullptr, Options->CommandText);
}

bool ArchiveUpdater::AcceptFoundFile(const char* archiveName, const FileEntryInfo& found) {
  if (archiveName == nullptr) return true;
  if (found.Attributes & Options->ExcludeAttributes) return false;
  if (Options->IsExcludedName(found.Name, true)) return false;
  if (Options->IsOutsideTimeRange(found.ModifiedTime)) return false;
  if (IsSameFileAsArchive(archiveName, ArchiveIdentity, found, Options, true)) return false;
  if (IsVolumeOfNewSet(found)) return false;
  if (Options->OnlyArchiveAttr && !(found.Attributes & kArchiveAttr)) return false;
  return true;
}

bool IsSameFileAsArchive(const char* archiveName, const FileIdentity& archiveIdentity, const FileEntryInfo& found,
                         CommandOptions* options, bool recognise) {
  // Device and inode tell whether both names reach one file, whatever the
  // names (links included); nothing is written into the user's archive to
  // find out.
  if (!archiveIdentity.SameAs(found.Identity)) return false;
  if (!recognise) return true;
  Archive archive(options);
  archive.SetReportErrors(false);
  return archive.Open(archiveName, nullptr, true, false) && archive.Recognise(false);
}


// A volume set is written over whatever stands under its names: a file of
// such a name in the archive's folder would be read while it is replaced.
bool ArchiveUpdater::IsVolumeOfNewSet(const FileEntryInfo& found) const {
  if (found.IsDirectory) return false;
  for (const FileIdentity& volume : NewSetFiles)
    if (volume.SameAs(found.Identity)) return true;
  return false;
}

void ArchiveUpdater::NoteNewSetFiles(const char* archiveName) {
  // Every name of the archive's folder a volume of the set may take, by
  // file on disk: a file found under another name (a link) is one of them
  // all the same.
  char pattern[kNameBufferSize];
  CopyDirPart(archiveName, pattern, kNameBufferSize);
  AppendText(pattern, "*", kNameBufferSize);
  MaskSearch search;
  search.SetPattern(pattern);
  FileEntryInfo entry;
  while (search.NextMatch(&entry))
    if (!entry.IsDirectory && IsVolumeNameOf(archiveName, entry.Name, Options->OldVolumeNames))
      NewSetFiles.push_back(entry.Identity);
}

void ArchiveUpdater::UpdateArchive(char* archiveName, WideChar* archiveNameW, const char* command) {
  CommandOptions& opt = *Options;
  // Preparation.
  if (opt.GenerateName) {
    std::string wanted;
    if (!MakeDatedArchiveName(archiveName, opt.NameFormat, false, kNameBufferSize, &wanted)) {
      ReportPathTooLong(nullptr, wanted.c_str());
      ErrState.MergeExitCode(kExitCreate);
      return;
    }
    archiveNameW = nullptr;
  }
  bool fromStdin = opt.StdinName[0] != 0;
  if (fromStdin) opt.VolumeSize = 0;
  char modulePath[kNameBufferSize] = {};
  if (opt.SfxModule[0] != 0) {
    // Refused before anything is written: an archive behind this module
    // could not be opened again.
    FindUsableSfxModule(opt.SfxModule, modulePath);
    const char* ext = ExtensionOf(NamePartOf(archiveName));
    if (ext == nullptr || (CaseFoldCompare(ext + 1, "sfx") != 0 && CaseFoldCompare(ext + 1, "exe") != 0)) {
      if (!SfxArchiveName(archiveName, "exe", archiveName)) {
        ErrState.MergeExitCode(kExitCreate);
        return;
      }
      if (archiveNameW != nullptr && archiveNameW[0] != 0) MakeExeNameW(archiveNameW);
    }
  }
  int32_t volumeRecovery = (opt.RecoveryRecord < 0 && opt.VolumeSize != 0) ? opt.RecoveryRecord : 0;
  // The percentage shown while packing is that of the whole update.
  PackChannel.SourceProgress = 0;
  if (opt.VolumeSize != 0) {
    PackChannel.SplitVolumes = true;
  } else {
    PackChannel.SplitVolumes = false;
    opt.SolidFlags &= ~(kSolidPerVolume | kSolidIgnoreVolumes);
  }

  // An archive of content under the name (or where its link leads) is
  // updated whole, below; only without one are the set's names about to be
  // written over.
  char target[kNameBufferSize];
  ResolveLinkedName(archiveName, target);
  FileEntryInfo existing;
  bool writesNewVolumes = opt.VolumeSize != 0 &&
                          !(StatFileEntry(target, nullptr, &existing) && existing.Size != kEmptyArchiveSize);
  NewSetFiles.clear();
  if (writesNewVolumes) NoteNewSetFiles(archiveName);
  // Once, not per found file: the scan does not change the archive.
  ArchiveIdentity = FileIdentityOf(archiveName);

  // Scanning.
  AddFileList list(Options);
  uint64_t sizeMeasure = 0;
  if (fromStdin) {
    AddFileEntry entry = {};
    entry.Name = opt.StdinName;
    entry.Attributes = kArchiveAttr;  // a plain file, as host files are
    entry.State = AddNew;
    list.Add(entry);
  } else {
    int32_t scanErrors = 0;
    int32_t missedNames = 0;
    NameList* masks = opt.FileMasks;
    masks->ResetCursor();
    const char* mask = nullptr;
    const WideChar* maskW = nullptr;
    while (masks->Next(&mask, &maskW)) {
      // One scanner per mask, so each find knows the directory part of its
      // mask. The scanner takes the mask whole and refuses one too long.
      NameList one;
      one.AddPair(mask, maskW);
      maskW = EmptyIfNullW(maskW);
      char dirPart[kNameBufferSize];
      CopyDirPart(mask, dirPart, kNameBufferSize);
      WideChar dirPartW[kNameBufferSize];
      CopyDirPartW(maskW, dirPartW, kNameBufferSize);
      DirTreeScanner scanner(&one, opt.Recurse, opt.NoEmptyDirs ? 0 : 1);
      scanner.LeavesOut = [](void* options, const char* folder) {
        return static_cast<CommandOptions*>(options)->ExcludesAllBelow(folder);
      };
      scanner.LeavesOutContext = Options;
      FileEntryInfo found;
      int32_t foundForMask = 0;
      while (scanner.NextEntry(&found) == 0) {
        ++foundForMask;
        if (!AcceptFoundFile(archiveName, found)) continue;
        AddFileEntry entry = {};
        entry.Name = found.Name;
        entry.WideName = (found.WideName[0] != 0 && HasUnitOutsidePlain(found.WideName)) ? found.WideName : nullptr;
        entry.Size = static_cast<uint64_t>(found.Size);
        entry.Attributes = found.Attributes;
        entry.DosTime = found.DosTime;
        entry.BaseLength = static_cast<uint16_t>(std::strlen(dirPart));
        entry.BaseLengthWide = static_cast<uint16_t>(maskW[0] ? WideLength(dirPartW) : std::strlen(dirPart));
        entry.State = AddNew;
        if (opt.IsStoreOnlyName(found.Name)) entry.Flags |= kAddFileStoreOnly;
        char stored[kNameBufferSize];
        WideChar storedW[kNameBufferSize];
        if (!MakeStoredName(Options, entry, stored, storedW)) {
          // Stored cut short it would be another file's name, or merge with one.
          ReportPathTooLong(archiveName, found.Name);
          ++scanErrors;
          ++missedNames;
          continue;
        }
        list.Add(entry);
        if (!found.IsDirectory) {
          if (opt.SolidFlags != 0) sizeMeasure += entry.Size;
          else if (entry.Size > sizeMeasure) sizeMeasure = entry.Size;
        }
      }
      scanErrors += scanner.ErrorCount;
      missedNames += scanner.ReportedCount;
      // Synchronising with a mask that found nothing would empty the archive.
      if (foundForMask == 0) ++scanErrors;
    }
    // A name the search reported but could not take (a folder that cannot
    // be listed, a file whose kind cannot be read) is still on the disk:
    // synchronising would delete its archived copy.
    if (opt.Synchronize && (scanErrors > 0 || missedNames > 0)) {
      PrintAndLogError(archiveName, "%s", MessageText("\nFile search errors, cannot synchronize archive"));
      ErrState.Raise(kExitOpen);
    }
    // The rest is archived, but a backup that lacks a named file must not
    // look complete to the script that made it.
    if (missedNames > 0) ErrState.MergeExitCode(kExitWarning);
  }
  list.RebuildNames();
  RunState run;
  run.options = Options;
  run.list = &list;
  run.runTime.SetNow();

  // Opening or creating.
  Archive oldArchive(Options);
  Archive newArchive(Options);
  newArchive.TakeHeadEncryptionAsked();
  oldArchive.SetReportErrors(false);
  bool opened = oldArchive.Open(archiveName, archiveNameW, false, !opt.OpenShared);
  bool missing = !opened && oldArchive.LastErrorCode() == kFileErrorMissing;
  // Held until the new archive has replaced this one.
  if (opened && !oldArchive.LockToChange()) ErrState.Raise(kExitOpen);
  if (opened && (opt.VolumeSize != 0 || opt.SolidFlags != 0)) {
    bool recognised = oldArchive.Recognise(false);
    bool oldSolid = recognised && oldArchive.IsSolid;
    if (opt.VolumeSize != 0 || !oldSolid) {
      // Only an archive of nothing but its head is made anew; any other
      // file under the name is kept and refused below.
      if (recognised && oldArchive.Length() == kEmptyArchiveSize) {
        oldArchive.Close();
        RemoveFromDisk(archiveName, archiveNameW);
        opened = false;
        missing = true;
      } else {
        opt.VolumeSize = 0;
        PackChannel.SplitVolumes = false;
      }
    }
    if (opened) oldArchive.Seek(0);
  }
  oldArchive.SetReportErrors(true);
  if (!opened && !missing) {
    ErrState.ReportCreateFailure(archiveName);
    ErrState.Raise(kExitCreate);
  }
  if (!opened) {
    newArchive.CreateToChange(archiveName, archiveNameW);
    if (opt.SfxModule[0] != 0) {
      File module;
      module.OpenOrExit(modulePath);
      newArchive.MarkerOffset = static_cast<uint32_t>(module.CopyTo(newArchive, kCopyToEnd));
      module.Close();
    }
    newArchive.IsSolid = opt.SolidFlags != 0 && opt.CompressionLevel != 0;
    ConsolePrint(MessageText("\nCreating %sarchive %s\n"), newArchive.IsSolid ? "solid " : "", GuardedName(archiveName));
  } else {
    oldArchive.RecogniseOrFail(false);
    if (!oldArchive.CheckWritable()) {
      ErrState.FailOpen(archiveName);
    }
    oldArchive.ShowComment();
    if (oldArchive.RefuseModify(0)) ErrState.Raise(kExitLocked);
    newArchive.IsSolid = oldArchive.IsSolid;
    ConsolePrint(MessageText("\nUpdating %sarchive %s\n"), newArchive.IsSolid ? "solid " : "", GuardedName(archiveName));
  }
  if (opt.VolumeSize != 0) SetVolumeLimit(&newArchive, opt.VolumeSize);
  run.hasOld = opened;
  run.oldArchive = &oldArchive;
  run.newArchive = &newArchive;
  bool repackAll = false;
  if (run.hasOld) {
    newArchive.CreateTempArchive(archiveName);
    newArchive.CopyArchiveHead(oldArchive, true, nullptr);
    MergeArchivedEntries(oldArchive, list, &repackAll);
  } else {
    Archive none(Options);
    newArchive.CopyArchiveHead(none, true, archiveName);
  }

  // Dictionary: no larger than the data needs.
  if (!run.hasOld || !oldArchive.IsSolid) {
    uint32_t floor = opt.SolidFlags != 0 ? kSolidDictFloor : kPlainDictFloor;
    while (opt.DictionarySize > floor && opt.DictionarySize > 2 * sizeMeasure) opt.DictionarySize /= 2;
  }

  // Final list.
  for (int32_t i = 0; i < list.Count; ++i) {
    AddFileEntry& e = list.At(i);
    if (e.State == Unchanged) e.State = Dropped;
    // Freshen adds nothing new; a file matched to an archived copy (as
    // with -ver, where it stays AddNew) is not new.
    if (opt.Freshen && e.State == AddNew && e.ArchivedPosition == 0) e.State = Dropped;
    if (e.State == AddNew || e.State == Replace) {
      newArchive.PackProgressTotal += static_cast<int64_t>(e.Size);
      newArchive.HeaderBytesEstimate += 32 + 3 * static_cast<int64_t>(std::strlen(EmptyIfNull(e.Name)));
    }
  }
  list.SortForSolid(newArchive.IsSolid && !opt.NoSolidSort, true);

  // Coders.
  Compressor compressor(opt.DictionarySize, &PackChannel);
  compressor.Allocate(run.hasOld);
  compressor.Huff.SetOwner(&Queue);
  Decompressor decoder(&PackChannel);
  Queue.Init(this, &newArchive);
  Queue.FromStdin = fromStdin;
  run.compressor = &compressor;
  run.decoder = &decoder;
  if (run.hasOld && oldArchive.IsSolid) {
    if (opt.Password[0] != 0) repackAll = true;
    if (repackAll) {
      newArchive.PackProgressTotal += static_cast<int64_t>(KeptUnpackedTotal);
      decoder.SetWindow(nullptr);
    } else {
      run.oldSolidRaw = true;
      decoder.SetWindow(compressor.Window());
    }
  } else {
    decoder.SetWindow(nullptr);
  }
  if (run.hasOld) oldArchive.Seek(static_cast<int64_t>(oldArchive.MarkerOffset) + kMarkerSize + oldArchive.MainHead.HeaderSize);
  RandomSalt(run.salt, kSaltSize);

  // Packing.
  PackEntries(run);
  compressor.Finish();

  // Finishing.
  if (run.openFailures > 0) {
    ErrState.MergeExitCode(kExitWarning);
    ConsolePrint(MessageText("\nWARNING: Cannot open %d %s"), run.openFailures, run.openFailures == 1 ? "file" : "files");
  }
  if (run.changes == 0) {
    ConsolePrint("%s", MessageText("\nWARNING: No files"));
    ErrState.MergeExitCode(kExitWarning);
    newArchive.Discard();
    return;
  }
  if (run.hasOld) newArchive.ReplaceOriginal(oldArchive);
  else newArchive.FinishNewArchive(volumeRecovery, false);

  if (opt.ClearArchiveAttr) {
    ConsolePrint("%s", MessageText("\n\nClearing attributes..."));
    for (int32_t i = 0; i < list.Count; ++i) {
      const AddFileEntry& e = list.At(i);
      if ((e.State != AddNew && e.State != Replace) || e.Name == nullptr) continue;
      if (!WriteAttributes(e.Name, e.WideName, e.Attributes & ~kArchiveAttr))
        PrintAndLogError(archiveName, MessageText("\nWARNING: Cannot change attributes of %s"), GuardedName(e.Name));
    }
  }
  // The options name the first volume once the archive was split.
  const char* finalName = newArchive.IsVolume && newArchive.FirstVolumeName[0] ? newArchive.FirstVolumeName
                                                                                 : newArchive.Name();
  CopyText(opt.ArchiveName, finalName, kNameBufferSize);
  if (newArchive.IsVolume && newArchive.FirstVolumeName[0]) opt.ArchiveNameW[0] = 0;
  else CopyWide(opt.ArchiveNameW, newArchive.WideName(), kNameBufferSize);

  if (opt.TestAfter) {
    int32_t errorsBefore = ErrState.ErrorCount;
    TestNewArchive(opt.ArchiveName, opt.ArchiveNameW);
    if (ErrState.ErrorCount != errorsBefore) return;
  }
  bool move = opt.DeleteAfter || (command != nullptr && (command[0] == 'M' || command[0] == 'm'));
  if (move) MoveSources(list);
  if ((newArchive.MainHead.Flags & ArchiveFlag::Volume) && opt.RecoveryVolumes != 0) {
    RecoveryVolumeSet set;
    set.Create(Options, opt.ArchiveName, opt.ArchiveNameW[0] ? opt.ArchiveNameW : nullptr);
  } else {
    ConsolePrint("%s", MessageText("\nDone"));
  }
}

void ArchiveUpdater::TestNewArchive(const char* archiveName, const WideChar* archiveNameW) {
  CommandOptions test;
  CopyText(test.CommandText, "T", kCommandTextSize);
  test.TestAfter = true;
  test.FileVersion = 1;
  test.NoPercentage = Options->NoPercentage;
  test.NoComments = true;
  test.NoAuthCheck = true;
  test.OpenShared = true;
  test.MessageMode = Options->MessageMode;
  CopyText(test.Password, Options->Password, kMaxPasswordBuffer);
  while (!NameExists(archiveName, archiveNameW)) {
    if (Options->EmailAddress[0] == '.') return;
    if (!AskInsertDisk(archiveName)) return;
  }
  test.AppendArchiveName(archiveName, archiveNameW && archiveNameW[0] ? archiveNameW : nullptr);
  test.FileMasks->AddPair("*", nullptr);
  TestExtractor.RunCommand(&test);
}

void ArchiveUpdater::MoveSources(AddFileList& list) {
  list.SortForSolid(false, false);
  bool filesOnly = Options->CommandText[0] != 0 && (Options->CommandText[1] == 'F' || Options->CommandText[1] == 'f');
  // Data read from standard input has no source to delete.
  if (Options->StdinName[0] != 0) return;
  // Files first, then the folders deepest first: a folder archived before
  // comes ahead of its contents in the old order, and is empty only now.
  std::vector<int32_t> folders;
  for (int32_t i = list.Count - 1; i >= 0; --i) {
    const AddFileEntry& e = list.At(i);
    if ((e.State != AddNew && e.State != Replace) || e.Name == nullptr) continue;
    if (IsVolumeLabelAttr(e.Attributes) || !(e.Flags & kAddFilePacked)) continue;
    // Only the file that was packed: not one that changed since, not one
    // whose attributes the archive could not take, and nothing through a link.
    FileEntryInfo now;
    if (!StatFileEntry(e.Name, e.WideName, &now) || now.IsSpecial) continue;
    bool kept = std::find(KeptSources.begin(), KeptSources.end(), e.Name) != KeptSources.end();
    if (kept || (!IsDirectoryAttr(e.Attributes) &&
                 (now.IsDirectory || static_cast<uint64_t>(now.Size) != e.Size || now.DosTime != e.DosTime))) {
      PrintAndLogError(Options->ArchiveName, MessageText("\nDeleting %s"), GuardedPaddedName(e.Name, 30));
      PrintAndLogError(Options->ArchiveName, "%s", MessageText("    NOT DELETED"));
      continue;
    }
    if (IsDirectoryAttr(e.Attributes)) {
      if (!filesOnly) folders.push_back(i);
      continue;
    }
    if (e.Attributes & kProtectAttrs) WriteAttributes(e.Name, e.WideName, e.Attributes & ~kProtectAttrs);
    ConsolePrint(MessageText("\nDeleting %s"), GuardedPaddedName(e.Name, 30));
    if (RemoveFromDisk(e.Name, e.WideName)) {
      ConsolePrint("%s", MessageText("    deleted"));
    } else {
      PrintAndLogError(Options->ArchiveName, "%s", MessageText("    NOT DELETED"));
      Beep();
    }
  }
  auto depth = [&list](int32_t i) {
    int32_t n = 0;
    for (const char* p = list.At(i).Name; *p; ++p) n += IsSeparator(*p);
    return n;
  };
  std::stable_sort(folders.begin(), folders.end(), [&depth](int32_t a, int32_t b) { return depth(a) > depth(b); });
  for (int32_t i : folders) {
    const AddFileEntry& e = list.At(i);
    if (e.Attributes & kProtectAttrs) WriteAttributes(e.Name, e.WideName, e.Attributes & ~kProtectAttrs);
    if (RemoveEmptyDir(e.Name, e.WideName)) ConsolePrint(MessageText("\nDeleting directory %s"), GuardedPaddedName(e.Name, 30));
  }
}
