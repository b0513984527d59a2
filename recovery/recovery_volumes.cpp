#include "recovery/recovery_volumes.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/options.h"
#include "base/byte_order.h"
#include "base/console.h"
#include "base/dir_scanner.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/path.h"
#include "base/volume_name.h"
#include "crypto/file_checksum.h"
#include "format/archive.h"
#include "platform/file_system.h"
#include "recovery/reed_solomon.h"

namespace {

constexpr int32_t kTrailerSize = 7;
constexpr int32_t kCodewordMax = 255;
constexpr int32_t kTailScan = 8192;

CommandOptions* gQuietOptions = nullptr;

bool IsFirstVolumeArchive(const char* name) {
  Archive archive;
  archive.SetReportErrors(false);
  if (!archive.Open(name)) return false;
  return archive.Recognise(false) && !archive.IsLaterVolume;
}

// The first volume's name cut before its volume number (numbered names) or
// at its extension's dot; a name without extension is used whole.
void BaseNameOf(const char* firstVolume, bool numbered, char* base) {
  CopyText(base, firstVolume, kNameBufferSize);
  if (numbered) {
    char* digits = VolumeDigitsOf(base);
    char* name = NamePartOf(base);
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    if (*digits >= '0' && *digits <= '9') {
      *digits = 0;
      return;
    }
  }
  if (char* dot = ExtensionOf(base)) *dot = 0;
}

bool HasRevExtension(const char* name) {
  const char* ext = ExtensionOf(NamePartOf(name));
  return ext != nullptr && CaseFoldCompare(ext, ".rev") == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly two '_' between the extension and the previous dot (or the start).
bool LooksOldStyle(const char* name) {
  const char* part = NamePartOf(name);
  const char* ext = ExtensionOf(part);
  if (ext == nullptr) return false;
  const char* start = ext;
  while (start > part && start[-1] != '.') --start;
  int underscores = 0;
  for (const char* p = start; p < ext; ++p) underscores += *p == '_';
  return underscores == 2;
}

// "<volume>.bad", or that name with a number after it when it is taken: a
// file the user keeps under it is never replaced. One that would pass the
// longest name is said as "Path too long" and leaves badName empty: cut,
// every try would be the same other name.
bool FreeBadNameOf(const char* volume, char* badName) {
  constexpr int32_t kBadNameTries = 1000;
  for (int32_t i = 0; i < kBadNameTries; ++i) {
    char suffix[16];
    FormatText(suffix, sizeof suffix, i == 0 ? ".bad" : ".bad%d", i);
    if (!JoinWholeName(volume, suffix, badName)) {
      badName[0] = 0;
      return false;
    }
    if (!NameExists(badName)) return true;
  }
  return false;
}

// The template of a temporary file in the folder of a volume, so that the
// finished file can be renamed to the volume's name.
bool TempNameBeside(const char* volume, char* out) {
  char folder[kNameBufferSize];
  CopyText(folder, volume, kNameBufferSize);
  *NamePartOf(folder) = 0;
  return TempNameIn(folder, out);
}

struct VolumeCheck {
  bool Recognised = false;
  bool ReachedEnd = false;  // an end block was read
  bool CarriesCrc = false;  // that end block holds a volume CRC
  bool CrcFailed = false;
  bool HeaderDamaged = false;  // a header whose CRC does not match
  // A continuing file header came before any header of the current format:
  // all that an older volume without end block can show.
  bool ContinuesUnmarked = false;
  // No end block, and nothing but zeros after the last block: a volume
  // written without one (or a rebuilt copy of it, padded).
  bool EndsAfterLastBlock = false;
  int64_t EndOffset = 0;  // where the end block, or else the last block, ends

  // The last volume of a set may lack the end block (-en); no other can.
  bool Good(bool setCarriesCrc, bool lastVolume) const {
    if (!Recognised || HeaderDamaged) return false;
    if (ReachedEnd) return !CrcFailed;
    return EndsAfterLastBlock && ((ContinuesUnmarked && !setCarriesCrc) || lastVolume);
  }
};

// Where the file's bytes from `offset` on end, zeros at its end left out.
int64_t DataEndFrom(File* file, int64_t offset) {
  int64_t end = offset;
  file->Seek(offset);
  uint8_t bytes[kTailScan];
  int64_t at = offset;
  for (int32_t got; (got = file->Read(bytes, kTailScan)) > 0; at += got)
    for (int32_t i = 0; i < got; ++i)
      if (bytes[i] != 0) end = at + i + 1;
  return end;
}

bool OnlyZerosFrom(File* file, int64_t offset) {
  return offset <= file->Length() && DataEndFrom(file, offset) == offset;
}

// Reads the blocks of a volume up to its end block, checking every header
// CRC, and compares the volume CRC when the end block holds one.
VolumeCheck CheckVolume(Archive* archive) {
  VolumeCheck check;
  if (!archive->Recognise(false)) return check;
  check.Recognised = true;
  bool current = false;
  int64_t blocksEnd = archive->Tell();
  bool damagedBefore = false;
  for (;;) {
    damagedBefore = archive->DamagedHeader;
    if (archive->ReadBlock() <= 0) break;
    blocksEnd = archive->NextBlockOffset;
    if (archive->Prefix.Type == BlockType::File) {
      if (archive->FileHead.NeededVersion >= 29) current = true;
      if (!current && (archive->FileHead.Flags & EntryFlag::ContinuesInNext)) check.ContinuesUnmarked = true;
    } else if (archive->Prefix.Type == BlockType::End) {
      check.ReachedEnd = true;
      // The reader checks encrypted headers itself, plain end blocks not.
      if (!archive->HeadsEncrypted && archive->EndBlock.HeaderCrc != archive->ComputedCrc)
        check.HeaderDamaged = true;
      if (archive->EndBlock.Flags & EndFlag::VolumeCrc) {
        check.CarriesCrc = true;
        check.CrcFailed = ChecksumFileCrc32(archive, archive->CurrentBlockOffset) != archive->EndBlock.VolumeCrc;
      }
      break;
    }
    archive->SkipBlock();
  }
  check.EndOffset = blocksEnd;
  if (!check.ReachedEnd && archive->IsOpen() && OnlyZerosFrom(archive, blocksEnd)) {
    // Zeros read as a block are no damage.
    check.EndsAfterLastBlock = true;
    archive->DamagedHeader = damagedBefore;
  }
  check.HeaderDamaged = check.HeaderDamaged || archive->DamagedHeader;
  return check;
}

}  // namespace

RecoveryVolumeSet::RecoveryVolumeSet() {
  Chunks.Grow(kRecoverySlots * kRecoveryChunk);
}

RecoveryVolumeSet::~RecoveryVolumeSet() {
  for (int32_t i = 0; i < kRecoverySlots; ++i) {
    ClearSlot(i);
    delete Held[i];
  }
}

bool RecoveryVolumeSet::HoldVolume(int32_t k, CommandOptions* options, const char* name) {
  Archive* hold = new Archive(options);
  Held[k] = hold;
  if (hold->OpenReporting(name) && hold->LockToChange()) return true;
  ErrState.MergeExitCode(kExitOpen);
  return false;
}

void RecoveryVolumeSet::ClearSlot(int32_t i) {
  delete Slots[i];
  Slots[i] = nullptr;
}

void RecoveryVolumeSet::Create(CommandOptions* options, const char* archiveName, const WideChar* archiveNameW) {
  if (options->RecoveryVolumes == 0) return;
  bool numbered, newStyle = false;
  {
    Archive archive(options);
    if (!archive.TryOpen(archiveName, archiveNameW)) return;
    if (!archive.IsVolume || archive.IsLaterVolume) {
      PrintAndLogError(archiveName, archive.IsVolume ? MessageText("\n%s is not the first volume")
                                                     : MessageText("\n%s is not volume"),
                       GuardedName(archiveName));
      return;
    }
    numbered = (archive.MainHead.Flags & ArchiveFlag::NumberedVolumes) != 0;
    if (archive.FindBlock(BlockType::End) > 0) newStyle = (archive.EndBlock.Flags & EndFlag::ReservedTail) != 0;
    archive.Close();
  }
  char name[kNameBufferSize];
  CopyText(name, archiveName, kNameBufferSize);
  int32_t n = 0;
  while (n < kMaxDataVolumes && NameExists(name)) {
    File* volume = new File;
    Slots[n] = volume;
    // A FIFO or device in a volume's place would never give its end.
    volume->SetRegularOnly(true);
    volume->OpenOrExit(name);
    // Held while its parity is made: a volume another run changed meanwhile
    // would leave recovery volumes that rebuild nothing.
    if (!volume->LockToChange()) ErrState.Raise(kExitOpen);
    ++n;
    std::string wanted;
    if (!NextVolumeName(name, !numbered, &wanted)) {
      // A set that goes on under a name we cannot make would be protected
      // only in part.
      if (!NameExists(wanted.c_str())) break;
      ReportPathTooLong(archiveName, wanted.c_str());
      ErrState.MergeExitCode(kExitFatal);
      return;
    }
  }
  if (n <= 1) return;
  int32_t m = options->RecoveryVolumes;
  if (m < 0) m = (n * -m + 99) / 100;
  if (m >= n) m = n - 1;
  if (n + m > kCodewordMax) m = kCodewordMax - n;
  if (m <= 0) return;

  char base[kNameBufferSize];
  BaseNameOf(archiveName, numbered, base);
  int width = DecimalDigitCount(static_cast<uint32_t>(n));
  int64_t total = Slots[0]->Length();
  for (int32_t k = 1; k <= m; ++k) {
    // Room for the base name and the numbers. A name past the longest is
    // refused: cut, it would be no recovery volume's name (nor found by rc)
    // and could be another file's.
    char formatted[kNameBufferSize + 64];
    if (newStyle)
      std::snprintf(formatted, sizeof formatted, "%s%0*d.rev", base, width, k);
    else
      std::snprintf(formatted, sizeof formatted, "%s%0*d_%0*d_%0*d.rev", base, width, n, width, m, width, k);
    if (std::strlen(formatted) >= static_cast<size_t>(kNameBufferSize)) {
      ReportPathTooLong(archiveName, formatted);
      ErrState.Raise(kExitCreate);
    }
    char revName[kNameBufferSize];
    CopyText(revName, formatted, kNameBufferSize);
    File* rev = new File;
    Slots[n + k - 1] = rev;
    bool skipped = false;
    if (!CreateWithPrompt(options, rev, revName, nullptr, options->OverwriteMode, &skipped, total)) {
      if (skipped) ErrState.Raise(255);
      ErrState.ReportCreateFailure(revName);
      ErrState.Raise(9);
    }
    rev->ReserveSpace(total);
    ConsolePrint(MessageText("\nCreating %s"), GuardedName(revName));
  }
  ConsolePrint("     ");
  ReedSolomonCoder coder;
  coder.Setup(m);
  int64_t sum = 0;
  int32_t lastPercent = -1;
  uint8_t data[kCodewordMax], parity[kCodewordMax];
  // The trailer takes the place of the parity of the last columns, which
  // is lost; that is sound only where every volume holds zeros there (a
  // plain end block's reserved tail). An encrypted end block does not, so
  // the recovery volumes then grow by columns of zeros for the trailer.
  int64_t longest = 0;
  for (int32_t i = 0; i < n; ++i)
    if (Slots[i]->Length() > longest) longest = Slots[i]->Length();
  bool tailHoldsData = false;
  for (;;) {
    IdleHook();
    int32_t max = ReadChunks(n, kRecoveryChunk, nullptr);
    if (max == 0) break;
    for (int32_t j = 0; j < max; ++j) {
      for (int32_t i = 0; i < n; ++i) data[i] = Chunk(i)[j];
      if (sum + j >= longest - kTrailerSize)
        for (int32_t i = 0; i < n; ++i) tailHoldsData = tailHoldsData || data[i] != 0;
      coder.ComputeParity(data, n, parity);
      for (int32_t k = 0; k < m; ++k) Chunk(n + k)[j] = parity[k];
    }
    for (int32_t k = 0; k < m; ++k) Slots[n + k]->Write(Chunk(n + k), max);
    int32_t percent = PercentOf(sum, total);
    if (!options->NoPercentage && percent != lastPercent) {
      ConsolePrint("\b\b\b\b%3d%%", percent);
      lastPercent = percent;
    }
    sum += max;
  }
  if (newStyle && tailHoldsData) {
    static const uint8_t zeros[kTrailerSize] = {};
    for (int32_t k = 0; k < m; ++k) Slots[n + k]->Write(zeros, kTrailerSize);
  }
  if (!options->NoPercentage) ConsolePrint("\b\b\b\b100%%");
  for (int32_t i = 0; i < n + m; ++i) {
    if (newStyle && i >= n) {
      File* rev = Slots[i];
      rev->Seek(-kTrailerSize, kSeekEnd);
      uint8_t trailer[3] = {static_cast<uint8_t>(n - 1), static_cast<uint8_t>(m - 1), static_cast<uint8_t>(i - n)};
      rev->Write(trailer, 3);
      uint32_t crc = ChecksumFileCrc32(rev, rev->Length() - 4);
      uint8_t crcBytes[4];
      StoreLe32(crcBytes, crc);
      rev->Seek(-4, kSeekEnd);
      rev->Write(crcBytes, 4);
    }
    Slots[i]->Close();
    ClearSlot(i);
  }
  ConsolePrint("%s", MessageText("\nDone"));
}

bool RecoveryVolumeSet::Reconstruct(CommandOptions* options, const char* archiveName, const WideChar* archiveNameW,
                                    bool quiet) {
  char name[kNameBufferSize];
  CopyText(name, archiveName, kNameBufferSize);
  bool fromRev = HasRevExtension(name);
  bool revNewStyle = false;
  if (fromRev) {
    char* dot = ExtensionOf(NamePartOf(name));
    char* partStart = NamePartOf(name);
    // Walk back over up to three numbers; the set's files share the name
    // before the first of them.
    int counter = 0;
    char* p = dot;
    char* numberStart = nullptr;
    bool digitBefore = false;
    while (counter < 3 && p > partStart) {
      --p;
      if (IsDigit(*p)) {
        digitBefore = true;
        numberStart = p;
        continue;
      }
      if (digitBefore) {
        if (*p == '_' || counter < 2) ++counter;
        digitBefore = false;
      } else if (counter < 2) {
        revNewStyle = true;
        break;
      }
    }
    if (IsDigit(*p)) {
      while (p > name + 1 && IsDigit(p[-1])) --p;
      numberStart = p;
    }
    char* cut = numberStart != nullptr && numberStart > name ? numberStart - 1 : (numberStart ? numberStart : dot);
    CopyText(cut, "*.*", static_cast<int32_t>(kNameBufferSize - (cut - name)));
    MaskSearch search;
    search.SetPattern(name);
    FileEntryInfo found;
    while (search.NextMatch(&found)) {
      if (found.IsDirectory) continue;
      Archive probe(options);
      probe.SetReportErrors(false);
      if (probe.Open(found.Name) && probe.Recognise(false)) {
        CopyText(name, found.Name, kNameBufferSize);
        archiveNameW = nullptr;
        break;
      }
    }
  }
  bool numbered;
  {
    Archive archive(options);
    if (!archive.TryOpen(name, archiveNameW)) return false;
    if (!archive.IsVolume) {
      PrintAndLogError(name, MessageText("\n%s is not volume"), GuardedName(name));
      return false;
    }
    numbered = (archive.MainHead.Flags & ArchiveFlag::NumberedVolumes) != 0;
    archive.Close();
  }
  char first[kNameBufferSize];
  LocateFirstVolume(name, first, numbered, IsFirstVolumeArchive);
  char mask[kNameBufferSize];
  BaseNameOf(first, numbered, mask);
  AppendText(mask, "*.rev", kNameBufferSize);

  int32_t n = 0, m = 0, found = 0, damagedFound = 0;
  int64_t total = 0;
  char setName[kNameBufferSize] = {};
  bool newStyle = fromRev ? revNewStyle : false;
  MaskSearch search;
  search.SetPattern(mask);
  FileEntryInfo entry;
  while (search.NextMatch(&entry)) {
    if (entry.IsDirectory) continue;
    if (!fromRev && !newStyle) newStyle = !LooksOldStyle(entry.Name);
    int32_t fn = 0, fm = 0, fk = 0;
    File* file = new File;
    // Nor would one named like a recovery volume: it is passed over.
    file->SetRegularOnly(true);
    if (!file->OpenReporting(entry.Name)) {
      bool notRegular = file->LastErrorCode() == kFileErrorNotRegular;
      delete file;
      if (notRegular) continue;
      ErrState.Quit(kExitOpen);
    }
    if (newStyle) {
      int64_t length = file->Length();
      if (length < kTrailerSize) {
        delete file;
        continue;
      }
      file->Seek(-kTrailerSize, kSeekEnd);
      uint8_t trailer[kTrailerSize];
      if (file->Read(trailer, kTrailerSize) != kTrailerSize) {
        delete file;
        continue;
      }
      fn = trailer[0] + 1;
      fm = trailer[1] + 1;
      fk = trailer[2] + 1;
      uint32_t stored = LoadLe32(trailer + 3);
      if (stored != ChecksumFileCrc32(file, length - 4)) {
        ConsolePrint(MessageText("\n%s - CRC failed"), GuardedPaddedName(entry.Name, 20));
        ++damagedFound;
        delete file;
        continue;
      }
    } else {
      // k, M and N read back from the extension, never before the base name.
      const char* baseEnd = entry.Name + std::strlen(mask) - std::strlen("*.rev");
      const char* p = ExtensionOf(NamePartOf(entry.Name));
      int32_t numbers[3] = {0, 0, 0};
      bool bad = p == nullptr;
      for (int idx = 0; idx < 3 && !bad; ++idx) {
        const char* end = p;
        while (p > baseEnd && IsDigit(p[-1])) --p;
        if (p == end) {
          bad = true;
          break;
        }
        int32_t value = 0;
        for (const char* d = p; d < end; ++d) value = value * 10 + (*d - '0');
        if (value > 255) value = 0;
        numbers[idx] = value;
        if (p > baseEnd && idx < 2) --p;  // the separator before the number
      }
      fk = numbers[0];
      fm = numbers[1];
      fn = numbers[2];
      if (bad || fk == 0 || fm == 0 || fn == 0) {
        delete file;
        continue;
      }
    }
    if (fn + fm > kCodewordMax || fk > fm) {
      delete file;
      continue;
    }
    if (found > 0 && (fn != n || fm != m)) {
      PrintAndLogError(name, MessageText("\nERROR: %s and %s belong to different sets"),
                       GuardedName(entry.Name), GuardedName(setName));
      delete file;
      return false;
    }
    n = fn;
    m = fm;
    CopyText(setName, entry.Name, kNameBufferSize);
    int32_t slot = n + fk - 1;
    if (Slots[slot] != nullptr) {
      delete file;
      continue;
    }
    file->Seek(0);
    Slots[slot] = file;
    if (found == 0) total = file->Length();
    ++found;
  }
  if (!(quiet && found == 0)) ConsolePrint(MessageText("\n%d recovery volumes found"), found);
  if (found == 0) {
    // Recovery volumes that were there but are all damaged leave the set
    // as unprotected as it is unchecked: no success.
    if (damagedFound > 0) ErrState.MergeExitCode(kExitCrc);
    return false;
  }

  // Every volume present is read to its end before any is judged, so that
  // the header rule for older sets is used only when no volume of the set
  // carries a volume CRC.
  GrowBuffer<char> volumeNames(n * kNameBufferSize);
  auto nameOf = [&volumeNames](int32_t k) { return &volumeNames[k * kNameBufferSize]; };
  // Every volume must be named as it is, never by a cut name or another
  // volume's, before one is read or rebuilt.
  for (int32_t k = 0; k < n; ++k) {
    CopyText(nameOf(k), k == 0 ? first : nameOf(k - 1), kNameBufferSize);
    std::string wanted;
    if (k > 0 && !NextVolumeName(nameOf(k), !numbered, &wanted)) {
      ReportPathTooLong(name, wanted.c_str());
      ErrState.MergeExitCode(kExitFatal);
      return false;
    }
  }
  VolumeCheck checks[kRecoverySlots] = {};
  bool setCarriesCrc = newStyle;
  const char* anyPresent = nullptr;
  {
    // The probe's reader messages stay; the exit code is rc's outcome.
    int32_t savedCode = ErrState.Code;
    int32_t savedCount = ErrState.ErrorCount;
    for (int32_t k = 0; k < n; ++k) {
      if (!NameExists(nameOf(k))) continue;
      Archive* archive = new Archive(options);
      Slots[k] = archive;
      archive->OpenOrExit(nameOf(k));
      checks[k] = CheckVolume(archive);
      setCarriesCrc = setCarriesCrc || checks[k].CarriesCrc;
      if (anyPresent == nullptr) anyPresent = nameOf(k);
    }
    ErrState.Code = savedCode;
    ErrState.ErrorCount = savedCount;
  }

  // A last volume without an end block may be whole (a set written without
  // end blocks) or cut right after one of its blocks: with every other
  // volume sound, the parity tells which.
  bool lastCut = false;
  if (newStyle && Slots[n - 1] != nullptr && !checks[n - 1].ReachedEnd &&
      checks[n - 1].Good(setCarriesCrc, true)) {
    bool othersSound = true;
    for (int32_t k = 0; k < n - 1 && othersSound; ++k)
      othersSound = Slots[k] != nullptr && checks[k].Good(setCarriesCrc, false);
    lastCut = othersSound && !ParityAgrees(n, m, total);
  }

  // Nothing on the disk is renamed or replaced until every rebuilt volume
  // has been checked: a run that fails or is broken off leaves the set as
  // it found it, and the rebuilt copies go with the set.
  bool rebuild[kRecoverySlots] = {};
  bool damaged[kRecoverySlots] = {};
  int32_t missing = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (Slots[k] != nullptr) {
      const VolumeCheck& check = checks[k];
      if (check.Good(setCarriesCrc, k == n - 1) && !(k == n - 1 && lastCut)) {
        Slots[k]->Seek(0);
        continue;
      }
      if (check.CrcFailed) ConsolePrint(MessageText("\n%s - CRC failed"), GuardedPaddedName(nameOf(k), 20));
      ConsolePrint(MessageText("\nERROR: Bad archive %s\n"), GuardedName(nameOf(k)));
      ClearSlot(k);
      damaged[k] = true;
      if (!HoldVolume(k, options, nameOf(k))) return false;
    }
    rebuild[k] = true;
    ++missing;
    ConsolePrint(MessageText("\nCannot find volume %s"), GuardedName(nameOf(k)));
  }
  ConsolePrint(MessageText("\n%d volumes missing"), missing);
  if (missing == 0) {
    ConsolePrint("%s", MessageText("\nNothing to reconstruct"));
    return false;
  }
  if (missing > found) {
    ConsolePrint("%s", MessageText("\nReconstruction impossible"));
    ErrState.MergeExitCode(kExitCrc);
    return false;
  }
  // Parity that no longer matches the set (a volume rewritten or replaced
  // after the recovery volumes were made, say by a comment or a lock put
  // on it) rebuilds a wrong volume: only a rebuilt volume that passes the
  // checks of a stored one is kept. With a recovery volume to spare and
  // volume CRCs to judge by, each volume that reads as sound is in turn
  // rebuilt too, as the set stood when the parity was made; the rewritten
  // one then steps aside as a damaged one does. The quiet rebuild of a
  // running extraction, which may be reading that volume, leaves it be.
  int32_t failed = -1;
  bool rebuilt = RebuildVolumes(options, n, m, total, rebuild, setCarriesCrc, nameOf(0), newStyle, &failed);
  for (int32_t extra = 0; !rebuilt && !quiet && setCarriesCrc && missing < found && extra < n; ++extra) {
    if (rebuild[extra] || Slots[extra] == nullptr) continue;
    File* kept = Slots[extra];
    Slots[extra] = nullptr;
    rebuild[extra] = true;
    int32_t ignored = -1;
    rebuilt = RebuildVolumes(options, n, m, total, rebuild, setCarriesCrc, nameOf(0), newStyle, &ignored);
    if (rebuilt) {
      delete kept;
      damaged[extra] = true;
      ConsolePrint(MessageText("\nERROR: Bad archive %s\n"), GuardedName(nameOf(extra)));
      if (!HoldVolume(extra, options, nameOf(extra))) return false;
    } else {
      Slots[extra] = kept;
      rebuild[extra] = false;
    }
  }
  if (!rebuilt) {
    ConsolePrint(MessageText("\n%s - CRC failed"), GuardedPaddedName(nameOf(failed), 20));
    ConsolePrint("%s", MessageText("\nReconstruction impossible"));
    ErrState.MergeExitCode(kExitCrc);
    return false;
  }
  for (int32_t i = 0; i < kRecoverySlots; ++i) {
    if (Slots[i] == nullptr || (i < n && rebuild[i])) continue;
    Slots[i]->Close();
    ClearSlot(i);
  }
  for (int32_t k = 0; k < n; ++k) {
    if (!rebuild[k]) continue;
    const char* model = damaged[k] ? nameOf(k) : anyPresent;
    if (model != nullptr) HostCopyPermissions(model, Slots[k]->Name());
  }
  if (!PlaceRebuiltVolumes(n, nameOf(0), rebuild, damaged)) return false;
  if (!quiet) ConsolePrint("%s", MessageText("\nDone"));
  return true;
}

