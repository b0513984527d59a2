#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/path.h"
#include "format/archive.h"
#include "format/sfx_module.h"
#include "update/archive_edit.h"

namespace {

// RefuseModify checks for replacing a module: volumes allowed, later ones refused.
constexpr int32_t kLaterVolumesRefused = 4;
constexpr int64_t kHeadAfterMarker = 20;

bool ModuleSupports(const char* module, const EntryHead& head) {
  if (head.NeededVersion < 16 || head.NeededVersion > 29) return false;
  if (std::strchr(NamePartOf(module), '2') != nullptr) return true;
  return head.NeededVersion == 29 || head.Method == '0';
}

// Copies the entries; false when a file needs more than the module unpacks.
bool CopyEntries(Archive& archive, Archive& output, bool adding, const char* module, const char* archiveName) {
  while (output.CopyDataHeaders(archive, true, nullptr, nullptr)) {
    EntryHead& head = output.FileHead;
    if (adding && !ModuleSupports(module, head)) {
      PrintAndLogError(archiveName, MessageText("\nERROR: default SFX module does not support KEZ %d.%d archives"),
                       head.NeededVersion / 10, head.NeededVersion % 10);
      Beep();
      archive.Close();
      ErrState.MergeExitCode(kExitWarning);
      return false;
    }
    output.SizeEntryHead();
    output.EmitBlock(BlockType::File, &head);
    output.CopyPackedData(archive);
    archive.SkipBlock();
  }
  return true;
}

}  // namespace

void ConvertSelfExtracting(CommandOptions* options) {
  bool removing = std::strcmp(NamePartOf(options->SfxModule), "-") == 0;
  ConsolePrint("%s", removing ? MessageText("\nRemoving SFX module") : MessageText("\nConvert archives to SFX"));
  char module[kNameBufferSize] = {};
  if (!removing) FindUsableSfxModule(options->SfxModule[0] ? options->SfxModule : "default.sfx", module);
  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  while (options->NextArchiveName(name, nameW)) {
    ConsolePrint(MessageText("\nConverting %s"), GuardedName(name));
    Archive archive(options);
    if (!archive.OpenToChange(name, nameW[0] ? nameW : nullptr)) continue;
    if (removing && archive.MarkerOffset == 0) {
      // Passed over: a script must not take this for a conversion.
      ConsolePrint(MessageText("\n%s is not SFX archive"), GuardedName(name));
      ErrState.MergeExitCode(kExitWarning);
      continue;
    }
    if (archive.IsVolume && archive.IsLaterVolume) {
      PrintAndLogError(name, MessageText("\n%s is not the first volume"), GuardedName(name));
      ErrState.MergeExitCode(kExitLocked);
      continue;
    }
    if (archive.IsOldFormat) {
      ConsolePrint(MessageText("\n%s - cannot convert to SFX archive with old format"), GuardedName(name));
      ErrState.MergeExitCode(kExitLocked);
      continue;
    }
    bool replacing = archive.MarkerOffset != 0 && !removing;
    if (replacing && !archive.MayChange(kLaterVolumesRefused)) continue;
    archive.ShowComment();

    char newName[kNameBufferSize] = {};
    Archive output(options);
    output.IsSolid = archive.IsSolid;
    // -hp encrypts the headers of an archive that had them plain, as every
    // other rewrite does; the source's own encryption is kept in any case.
    output.TakeHeadEncryptionAsked();
    if (replacing) {
      output.CreateTempArchive(name);
    } else {
      // Writing over the archive being read would destroy it, under any
      // name that reaches it.
      if (!SfxArchiveName(name, removing ? "kez" : "exe", newName)) {
        ErrState.MergeExitCode(kExitCreate);
        continue;
      }
      if (std::strcmp(name, newName) == 0 || SameFileOnDisk(name, newName)) {
        ErrState.ReportCreateFailure(newName);
        ErrState.MergeExitCode(kExitCreate);
        continue;
      }
      bool skipped = false;
      if (!CreateWithPrompt(options, &output, newName, nullptr, options->OverwriteMode, &skipped, INT64_MIN)) {
        if (!skipped) {
          ErrState.MergeExitCode(kExitCreate);
          ErrState.ReportCreateFailure(newName);
        }
        continue;
      }
    }
    if (!removing) {
      File moduleFile;
      moduleFile.OpenOrExit(module);
      output.MarkerOffset = static_cast<uint32_t>(moduleFile.CopyTo(output, kCopyToEnd));
      moduleFile.Close();
    } else {
      output.MarkerOffset = 0;
    }
    archive.Seek(static_cast<int64_t>(archive.MarkerOffset) + kHeadAfterMarker);
    output.CopyArchiveHead(archive, false, replacing ? name : newName);
    if (!CopyEntries(archive, output, !removing, module, name)) continue;
    // The first volume of a set stays one: its end block still says that
    // the next volume follows, and keeps its size.
    output.IsVolume = archive.IsVolume;
    output.KeptEndBlockSize = archive.EndBlock.HeaderSize;
    DateTime archiveTime;
    archive.ModificationTime(&archiveTime);
    bool keepTime = options->ArchiveTimeMode == 1;
    if (replacing) {
      output.ReplaceOriginal(archive);
    } else {
      // The new file keeps what the archive held, its recovery record too.
      output.EndRewriteOf(archive, output.Name(), output.WideName());
      output.CloseNewArchive();
      if (keepTime) SetTimesByName(newName, &archiveTime, nullptr);
    }
    ConsolePrint("%s", MessageText(" OK"));
  }
  ConsolePrint("%s", MessageText("\nDone"));
}
