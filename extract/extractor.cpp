#include "extract/extractor.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/options.h"
#include "base/console.h"
#include "base/date_time.h"
#include "base/dir_scanner.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/text.h"
#include "base/volume_name.h"
#include "base/wildcard.h"
#include "codec/decompressor.h"
#include "format/archive.h"
#include "format/entry_selection.h"
#include "format/ext_attrs.h"
#include "format/volumes.h"

namespace {

constexpr int32_t kMinUnpackVersion = 13;
constexpr int32_t kMaxUnpackVersion = 29;
constexpr int32_t kStoredCopyBuffer = 65536;

// Size of a named archive for the progress total; 0 when it is not there.
int64_t ArchiveSizeOf(const char* name, const WideChar* nameW) {
  FileEntryInfo info;
  if (!StatFileEntry(name, nameW != nullptr && nameW[0] != 0 ? nameW : nullptr, &info)) return 0;
  return info.Size;
}

const WideChar* WideOrNull(const WideChar* name) { return name[0] != 0 ? name : nullptr; }

// Whether a file is an archive that is not a later volume of a set; the
// first-volume search asks it about candidate names.
bool IsFirstVolumeArchive(const char* name) {
  Archive archive;
  archive.SetReportErrors(false);
  if (!archive.Open(name)) return false;
  return archive.Recognise(true) && !archive.IsLaterVolume;
}

void FirstVolumeName(const char* name, char* output, const Archive& archive) {
  LocateFirstVolume(name, output, (archive.MainHead.Flags & ArchiveFlag::NumberedVolumes) != 0,
                    IsFirstVolumeArchive);
}

// Whether the first volume's name reaches a file other than the volume
// open now: names that differ only in case are two files here, and two
// names of one file are one volume.
bool IsOtherVolume(const char* first, const char* current) {
  return NameExists(first, nullptr) && !SameFileOnDisk(first, current);
}

// A bound on the walk over the volumes of one set.
constexpr int32_t kMaxVolumeWalk = 100000;

}  // namespace

// The open volume is guarded by the file layer; the other volumes of the set
// are not open, and writing over one would destroy the archive all the same.
bool Extractor::DestinationIsVolume(const Archive& archive) const {
  if (!archive.IsVolume || !NameExists(destName_, nullptr)) return false;
  bool oldScheme = archive.UsesOldVolumeNames();
  char volume[kExtractNameSize];
  FirstVolumeName(archive.Name(), volume, archive);
  for (int32_t i = 0; i < kMaxVolumeWalk && NameExists(volume, nullptr); ++i) {
    if (SameFileOnDisk(destName_, volume)) return true;
    if (!NextVolumeName(volume, oldScheme)) break;
  }
  return false;
}

ExtractFormatHooks ExtractHooks;

Extractor::Extractor() {
  decompressor_ = new Decompressor(&Channel);
  decompressor_->SetWindow(nullptr);
}

Extractor::~Extractor() {
  delete decompressor_;
  std::memset(password_, 0, sizeof(password_));
  Channel.SolidBuffer.Release();
}

void Extractor::RunCommand(CommandOptions* cmd) {
  Channel.Command = UpperChar(cmd->CommandText[0]);
  char name[kExtractNameSize];
  WideChar nameW[kExtractNameSize];
  while (cmd->NextArchiveName(name, nameW)) Channel.ProgressTotal += ArchiveSizeOf(name, nameW);
  cmd->ArchiveNames->ResetCursor();

  while (cmd->NextArchiveName(archiveName_, archiveNameW_)) {
    while (ProcessArchive(cmd) == 1) {
    }
    Channel.ProgressBase += ArchiveSizeOf(archiveName_, archiveNameW_);
  }
  FinishFolders();

  bool find = Channel.Command == 'I';
  if (filesProcessed_ == 0) {
    if (find) {
      ConsolePrint("%s", MessageText("\nDone"));
    } else {
      ConsolePrint("%s", MessageText("\nNo files to extract"));
      ErrState.MergeExitCode(kExitWarning);
    }
  } else if (find) {
    ConsolePrint("%s", MessageText("\nDone"));
  } else if (ErrState.ErrorCount == 0) {
    ConsolePrint("%s", MessageText("\nAll OK"));
  } else {
    ConsolePrint(MessageText("\nTotal errors: %ld"), long(ErrState.ErrorCount));
  }
}

