// Solid archives: decoding kept files to bring the decoder to a point of
// the old stream, re-packing kept files into the new stream, and the delete
// command, which needs both.
#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/wildcard.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "format/archive.h"
#include "format/entry_selection.h"
#include "update/archive_updater.h"

namespace {

// Clears bits 0x0004, 0x0008 and 0x0400. RepackSolidEntry sets the encryption bits again itself:
// from the old header for an entry copied as it is, from the current password for one packed anew.
constexpr uint16_t kRepackFlagMask = 0xFBF3;  // without Encrypted, OldComment and Salt

// Prints the count five wide and steps back five places, so the next count overwrites it.
void PrintRunningCount(int32_t count) { ConsolePrint("%5d\b\b\b\b\b", count); }

// The repack count with the update's percentage beside it: the cursor
// stays after the percentage field, where the channel writes each new value.
void PrintRepackCount(int32_t count, int32_t shownPercent) {
  // Both forms below fill ten columns (5 + 1 + 3 + 1, or 5 + 5 blanks), so ten backspaces return
  // to the start of the field. The first count has no earlier field to step back over.
  if (count > 1) ConsolePrint("%s", "\b\b\b\b\b\b\b\b\b\b");
  if (shownPercent < 0)
    ConsolePrint("%5d     ", count);
  else
    ConsolePrint("%5d %3d%%", count, shownPercent);
}

}  // namespace

// Accepts needed versions 13 to 29. It is called before the decoder is run on an entry, so that no
// other version reaches it.
void ArchiveUpdater::CheckUnpackVersion(Archive& archive) {
  int v = archive.FileHead.NeededVersion;
  if (v < 13 || v > 29) {
    PrintAndLogError(archive.Name(), MessageText("\nUnknown method in %s"), GuardedName(archive.FileHead.Name));
    ErrState.Raise(kExitFatal);
  }
}

// Does not return: callers go on after it as if the CRC had matched, so the exception is what
// keeps a badly decoded file from being accepted.
void ArchiveUpdater::ReportCrcFailure(Archive& archive, const char* name) {
  PrintAndLogError(archive.Name(), MessageText("\n%s - CRC failed"), GuardedPaddedName(name, 20));
  Beep();
  ErrState.Raise(kExitCrc);
  throw 3;  // not reached: Raise of 3 always throws
}

// Sets the channel's cipher for reading the entry in oldArchive.FileHead. A password typed at the
// prompt stays in Options->Password, so later entries do not ask again, and RepackSolidEntry then
// encrypts what it packs with it.
void ArchiveUpdater::SetupEntryDecryption(Archive& oldArchive, Compressor* compressorToFinish) {
  const EntryHead& head = oldArchive.FileHead;
  // A plain entry still needs the call, with null arguments, or the cipher of an encrypted entry
  // before it would stay set.
  if (!(head.Flags & EntryFlag::Encrypted)) {
    PackChannel.SetupCipher(head.NeededVersion, nullptr, nullptr, false);
    return;
  }
  if (Options->Password[0] == 0) {
    if (compressorToFinish != nullptr) compressorToFinish->Finish();
    if (!PromptPassword(1, head.Name, Options->Password, kMaxPasswordBuffer)) ErrState.Raise(kExitUserBreak);
  }
  PackChannel.SetupCipher(head.NeededVersion, Options->Password, (head.Flags & EntryFlag::Salt) ? head.Salt : nullptr,
                          false);
}

