// Output of one extracted entry: the directory or the output file, the data
// through the channel, the CRC check, and times and attributes.
#include <cstdint>
#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/date_time.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/path.h"
#include "base/text.h"
#include "codec/decompressor.h"
#include "extract/extractor.h"
#include "format/archive.h"
#include "platform/file_system.h"

namespace {

constexpr int64_t kReserveRatio = 2048;
constexpr int64_t kReserveSmallFile = 99999999;
constexpr uint32_t kArchiveAttr = 0x20;
constexpr int64_t kUnknownSize = INT64_MIN;

// A name component of two dots would climb out of the destination; the
// unsafe-path filter keeps such a component when it ends the name.
bool HasParentComponent(const char* name) {
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p == 0 || IsSeparator(*p)) {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
      if (*p == 0) return false;
      start = p + 1;
    }
  }
}

// Extraction writes only into regular files: an existing link, FIFO, socket
// or device at the destination is refused.
bool IsWritableTarget(const char* name) {
  HostFileStatus status;
  if (HostLinkStatus(name, &status) != kHostStatOk) return true;
  return status.IsRegular && !status.IsSymlink;
}

// A directory that is really a link keeps its target's attributes and times.
bool IsLinkName(const char* name) {
  HostFileStatus status;
  return HostLinkStatus(name, &status) == kHostStatOk && status.IsSymlink;
}

}  // namespace

// The part of the destination taken from the archive must not climb out,
// and none of its folders may be a link: a link standing there would carry
// the entry outside the destination.
bool Extractor::DestinationIsSafe() const {
  if (HasParentComponent(destName_ + destFromArchive_)) return false;
  char prefix[kExtractNameSize];
  for (int32_t i = destFromArchive_; destName_[i] != 0 && i < kExtractNameSize - 1; ++i) {
    if (!IsSeparator(destName_[i]) || i == 0) continue;
    std::memcpy(prefix, destName_, static_cast<size_t>(i));
    prefix[i] = 0;
    if (IsLinkName(prefix)) return false;
  }
  return true;
}

int32_t Extractor::OutputDirectory(CommandOptions* cmd, Archive& archive, EntryPlan& plan) {
  char command = UpperChar(cmd->CommandText[0]);
  const EntryHead& head = archive.FileHead;
  if (!plan.write || command == 'P' || command == 'E' || cmd->ExcludePaths == 2) return 1;
  filesProcessed_++;
  if (cmd->TestAfter) {
    ConsolePrint(MessageText("\nTesting     %s"), GuardedPaddedName(plan.workName, 56));
    ConsolePrint(" %s", MessageText(" OK"));
    return 1;
  }
  // Already there: the folder extraction writes into.
  if (plan.destinationItself) return 1;
  if (!DestinationIsSafe()) {
    PrintAndLogError(archiveName_, MessageText("\nCannot create directory %s"), GuardedName(destName_));
    ErrState.MergeExitCode(kExitCreate);
    return 1;
  }
  int32_t made = CreateDirWithAttributes(destName_, nullptr, head.Attributes);
  if (made == 0) {
    ConsolePrint(MessageText("\nCreating    %s"), GuardedPaddedName(destName_, 56));
    ConsolePrint(" %s", MessageText(" OK"));
    lastFileExtracted_ = true;
  } else {
    bool exists = NameExists(destName_, nullptr);
    if (exists && !IsDirectoryAttr(ReadAttributes(destName_))) {
      CreateWithPrompt(cmd, nullptr, destName_, nullptr, cmd->OverwriteMode, nullptr, kUnknownSize);
      exists = false;
    }
    MakeDirsForPath(destName_, nullptr, true);
    made = CreateDirWithAttributes(destName_, nullptr, head.Attributes);
    if (made == 0) {
      ConsolePrint(MessageText("\nCreating    %s"), GuardedPaddedName(destName_, 56));
      ConsolePrint(" %s", MessageText(" OK"));
      lastFileExtracted_ = true;
    } else if (exists) {
      if (!IsLinkName(destName_)) lastFileExtracted_ = true;
    } else {
      PrintAndLogError(archiveName_, MessageText("\nCannot create directory %s"), GuardedName(destName_));
      ErrState.SystemErrorDetailHook();
      ErrState.MergeExitCode(kExitCreate);
    }
  }
  if (lastFileExtracted_) {
    folders_.push_back({destName_, head.Attributes, head.ModifiedTime, head.CreatedTime, head.AccessedTime,
                        cmd->TimeModifiedPrecision != 0, cmd->TimeCreatedPrecision != 0,
                        cmd->TimeAccessedPrecision != 0});
  }
  return 1;
}