void Extractor::BeginArchive(CommandOptions* cmd, Archive& archive) {
  Channel.ArchiveLength = archive.Length();
  filesSeen_ = 0;
  namesMatched_ = 0;
  firstFile_ = true;
  if (cmd->Password[0] != 0) CopyText(password_, cmd->Password, kExtractPasswordSize);
  askNoMore_ = cmd->Password[0] != 0;
  Channel.ContinueVolumes = false;
  lastFileExtracted_ = false;
  allExact_ = true;
  recoveryTried_ = false;
}

int32_t Extractor::ProcessArchive(CommandOptions* cmd) {
  std::unique_ptr<Archive> archive(new Archive(cmd));
  archive->SelectEntriesFor(cmd);
  if (!archive->OpenReporting(archiveName_, WideOrNull(archiveNameW_))) {
    ErrState.MergeExitCode(kExitOpen);
    return 0;
  }
  if (!archive->Recognise(true)) {
    // A wrong header password closes the archive after saying so.
    if (archive->IsOpen()) ConsolePrint(MessageText("\n%s is not KEZ archive"), GuardedName(archiveName_));
    if (HasExtension(archiveName_, "kez")) ErrState.MergeExitCode(kExitWarning);
    return 0;
  }

  if (archive->IsVolume && (archive->MainHead.Flags & ArchiveFlag::FirstVolume) == 0) {
    char first[kExtractNameSize];
    FirstVolumeName(archiveName_, first, *archive);
    if (IsOtherVolume(first, archiveName_) && cmd->ArchiveNames->Contains(first, nullptr, true))
      return 0;
  }

  BeginArchive(cmd, *archive);

  char command = UpperChar(cmd->CommandText[0]);
  if (command == 'T' || command == 'I') cmd->TestAfter = true;
  if (command == 'I') {
    cmd->NoPercentage = true;
  } else if (cmd->TestAfter) {
    ConsolePrint(MessageText("\n\nTesting archive %s\n"), GuardedName(archiveName_));
  } else {
    ConsolePrint(MessageText("\n\nExtracting from %s\n"), GuardedName(archiveName_));
  }

  archive->ShowComment();
  VerifyAuthenticity(*archive, true);

  bool restart = false;
  for (;;) {
    restart = false;
    int32_t size = archive->ReadBlock();
    if (HandleBlock(cmd, *archive, size, &restart) == 0) break;
  }
  if (restart) return 1;
  if (archive->IsOpen()) VerifyAuthenticity(*archive, false);
  return 0;
}

int32_t Extractor::HandleBlock(CommandOptions* cmd, Archive& archive, int32_t readResult,
                               bool* restart) {
  char command = UpperChar(cmd->CommandText[0]);
  auto stepToNextVolume = [&]() {
    if (OpenNextVolume(&archive, nullptr, false, command)) return true;
    ErrState.MergeExitCode(kExitWarning);
    return false;
  };
  if (readResult <= 0 && (!Channel.ContinueVolumes || !stepToNextVolume())) return 0;

  if (archive.BlockEndsArchive()) {
    // This volume ends here (its end block, or a file after authenticity
    // information); the run goes on only to a next volume it calls for.
    if (!archive.NextVolumeFollows() || !stepToNextVolume()) return 0;
    archive.Seek(archive.CurrentBlockOffset);
    return 1;
  }
  switch (archive.LastBlockType) {
    case BlockType::OldAuth:
    case BlockType::AuthSign:
      archive.SkipBlock();
      return 1;
    case BlockType::OldSubheader:
      if (lastFileExtracted_) RestoreEaFromOldSubheader(cmd, archive, destName_);
      archive.SkipBlock();
      return 1;
    case BlockType::DataHeader:
      if (lastFileExtracted_) RestoreEaFromDataHeader(cmd, archive, destName_);
      archive.SkipBlock();
      return 1;
    case BlockType::File:
      return HandleFileHeader(cmd, archive, restart);
    default:
      archive.SkipBlock();
      return 1;
  }
}