// Decodes each packed file from the archive's current position up to position, without an output
// file, so that the decoder holds the window and tables the file at position depends on. The
// caller sets the starting point by seeking, and must not start later than the last point the
// decoder has reached.
void ArchiveUpdater::AnalyzeSolidUpTo(Archive& oldArchive, int64_t position, Decompressor& decoder) {
  int32_t analyzed = 0;
  while (oldArchive.Tell() < position) {
    if (oldArchive.FindBlock(BlockType::File) <= 0) return;
    // The search has already read the header at or past position. Seeking back to its start lets
    // the caller's own FindBlock find that block again.
    if (oldArchive.CurrentBlockOffset >= position) {
      oldArchive.Seek(oldArchive.CurrentBlockOffset);
      return;
    }
    SetupEntryDecryption(oldArchive, nullptr);
    const EntryHead& head = oldArchive.FileHead;
    if (!Options->NoPercentage) {
      if (analyzed == 0) ConsolePrint("%s", MessageText("\nAnalyzing archived files: "));
      PrintRunningCount(++analyzed);
    }
    // The packed data ends where the next block starts: with the next block at 1000 and 300 packed
    // bytes, it begins at 700.
    oldArchive.Seek(oldArchive.NextBlockOffset - head.FullPackedSize);
    // Directories, labels and stored files are not part of the solid stream, so passing over them
    // leaves the decoder's state right.
    if (oldArchive.EntryIsDirectory() || oldArchive.EntryIsVolumeLabel() || head.Method == '0') {
      oldArchive.Seek(oldArchive.NextBlockOffset);
      continue;
    }
    CheckUnpackVersion(oldArchive);
    // The analysis text has taken over the console line, so the next repack must print its heading
    // again.
    RepackCount = 0;
    PackChannel.AttachFiles(&oldArchive, nullptr);
    PackChannel.PackedLeft = head.FullPackedSize;
    PackChannel.UnpackedCrc = 0xFFFFFFFFu;
    PackChannel.PackedCrc = 0xFFFFFFFFu;
    PackChannel.PackedRead = 0;
    PackChannel.TestMode = true;
    PackChannel.SkipUnpackedCrc = false;
    PackChannel.ShowPercent = false;
    // Above version 15 the header tells whether the file continues the stream. Up to 15 the state
    // is carried in DecodeSolid itself, which turns true after the first decoded file, hence the
    // second assignment after Run.
    if (head.NeededVersion > 15) DecodeSolid = (head.Flags & EntryFlag::Solid) != 0;
    decoder.TargetSize = head.FullUnpackedSize;
    decoder.Finished = false;
    decoder.Suspended = false;  // a new file, not the resumption of one
    decoder.Run(head.NeededVersion, DecodeSolid);
    if (head.NeededVersion <= 15) DecodeSolid = true;
    PackChannel.TestMode = false;
    // The running CRC starts at all ones and is complemented before the comparison. A mismatch
    // means the window is wrong too, and every later file that relies on it.
    if (~PackChannel.UnpackedCrc != head.DataCrc) ReportCrcFailure(oldArchive, head.Name);
    oldArchive.Seek(oldArchive.NextBlockOffset);
  }
}