bool RecoveryVolumeSet::RebuildVolumes(CommandOptions* options, int32_t n, int32_t m, int64_t total,
                                       const bool* rebuild, bool setCarriesCrc, const char* names,
                                       bool newStyle, int32_t* failed) {
  auto nameOf = [names](int32_t k) { return names + k * kNameBufferSize; };
  for (int32_t i = 0; i < n + m; ++i)
    if (Slots[i] != nullptr) Slots[i]->Seek(0);
  for (int32_t k = 0; k < n; ++k) {
    if (!rebuild[k]) continue;
    File* rebuilt = new File;
    Slots[k] = rebuilt;
    char tempName[kNameBufferSize];
    if (!TempNameBeside(nameOf(k), tempName)) ErrState.Raise(kExitCreate);
    if (!CreateTemporaryFile(rebuilt, tempName)) {
      ErrState.ReportCreateFailure(tempName);
      ErrState.Raise(kExitCreate);
    }
  }

  ConsolePrint("%s", MessageText("\nReconstructing..."));
  ReedSolomonCoder coder;
  coder.Setup(m);
  int erasures[kRecoverySlots];
  int erasureCount = 0;
  for (int32_t i = 0; i < n + m; ++i)
    if (rebuild[i] || Slots[i] == nullptr) erasures[erasureCount++] = i;
  ConsolePrint("     ");
  int64_t sum = 0;
  int32_t lastPercent = -1;
  uint8_t codeword[kCodewordMax];
  for (uint32_t round = 0;; ++round) {
    if (round % 16 == 0) IdleHook();
    // The parity covers as many bytes as a recovery volume holds: bytes a
    // volume gained after its end since then are no part of the code.
    int32_t want = static_cast<int32_t>(total - sum < kRecoveryChunk ? total - sum : kRecoveryChunk);
    int32_t max = want > 0 ? ReadChunks(n + m, want, rebuild) : 0;
    if (max == 0) break;
    int32_t percent = PercentOf(sum, total);
    if (!options->NoPercentage && percent != lastPercent) {
      ConsolePrint("\b\b\b\b%3d%%", percent);
      lastPercent = percent;
    }
    sum += max;
    for (int32_t j = 0; j < max; ++j) {
      for (int32_t i = 0; i < n + m; ++i) codeword[i] = Chunk(i)[j];
      coder.CorrectErasures(codeword, n + m, erasures, erasureCount);
      for (int e = 0; e < erasureCount; ++e) Chunk(erasures[e])[j] = codeword[erasures[e]];
    }
    for (int32_t i = 0; i < n; ++i)
      if (rebuild[i]) Slots[i]->Write(Chunk(i), max);
  }
  for (int32_t i = 0; i < n; ++i) {
    if (rebuild[i]) {
      if (newStyle && Slots[i]->Length() >= kTrailerSize) {
        static const uint8_t zeros[kTrailerSize] = {};
        Slots[i]->Seek(-kTrailerSize, kSeekEnd);
        Slots[i]->Write(zeros, kTrailerSize);
      }
      if (!Slots[i]->Sync()) ErrState.FailWrite(nullptr, Slots[i]->Name());
    }
  }
  if (!options->NoPercentage) ConsolePrint("\b\b\b\b100%%");

  bool good = true;
  for (int32_t k = 0; k < n && good; ++k) {
    if (!rebuild[k] || CheckRebuiltVolume(options, Slots[k], setCarriesCrc, k == n - 1)) continue;
    *failed = k;
    good = false;
  }
  if (!good)
    for (int32_t k = 0; k < n; ++k)
      if (rebuild[k]) ClearSlot(k);
  return good;
}