int32_t Extractor::HandleFileHeader(CommandOptions* cmd, Archive& archive, bool* restart) {
  EntryHead& head = archive.FileHead;
  char command = UpperChar(cmd->CommandText[0]);
  lastFileExtracted_ = false;
  if (cmd->Recurse == 0 && cmd->FileMasks->ItemCount <= int32_t(namesMatched_) && allExact_)
    return 0;

  EntryPlan plan;
  ToHostCharset(head.Name, head.Name);
  CopyText(plan.workName, head.Name, kExtractNameSize);

  bool exact = false;
  int32_t index = MatchFileArgs(cmd, head, &exact, PathMode::Subtree);
  plan.matched = index != 0;

  if (cmd->ExcludePaths == 1) {
    cmd->ArchivePath[0] = 0;
    if (plan.matched) {
      WideChar ignored[kExtractNameSize];
      cmd->FileMasks->CopyAt(cmd->ArchivePath, ignored, kExtractNameSize, index - 1);
      *NamePartOf(cmd->ArchivePath) = 0;
      UseArchiveSeparators(cmd->ArchivePath);  // the mask as typed, met with stored names
    }
  }
  if (plan.matched && !exact) allExact_ = false;

  StripUnsafePath(plan.workName, plan.workName);
  if (archive.EntryIsVolumeLabel()) {
    // Whatever data a label claims is passed over, as every reader does,
    // so that no header can hide inside it.
    archive.SkipBlock();
    return 1;
  }

  if ((head.Flags & EntryFlag::Versioned) != 0) {
    bool keepSuffix = cmd->FileVersion == 1 || exact;
    if (!keepSuffix) {
      int32_t version = SplitVersionSuffix(plan.workName, nullptr, false);
      if (cmd->FileVersion > 1 && version == cmd->FileVersion - 1)
        SplitVersionSuffix(plan.workName, nullptr, true);
      else
        plan.matched = false;
    }
  } else if (cmd->FileVersion > 1 && !archive.EntryIsDirectory()) {
    plan.matched = false;
  }

  archive.NormaliseAttributes();

  if ((head.Flags & EntryFlag::ContinuedFromPrev) != 0 && firstFile_) {
    char saved[kExtractNameSize];
    CopyText(saved, archiveName_, kExtractNameSize);
    FirstVolumeName(saved, archiveName_, archive);
    if (IsOtherVolume(archiveName_, saved)) {
      archiveNameW_[0] = 0;
      *restart = true;
      return 0;
    }
    if (!recoveryTried_) {
      recoveryTried_ = true;
      if (RebuildMissingVolume != nullptr && RebuildMissingVolume(saved)) {
        *restart = true;
        return 0;
      }
    }
    CopyText(archiveName_, saved, kExtractNameSize);
  }

  Channel.ContinueVolumes = (head.Flags & EntryFlag::ContinuesInNext) != 0;
  Channel.VolumeOpenFailed = false;
  archive.Seek(archive.NextBlockOffset - head.FullPackedSize);

  // A continuation met after the first file of the volume belongs to a
  // first part that was passed over (decoded parts carry the channel into
  // the next volume past this header): it is passed over too, so that a
  // file on disk is never replaced by a part of an entry.
  if (!firstFile_ && (head.Flags & EntryFlag::ContinuedFromPrev) != 0) {
    plan.matched = false;
    return AfterEntry(archive, plan, false);
  }
  if (firstFile_ && (head.Flags & EntryFlag::ContinuedFromPrev) != 0 &&
      (plan.matched || archive.IsSolid)) {
    if (plan.matched)
      PrintAndLogError(archiveName_,
                       MessageText("\nWARNING: You need to start extraction from a previous "
                                   "volume to unpack %s"),
                       GuardedName(plan.workName));
    plan.matched = false;
  }
  firstFile_ = false;

  plan.write = plan.matched;
  plan.skipMode = false;
  if (!plan.matched) {
    if (!archive.IsSolid) return AfterEntry(archive, plan, false);
    plan.skipMode = true;
  }

  if ((head.Flags & EntryFlag::Encrypted) != 0 && !AskPassword(cmd, archive, plan.workName))
    return 0;

  Destination destination = BuildDestination(cmd, plan.workName, archive.EntryIsDirectory());
  bool extracting = (command == 'E' || command == 'X') && !cmd->TestAfter;
  if (extracting && plan.write && destination == kDestinationTooLong) {
    ReportPathTooLong(archiveName_, destLongName_.c_str());
    ErrState.MergeExitCode(kExitCreate);
    plan.write = false;
  }
  plan.destinationItself = destination == kDestinationItself;

  if ((command == 'E' || command == 'X') && (cmd->Freshen || cmd->UpdateOnly) && plan.write) {
    FileEntryInfo info;
    if (StatFileEntry(destName_, nullptr, &info)) {
      if (info.ModifiedTime.IsAfterOrSame(head.ModifiedTime)) plan.write = false;
    } else if (cmd->Freshen) {
      plan.write = false;
    }
  }

  if (head.NeededVersion < kMinUnpackVersion || head.NeededVersion > kMaxUnpackVersion) {
    PrintAndLogError(archiveName_, MessageText("\nUnknown method in %s"), GuardedName(plan.workName));
    PrintAndLogError(archiveName_, MessageText("\nYou need KEZ %d.%d to unpack it"),
                     head.NeededVersion / 10, head.NeededVersion % 10);
    plan.write = false;
    ErrState.MergeExitCode(kExitWarning);
  }

  return OutputEntry(cmd, archive, plan);
}