// Takes the next file block of the old archive and packs it into the new stream. AnalyzeSolidUpTo
// must have brought the decoder to this entry first. A version other than 0 adds a version suffix
// to the stored name.
void ArchiveUpdater::RepackSolidEntry(Archive& oldArchive, Archive& newArchive, Compressor& compressor,
                                      Decompressor& decoder, int32_t version) {
  if (oldArchive.FindBlock(BlockType::File) <= 0) return;
  SetupEntryDecryption(oldArchive, &compressor);
  const EntryHead old = oldArchive.FileHead;
  EntryHead& head = newArchive.FileHead;
  head = old;
  head.Flags &= kRepackFlagMask;
  if (version != 0) AppendVersionSuffix(head, version, MaxVersionCount);
  // When the update's total holds the kept files (d has none), their bytes
  // carry the percentage of the whole update on to 100 %, shown beside the
  // count: it would otherwise stop at the share of the files added.
  bool percent = newArchive.PackProgressTotal > 0;
  PackChannel.ShowPercent = percent;
  if (!Options->NoPercentage) {
    // A count of 0 marks the start of a run of repacked files. LastPercent of -1 leaves the
    // percentage field blank until a value exists.
    if (RepackCount == 0) {
      ConsolePrint("%s", MessageText("\nRepacking archived files: "));
      PackChannel.LastPercent = -1;
    }
    ++RepackCount;
    if (percent)
      PrintRepackCount(RepackCount, PackChannel.LastPercent);
    else
      PrintRunningCount(RepackCount);
  }
  CheckUnpackVersion(oldArchive);
  // Nothing here needs decoding, so the bytes are copied as they are. The compressor is finished
  // first so that its pending output lands ahead of them, and the old encryption bits return
  // because the copied bytes are still encrypted as before.
  if (old.FullPackedSize == 0 || old.Method == '0') {
    compressor.Finish();
    head.Flags |= old.Flags & (EntryFlag::Encrypted | EntryFlag::Salt);
    newArchive.SizeEntryHead();
    newArchive.EmitBlock(BlockType::File, &head);
    newArchive.CopyPackedData(oldArchive);
    // Copied whole, its bytes still count towards the total.
    PackChannel.SourceProgress += static_cast<int64_t>(old.FullUnpackedSize);
    PackChannel.PrintPackPercent(PackChannel.SourceProgress);
    return;
  }
  oldArchive.Seek(oldArchive.NextBlockOffset - old.FullPackedSize);
  PackChannel.AttachFiles(&oldArchive, &newArchive);
  PackChannel.UnpackedCrc = 0xFFFFFFFFu;
  PackChannel.SourceCrc = 0xFFFFFFFFu;
  PackChannel.PackedCrc = 0xFFFFFFFFu;
  PackChannel.PackedRead = 0;
  PackChannel.TestMode = true;
  if (old.NeededVersion > 15) DecodeSolid = (old.Flags & EntryFlag::Solid) != 0;

  // The flag follows the new stream, not the old one. If the first file is deleted, the second had
  // the flag set in the old archive but now opens the stream, so SolidContinues is false and the
  // flag is cleared.
  head.Flags = static_cast<uint16_t>(SolidContinues ? (head.Flags | EntryFlag::Solid) : (head.Flags & ~EntryFlag::Solid));
  head.Flags = static_cast<uint16_t>((head.Flags & ~EntryFlag::DictMask) | DictionaryFlagBits(Options->DictionarySize));
  head.NeededVersion = 29;
  if (Options->Password[0] != 0) head.Flags |= EntryFlag::Encrypted | EntryFlag::Salt;
  newArchive.SizeEntryHead();
  Queue.Add(nullptr, &compressor.Huff, head.Name, (head.Flags & EntryFlag::WideName) ? head.WideName : nullptr, false,
            false);

  // The decoder is primed but not run here. It becomes the channel's source, and CompressFile
  // packs the bytes it decodes, so the file is not held whole in between.
  decoder.TargetSize = old.FullUnpackedSize;
  decoder.Finished = false;
  decoder.Suspended = false;
  PackChannel.SolidSourceContinues = DecodeSolid;
  PackChannel.PackedLeft = old.FullPackedSize;
  PackChannel.SetSolidSource(&decoder);
  // Keeps the entry's own method: '3' gives index 2, the same zero-based value WriteNew passes as
  // level minus one.
  int methodIndex = old.Method > '0' ? old.Method - '1' : 0;
  compressor.CompressFile(SolidContinues, methodIndex, &Options->Compression);
  PackChannel.SetSolidSource(nullptr);
  PackChannel.TestMode = false;
  if (old.NeededVersion <= 15) DecodeSolid = true;
  SolidContinues = true;
  // Checks the bytes that were packed against the old header's CRC. A failure throws before the
  // caller can replace the original archive.
  if (~PackChannel.SourceCrc != old.DataCrc) ReportCrcFailure(oldArchive, head.Name);
  oldArchive.Seek(oldArchive.NextBlockOffset);
}

void ArchiveUpdater::DeleteCommand() {
  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  while (Options->NextArchiveName(name, nameW)) DeleteFromArchive(name, nameW[0] ? nameW : nullptr);
}