void Extractor::FinishFolders() {
  for (const FolderState& f : folders_) {
    // Only what is still the folder made then; never a link's target.
    if (!IsDirectoryAttr(ReadAttributes(f.name.c_str())) || IsLinkName(f.name.c_str())) continue;
    WriteAttributes(f.name.c_str(), nullptr, f.attributes);
    SetDirectoryTimes(f.name.c_str(), f.hasModified ? &f.modified : nullptr, f.hasCreated ? &f.created : nullptr,
                      f.hasAccessed ? &f.accessed : nullptr);
  }
  folders_.clear();
}

int32_t Extractor::OutputEntry(CommandOptions* cmd, Archive& archive, EntryPlan& plan) {
  if (archive.EntryIsDirectory()) {
    // A directory has no data; what its header claims is passed over like
    // any block's data, so that no header can hide inside it.
    int32_t result = OutputDirectory(cmd, archive, plan);
    archive.SkipBlock();
    return result;
  }

  char command = UpperChar(cmd->CommandText[0]);
  EntryHead& head = archive.FileHead;
  File output;
  bool testOnly = cmd->TestAfter && plan.write;
  bool extracting = (command == 'E' || command == 'X') && !cmd->TestAfter;

  if (command == 'P' && plan.write) output.BindStdHandle(kStdInOut);
  if (extracting && plan.write) {
    bool refused = false;
    bool created = false;
    // A file already on the disk is replaced only by a whole copy whose CRC
    // matched (or, with -kb, whose data is complete): the output is closed,
    // and so put in the old file's place, only then.
    bool safe = DestinationIsSafe();
    bool writable = safe && IsWritableTarget(destName_);
    if (safe && !writable && cmd->OverwriteMode == 2) {
      // Never overwriting: a link, FIFO or folder at the name is left as it
      // is, as a file there would be, and that is no failure.
    } else if (!writable || DestinationIsVolume(archive)) {
      ErrState.ReportCreateFailureIn(archiveName_, destName_);
      ErrState.MergeExitCode(kExitCreate);
    } else {
      created = CreateWithPrompt(cmd, &output, destName_, nullptr, cmd->OverwriteMode, &refused,
                                 head.FullUnpackedSize);
      if (!created && !refused) {
        ErrState.ReportCreateFailureIn(archiveName_, destName_);
        ErrState.MergeExitCode(kExitCreate);
        if (!IsAcceptableName(destName_)) {
          PrintAndLogError(archiveName_, "%s", MessageText("\nWARNING: Attempting to correct the invalid file name"));
          SanitizeName(destName_);
          MakeDirsForPath(destName_, nullptr, true);
          if (IsWritableTarget(destName_))
            created = CreateWithPrompt(cmd, &output, destName_, nullptr, cmd->OverwriteMode,
                                       &refused, head.FullUnpackedSize);
          if (!created) ErrState.ReportCreateFailureIn(archiveName_, destName_);
        }
      }
    }
    plan.write = created;
  }

  if (!plan.write) {
    if (!archive.IsSolid) return AfterEntry(archive, plan, false);
    plan.skipMode = testOnly = plan.write = true;
  }

  if (!plan.skipMode) {
    if (!testOnly && command != 'P' && output.IsTerminal()) {
      PrintAndLogError(archiveName_, MessageText("\nERROR: Invalid file name %s"), GuardedName(destName_));
      ErrState.FailWrite(archiveName_, destName_);
    }
    filesProcessed_++;
  }
  filesSeen_++;

  if (command != 'I') {
    if (plan.skipMode)
      ConsolePrint(MessageText("\nSkipping    %s"), GuardedPaddedName(plan.workName, 56));
    else if (command == 'P')
      ConsolePrint(MessageText("\n------ Printing %s\n\n"), GuardedName(plan.workName));
    else if (cmd->TestAfter)
      ConsolePrint(MessageText("\nTesting     %s"), GuardedPaddedName(plan.workName, 56));
    else
      ConsolePrint(MessageText("\nExtracting  %s"), GuardedPaddedName(destName_, 56));
    if (!cmd->NoPercentage) ConsolePrint("     ");
  }

  Channel.PackedRead = 0;
  Channel.UnpackedWritten = 0;
  Channel.UnpackedCrc = archive.IsOldFormat ? 0 : 0xFFFFFFFFu;
  Channel.PackedCrc = 0xFFFFFFFFu;
  bool encrypted = (head.Flags & EntryFlag::Encrypted) != 0;
  Channel.SetupCipher(encrypted ? head.NeededVersion : 0, password_,
                      (head.Flags & EntryFlag::Salt) != 0 ? head.Salt : nullptr, false);
  Channel.PackedLeft = head.FullPackedSize;
  Channel.AttachFiles(&archive, &output);
  Channel.TestMode = testOnly;
  Channel.SkipUnpackedCrc = plan.skipMode;

  // Sizes come from the header: the ratio test must not overflow.
  bool plausibleRatio = head.FullPackedSize > INT64_MAX / kReserveRatio ||
                        head.FullUnpackedSize < head.FullPackedSize * kReserveRatio;
  if (!testOnly && !archive.DamagedHeader && plausibleRatio &&
      (head.FullUnpackedSize <= kReserveSmallFile || head.FullPackedSize < archive.Length()))
    output.ReserveSpace(head.FullUnpackedSize);

  Channel.FindText = nullptr;
  if (command == 'I' && !plan.skipMode) {
    Channel.FindText = cmd->CommandText + 1;
    if (CoderIO::FindFeed != nullptr)
      CoderIO::FindFeed(nullptr, 0, cmd->CommandText + 1, archiveName_, head.Name);
  }

  output.SetDeletable(!cmd->KeepBroken);

  bool handled = ExtractPlatformHook(this, &archive, destName_, nullptr) != 0;
  bool decoded = !handled && (head.Flags & EntryFlag::ContinuedFromPrev) == 0;
  // The header is replaced at each volume switch: keep the size the listing shows.
  const int64_t statedSize = head.FullUnpackedSize;
  if (decoded) {
    if (head.Method == '0') {
      CopyStoredData(Channel, head.FullUnpackedSize);
    } else {
      decompressor_->TargetSize = head.FullUnpackedSize;
      decompressor_->Finished = false;
      if (head.NeededVersion <= 15)
        decompressor_->Run(15, filesSeen_ > 1 && archive.IsSolid);
      else
        decompressor_->Run(head.NeededVersion, (head.Flags & EntryFlag::Solid) != 0);
    }
  }

  if (archive.IsOpen()) archive.SkipBlock();

  bool broken = false;
  if (plan.skipMode) {
    ConsolePrint("\b\b\b\b\b     ");
  } else {
    // An entry whose next volume could not be opened lacks data, and one
    // whose data ends before the size its header states (decoding stops at
    // that size, so it never runs past) is not the file the listing shows:
    // both fail whatever CRC the header holds.
    bool good = !Channel.VolumeOpenFailed && (!decoded || Channel.UnpackedWritten == statedSize) &&
                (archive.IsOldFormat ? Channel.UnpackedCrc == head.DataCrc
                                     : Channel.UnpackedCrc == ~head.DataCrc);
    if (good) {
      if (command != 'P' && command != 'I')
        ConsolePrint("%s%s ", cmd->NoPercentage ? " " : "\b\b\b\b\b ", MessageText(" OK"));
    } else {
      const char* logName = (head.Flags & EntryFlag::ContinuedFromPrev) != 0 ? nullptr : archiveName_;
      if (encrypted)
        PrintAndLogError(logName, MessageText("\nEncrypted file:  CRC failed in %s (password incorrect ?)"),
                         GuardedName(plan.workName));
      else
        PrintAndLogError(logName, MessageText("\n%s - CRC failed"), GuardedPaddedName(plan.workName, 20));
      broken = true;
      ErrState.MergeExitCode(kExitCrc);
      Beep();
    }
  }

  if (extracting && !testOnly) {
    uint32_t attributes = head.Attributes;
    if (cmd->ClearArchiveAttr) attributes &= ~kArchiveAttr;
    // A copy that lacks data (its next volume could not be opened) is kept
    // on request only where it replaces nothing: the user's own file is
    // replaced by a whole copy alone.
    bool keep = !broken || (cmd->KeepBroken && !(Channel.VolumeOpenFailed && output.ReplacesAFile()));
    if (keep) {
      if (broken) output.Shorten();
      output.SetAllTimesWhileOpen(RestoredTime(cmd->TimeModifiedPrecision, head.ModifiedTime),
                                  RestoredTime(cmd->TimeCreatedPrecision, head.CreatedTime),
                                  RestoredTime(cmd->TimeAccessedPrecision, head.AccessedTime));
      output.Close();
      output.SetTimesAndAttrAfterClose(RestoredTime(cmd->TimeModifiedPrecision, head.ModifiedTime),
                                       RestoredTime(cmd->TimeAccessedPrecision, head.AccessedTime),
                                       attributes);
      lastFileExtracted_ = true;
    }
  }
  return AfterEntry(archive, plan, true);
}

int32_t Extractor::AfterEntry(Archive& archive, const EntryPlan& plan, bool decoded) {
  if (plan.matched) namesMatched_++;
  if (Channel.VolumeOpenFailed) {
    ErrState.MergeExitCode(kExitWarning);
    return 0;
  }
  if (!archive.IsOpen()) return 0;
  if (decoded) return 1;
  archive.SkipBlock();
  return 1;
}