bool Extractor::AskPassword(CommandOptions* cmd, Archive& archive, const char* workName) {
  const EntryHead& head = archive.FileHead;
  if (password_[0] == 0)
    return PromptPassword(kPasswordForFile, workName, password_, kExtractPasswordSize);
  if (askNoMore_) return true;
  if (archive.IsSolid && (head.NeededVersion <= 19 || (head.Flags & EntryFlag::Solid) != 0))
    return true;
  ConsolePrintErr(MessageText("\n%s - use current password ?"), GuardedName(workName));
  int32_t answer = cmd->AssumeYes ? 1 : AskChoice(MessageText("_Yes_No_All"));
  // At the end of input there is no answer, and no answer keeps the
  // password: a password piped in serves every file.
  if (answer == 2 && !ConsoleInputEnded()) {
    return PromptPassword(kPasswordForFile, workName, password_, kExtractPasswordSize);
  }
  if (answer == 3) askNoMore_ = true;
  return true;
}

Extractor::Destination Extractor::BuildDestination(CommandOptions* cmd, const char* workName,
                                                   bool isDirectory) {
  char command = UpperChar(cmd->CommandText[0]);
  // Built whole first: a name cut to its buffer would be another file.
  std::string dest = cmd->DestinationPath;
  int32_t fromArchive = int32_t(dest.size());
  if (cmd->ArchiveNameToPath) {
    // The folder named after the archive is made safe like a stored name
    // (an archive named "...kez" would name ".."), and the checks on the
    // part of the destination below the typed path cover it too.
    char folder[kExtractNameSize];
    CopyText(folder, NamePartOf(archiveName_), kExtractNameSize);
    ReplaceExtension(folder, nullptr, kExtractNameSize);
    char safe[kExtractNameSize];
    StripUnsafePath(folder, safe);
    // "." (an archive named "..kez") names the destination itself: no
    // folder, so the name shown is the one written.
    if (safe[0] != 0 && std::strcmp(safe, ".") != 0) {
      dest += safe;
      if (dest.back() != '\\') dest += '\\';
    }
  }
  const char* name = workName;
  char below[kExtractNameSize];
  int32_t prefixLength = int32_t(std::strlen(cmd->ArchivePath));
  // The prefix names a directory: it is removed only where a path
  // component ends, and what is left is made safe once more.
  bool inPrefix = prefixLength > 0 && CaseFoldCompareN(cmd->ArchivePath, name, prefixLength) == 0 &&
                  int32_t(std::strlen(name)) >= prefixLength &&
                  (IsSeparator(cmd->ArchivePath[prefixLength - 1]) || name[prefixLength] == 0 ||
                   IsSeparator(name[prefixLength]));
  // A typed -ap folder is the folder of that case while the archive holds an
  // entry in it: its case twin keeps its name, or both would be written to
  // one path. (Under -ep1 the prefix is the mask's folder, which selected
  // the entry already.)
  if (inPrefix && cmd->ExcludePaths != 1 && std::strncmp(cmd->ArchivePath, name, size_t(prefixLength)) != 0) {
    cmd->ReadArchivedNamesIfPending();
    if (cmd->ArchivePathNamesEntry) inPrefix = false;
  }
  if (inPrefix) {
    const char* rest = name + prefixLength;
    while (IsSeparator(*rest)) rest++;
    // The folder the prefix names is the destination itself; a file of
    // that name is not below it and keeps its name.
    if (*rest == 0 && isDirectory) return kDestinationItself;
    if (*rest != 0) {
      StripUnsafePath(rest, below);
      name = below;
    }
  }
  if (command == 'E' || cmd->ExcludePaths == 2)
    dest += NamePartOf(name);
  else
    dest += name;
  destNameW_[0] = 0;
  destFromArchive_ = fromArchive;
  if (dest.size() >= size_t(kExtractNameSize)) {
    destLongName_ = dest;
    destName_[0] = 0;
    return kDestinationTooLong;
  }
  CopyText(destName_, dest.c_str(), kExtractNameSize);
  return kDestinationMade;
}

void CopyStoredData(CoderIO& channel, int64_t size) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kStoredCopyBuffer]);
  for (;;) {
    int32_t n = channel.ReadPacked(buffer.get(), kStoredCopyBuffer);
    if (n <= 0) break;
    if (size >= 0) {
      int32_t take = int64_t(n) < size ? n : int32_t(size);
      channel.WriteUnpacked(buffer.get(), take);
      size -= take;
    } else {
      channel.WriteUnpacked(buffer.get(), n);
    }
  }
}