// Writes the entries that stay into a temporary archive and replaces the original if at least one
// entry matched. A solid archive has its kept files decoded and packed again; otherwise their
// packed data is copied unchanged.
void ArchiveUpdater::DeleteFromArchive(const char* archiveName, const WideChar* archiveNameW) {
  CommandOptions& opt = *Options;
  Archive oldArchive(Options);
  oldArchive.SelectEntriesFor(Options);
  oldArchive.OpenAndRecognise(archiveName, archiveNameW, true);
  if (!oldArchive.CheckWritable()) ErrState.FailOpen(archiveName);
  oldArchive.ShowComment();
  if (oldArchive.RefuseModify(0)) ErrState.Raise(kExitLocked);

  Archive newArchive(Options);
  newArchive.TakeHeadEncryptionAsked();
  newArchive.IsSolid = oldArchive.IsSolid;
  newArchive.CreateTempArchive(archiveName);
  newArchive.CopyArchiveHead(oldArchive, true, nullptr);
  ConsolePrint(MessageText("\nDeleting from %s"), GuardedName(archiveName));

  Compressor compressor(opt.DictionarySize, &PackChannel);
  Decompressor decoder(&PackChannel);
  bool solid = oldArchive.IsSolid;
  compressor.Allocate(solid);
  if (solid) {
    compressor.Huff.SetOwner(&Queue);
    decoder.SetWindow(nullptr);
    Queue.Init(this, &newArchive);
  }
  // The first block behind the main header, where decoding has to begin.
  int64_t analyzedUpTo = static_cast<int64_t>(oldArchive.MarkerOffset) + kMarkerSize + oldArchive.MainHead.HeaderSize;
  int32_t deleted = 0, kept = 0;
  bool lastKept = false;
  // These members outlive one archive, and DeleteCommand may handle several, so each starts with
  // no stream to continue.
  SolidContinues = false;
  DecodeSolid = false;
  while (newArchive.CopyDataHeaders(oldArchive, lastKept, solid ? &compressor : nullptr, nullptr)) {
    char hostName[kNameBufferSize];
    ToHostCharset(oldArchive.FileHead.Name, hostName);
    bool exact = false;
    // An exclusion wins over a match: an excluded name is kept even if the arguments select it.
    if (MatchFileArgs(&opt, oldArchive.FileHead, &exact, PathMode::Subtree) != 0 &&
        !opt.IsExcludedName(hostName, false)) {
      ConsolePrint(MessageText("\nDeleting %s"), GuardedName(hostName));
      ++deleted;
      oldArchive.SkipBlock();
      lastKept = false;
      continue;
    }
    // analyzedUpTo stays behind while files are deleted. With files at 100, 300 and 500 and the
    // second deleted, the third starts analysis at 300, so the deleted file is still decoded for
    // the window. Deleted files after the last kept one are not decoded at all.
    if (solid) {
      int64_t headerAt = oldArchive.CurrentBlockOffset;
      oldArchive.Seek(analyzedUpTo);
      AnalyzeSolidUpTo(oldArchive, headerAt, decoder);
      RepackSolidEntry(oldArchive, newArchive, compressor, decoder, 0);
      analyzedUpTo = oldArchive.Tell();
    } else {
      newArchive.SizeEntryHead();
      newArchive.EmitBlock(BlockType::File, &newArchive.FileHead);
      newArchive.CopyPackedData(oldArchive);
      oldArchive.SkipBlock();
    }
    ++kept;
    lastKept = true;
  }
  // Pending packed data must be in the new file before it takes the original's place.
  compressor.Finish();
  if (deleted == 0) {
    newArchive.Discard();
  } else {
    newArchive.ReplaceOriginal(oldArchive);
  }
  if (kept == 0) {
    if (newArchive.IsOpen()) newArchive.Close();
    if (oldArchive.IsOpen()) oldArchive.Close();
    // As every rewrite, on the archive a link points to; the link stays.
    char target[kNameBufferSize];
    ResolveLinkedName(archiveName, target);
    // The wide name belongs to archiveName, so it is passed along just when the resolved target
    // has that same name.
    RemoveFromDisk(target, std::strcmp(target, archiveName) == 0 ? archiveNameW : nullptr);
    ConsolePrint(MessageText("\nErasing empty archive %s"), GuardedName(archiveName));
  }
  if (deleted == 0) {
    ConsolePrint("%s", MessageText("\nNo files to delete"));
    ErrState.MergeExitCode(kExitWarning);
  } else {
    ConsolePrint("%s", MessageText("\nDone"));
  }
}