int32_t RecoveryVolumeSet::ReadChunks(int32_t count, int32_t want, const bool* skip) {
  int32_t max = 0;
  for (int32_t i = 0; i < count; ++i) {
    bool absent = Slots[i] == nullptr || (skip != nullptr && skip[i]);
    int32_t got = absent ? 0 : Slots[i]->Read(Chunk(i), want);
    if (got < 0) got = 0;
    std::memset(Chunk(i) + got, 0, static_cast<size_t>(kRecoveryChunk - got));
    if (got > max) max = got;
  }
  return max;
}

bool RecoveryVolumeSet::ParityAgrees(int32_t n, int32_t m, int64_t total) {
  ReedSolomonCoder coder;
  coder.Setup(m);
  // The trailer of a recovery volume stands over columns that carry no
  // parity.
  int64_t covered = total - kTrailerSize;
  uint8_t data[kCodewordMax], parity[kCodewordMax];
  for (int32_t i = 0; i < n + m; ++i)
    if (Slots[i] != nullptr) Slots[i]->Seek(0);
  bool agrees = true;
  for (int64_t sum = 0; agrees && sum < covered;) {
    IdleHook();
    int32_t want = static_cast<int32_t>(covered - sum < kRecoveryChunk ? covered - sum : kRecoveryChunk);
    ReadChunks(n + m, want, nullptr);
    for (int32_t j = 0; j < want && agrees; ++j) {
      for (int32_t i = 0; i < n; ++i) data[i] = Chunk(i)[j];
      coder.ComputeParity(data, n, parity);
      for (int32_t k = 0; k < m; ++k)
        if (Slots[n + k] != nullptr && Chunk(n + k)[j] != parity[k]) agrees = false;
    }
    sum += want;
  }
  for (int32_t i = 0; i < n + m; ++i)
    if (Slots[i] != nullptr) Slots[i]->Seek(0);
  return agrees;
}

bool RecoveryVolumeSet::CheckRebuiltVolume(CommandOptions* options, File* rebuilt, bool setCarriesCrc,
                                           bool lastVolume) {
  Archive archive(options);
  archive.SetReportErrors(false);
  archive.SetQuietReading(true);
  int32_t savedCode = ErrState.Code;
  int32_t savedCount = ErrState.ErrorCount;
  bool good = archive.Open(rebuilt->Name());
  VolumeCheck check;
  if (good) {
    check = CheckVolume(&archive);
    good = check.Good(setCarriesCrc, lastVolume);
  }
  ErrState.Code = savedCode;
  ErrState.ErrorCount = savedCount;
  if (!good) return false;
  // A volume shorter than the recovery volumes comes back padded with
  // zeros: they are cut, never the volume's blocks, nor bytes it held after
  // them.
  // Without an end block the check has already read the tail and found
  // only zeros there: the rebuilt volume's padding is not read again.
  int64_t length = check.EndsAfterLastBlock ? check.EndOffset : DataEndFrom(&archive, check.EndOffset);
  archive.Close();
  if (length < rebuilt->Length()) {
    rebuilt->Seek(length);
    rebuilt->Shorten();
  }
  return true;
}

bool RecoveryVolumeSet::PlaceRebuiltVolumes(int32_t n, const char* names, const bool* rebuild,
                                            const bool* damaged) {
  GrowBuffer<char> tempNames(n * kNameBufferSize);
  GrowBuffer<char> asideNames(n * kNameBufferSize);
  auto at = [](GrowBuffer<char>& buffer, int32_t k) { return &buffer[k * kNameBufferSize]; };
  auto nameOf = [names](int32_t k) { return names + k * kNameBufferSize; };
  // Takes volume k back to how it was found: the rebuilt copy to its
  // temporary name (deleted with the set), the damaged volume to its name.
  auto putBack = [&](int32_t k, bool placed, bool aside) {
    if (placed) Slots[k]->RenameTo(at(tempNames, k));
    if (aside) RenameOnDisk(at(asideNames, k), nullptr, nameOf(k), nullptr);
  };
  ErrState.InstallBreakHandlers(false);
  for (int32_t k = 0; k < n; ++k) {
    if (!rebuild[k]) continue;
    CopyText(at(tempNames, k), Slots[k]->Name(), kNameBufferSize);
    bool aside = false;
    const char* failedFrom = nullptr;
    const char* failedTo = nullptr;
    if (damaged[k]) {
      if (FreeBadNameOf(nameOf(k), at(asideNames, k))) {
        ConsolePrint(MessageText("\nRenaming %s to %s"), GuardedName(nameOf(k)), GuardedName(at(asideNames, k)));
        aside = RenameOnDisk(nameOf(k), nullptr, at(asideNames, k), nullptr);
      }
      if (!aside) {
        failedFrom = nameOf(k);
        failedTo = at(asideNames, k);
      }
    }
    if (failedFrom == nullptr && !Slots[k]->RenameTo(nameOf(k))) {
      failedFrom = at(tempNames, k);
      failedTo = nameOf(k);
    }
    if (failedFrom != nullptr) {
      putBack(k, false, aside);
      for (int32_t j = k - 1; j >= 0; --j)
        if (rebuild[j]) putBack(j, true, damaged[j]);
      ErrState.InstallBreakHandlers(true);
      if (failedTo[0] != 0)
        PrintAndLogError(nameOf(k), MessageText("\nCannot rename %s to %s"), GuardedName(failedFrom),
                         GuardedName(failedTo));
      ErrState.MergeExitCode(kExitCreate);
      return false;
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    if (!rebuild[k]) continue;
    Slots[k]->Close();
    ClearSlot(k);
  }
  ErrState.InstallBreakHandlers(true);
  return true;
}

bool RebuildMissingVolumeQuietly(const char* volumeName) {
  RecoveryVolumeSet set;
  if (gQuietOptions != nullptr) return set.Reconstruct(gQuietOptions, volumeName, nullptr, true);
  CommandOptions defaults;
  return set.Reconstruct(&defaults, volumeName, nullptr, true);
}

void InstallRecoveryVolumeHook(CommandOptions* options) {
  gQuietOptions = options;
  RebuildMissingVolume = RebuildMissingVolumeQuietly;
}
