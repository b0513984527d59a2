/*
 * Salvages archives in up to two stages. For each name RepairCommand calls RepairOneArchive, which
 * first lets the recovery record produce a mended copy; if that does not settle the matter and the
 * user does not decline, it scans the source byte by byte for file headers and writes each
 * accepted one, followed by its data, to a second output. A candidate is parsed into
 * output.FileHead and its CRC put in output.ComputedCrc before CheckFoundFileHeader judges both.
 * The main header is written before the scan to hold its place and again afterwards, once its
 * flags are known.
 */
#include "base/byte_order.h"
#include "recovery/repair.h"

#include <cstring>
#include <vector>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/path.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "format/head_buffer.h"
#include "recovery/recovery_record.h"

namespace {

constexpr char kRecoverName[] = "_recover.kez";
constexpr char kReconstName[] = "_reconst.kez";
// Windows start every 30000 bytes but hold 31000, so the 28 bytes tested first are in memory even
// at the last offset, 29999, of a step. Longer headers near the end are read again from the file.
constexpr int32_t kWindowStep = 30000;
constexpr int32_t kWindowSize = 31000;
constexpr int32_t kFixedHead = 32;
constexpr int32_t kFixedHeadLarge = 40;
constexpr int32_t kMaxExtTime = 2 + 3 + 3 * 7;
constexpr int32_t kMaxCandidate = kFixedHeadLarge + 1024 + kSaltSize + kMaxExtTime;

// Size of an extended-time field from its mask, or -1 when it cannot be read.
int32_t ExtTimeSize(const uint8_t* p, int32_t available) {
  if (available < 2) return -1;
  uint16_t mask = static_cast<uint16_t>(p[0] | p[1] << 8);
  int32_t size = 2;
  for (int t = 0; t < 4; ++t) {
    // Each time has four mask bits, the first time the top four: 8 marks it present and the low
    // two count its extra bytes. Mask 0xF800 gives 2 + 3 + 4 = 9.
    int group = (mask >> (12 - 4 * t)) & 0xF;
    if (!(group & 8)) continue;
    size += (t == 0 ? 0 : 4) + (group & 3);
  }
  return size;
}
constexpr int32_t kMainHeadFixed = 13;


// Creates a fixed-name output; false with *stop set when the user refused.
bool CreateOutput(CommandOptions* options, Archive& output, const char* fixedName, bool* stop) {
  char name[kNameBufferSize];
  CopyText(name, fixedName, kNameBufferSize);
  bool skipped = false;
  *stop = false;
  if (CreateWithPrompt(options, &output, name, nullptr, 0, &skipped, INT64_MIN)) return true;
  if (skipped) {
    *stop = true;
    return false;
  }
  ErrState.MergeExitCode(9);
  ErrState.ReportCreateFailure(name);
  return false;
}

}  // namespace

void RepairCommand(CommandOptions* options) {
  char name[kNameBufferSize];
  WideChar nameW[kNameBufferSize];
  while (options->NextArchiveName(name, nameW)) {
    IdleHook();
    if (!RepairOneArchive(options, name, nameW[0] ? nameW : nullptr)) break;
  }
  ConsolePrint("%s", MessageText("\nDone"));
}

bool CheckFoundFileHeader(CommandOptions* options, Archive& output, bool* addAll) {
  return CheckFoundFileHeader(options, output, addAll, 0);
}

bool CheckFoundFileHeader(CommandOptions* options, Archive& output, bool* addAll, int32_t tailBytes) {
  EntryHead& head = output.FileHead;
  int32_t fixed = (head.Flags & EntryFlag::LargeSizes) ? kFixedHeadLarge : kFixedHead;
  // The size must add up exactly, for example 32 + 9 = 41 for a plain header with a 9-byte name. A
  // header with an old comment is exempt, since its size also counts the comment; the caller
  // checks that sum.
  if (!(head.Flags & EntryFlag::OldComment) && head.HeaderSize != fixed + head.NameLength + tailBytes) return false;
  if (head.NeededVersion < 15 || head.NeededVersion > 40) return false;
  if (head.Method < '0' || head.Method > '8') return false;
  if (head.NameLength > 1024 || head.HeaderSize < fixed || head.Host > 32) return false;
  head.Name[head.NameLength < kNameBufferSize ? head.NameLength : kNameBufferSize - 1] = 0;
  // Only a CRC mismatch is put to the user; the tests above reject silently. Answer 3 sets
  // *addAll, which the caller keeps for the rest of the scan, so later mismatches in this archive
  // pass unasked.
  if (head.HeaderCrc != output.ComputedCrc && !*addAll) {
    ConsolePrint(MessageText("\n\nSuspicious entry %s"), GuardedName(head.Name));
    if (output.EntryIsDirectory())
      ConsolePrint("%s", MessageText("\nDirectory"));
    else
      ConsolePrint(MessageText("\nSize %ld  Packed %ld"), static_cast<long>(head.UnpackedSize),
                   static_cast<long>(head.PackedSize));
    ConsolePrintErr("%s", MessageText("\nAdd it to archive ?"));
    int answer = options->AssumeYes ? 1 : AskChoice("_Yes_No_All");
    if (answer == 3) *addAll = true;
    return answer == 1 || answer == 3;
  }
  return true;
}

// Returns false only when the user refused an output file, which stops the loop in RepairCommand.
// Other outcomes return true, with failures recorded in ErrState, so the next archive still gets
// its turn.
bool RepairOneArchive(CommandOptions* options, const char* name, const WideChar* nameW) {
  Archive source(options);
  Archive output(options);
  source.OpenOrExit(name, nameW);
  source.SetSkipBadBlocks(true);

  bool stop = false;
  if (!CreateOutput(options, output, kRecoverName, &stop)) return !stop;
  ConsolePrint(MessageText("\nBuilding %s"), kRecoverName);
  int32_t result = RecoverWithRecoveryRecord(source, output);
  // Result 2 ends the work here; 1 keeps the mended copy and offers the scan as well; with any
  // other value the copy is discarded and the scan follows without asking.
  if (result == 2) {
    output.Close();
    return true;
  }
  if (result == 1) {
    // Sectors the record could not mend are still damaged, whatever the
    // reconstruction below salvages.
    ErrState.MergeExitCode(kExitCrc);
    output.Close();
    if (!options->AssumeYes) {
      ConsolePrintErr("%s", MessageText("\nReconstruct archive structure ?"));
      if (AskChoice("_Yes_No") != 1) return true;
    }
  } else {
    output.Discard();
  }

  source.Seek(0);
  if (!CreateOutput(options, output, kReconstName, &stop)) return !stop;
  int64_t length = source.Length();
  ConsolePrint(MessageText("\nReconstructing %s"), GuardedName(name));
  ConsolePrint(MessageText("\nBuilding %s"), kReconstName);

  bool recognised = source.Recognise(false);
  if (recognised) {
    output.MainHead.Flags = source.MainHead.Flags;
    output.MainHead.HeaderSize = source.MainHead.HeaderSize;
    if (source.IsOldFormat) {
      PrintAndLogError(source.Name(), "%s", MessageText("\nCannot repair archive with old format"));
      ErrState.MergeExitCode(kExitWarning);
      return true;
    }
  } else {
    output.MainHead.Flags = 0;
    output.MainHead.HeaderSize = kMainHeadFixed;
  }
  // The scan copies only file blocks, so flags and positions that refer to other data in the
  // source would be untrue in the output.
  output.MainHead.AuthPos = 0;
  output.MainHead.AuthPosHigh = 0;
  output.MainHead.Flags &= static_cast<uint16_t>(~(ArchiveFlag::OldAuth | ArchiveFlag::HasRecovery));
  output.Seek(0);
  output.EmitBlock(BlockType::Marker);
  output.EmitBlock(BlockType::Archive);
  if (recognised && source.MainHead.HeaderSize > kMainHeadFixed) {
    source.Seek(static_cast<int64_t>(source.MarkerOffset) + kMarkerSize + kMainHeadFixed);
    source.CopyTo(output, source.MainHead.HeaderSize - kMainHeadFixed);
  }

  std::vector<uint8_t> window(kWindowSize);
  int32_t windowBytes = 0;
  int64_t windowStart = 0;
  auto readWindow = [&](int64_t at) {
    source.Seek(at);
    windowStart = at;
    windowBytes = source.Read(window.data(), kWindowSize);
    // After a failed read the window is empty, so the scan passes over its offsets and tries again
    // at the next step.
    if (windowBytes < 0) windowBytes = 0;
  };
  readWindow(0);
  int32_t found = 0;
  uint16_t foundFlags = 0;
  bool addAll = false;
  uint8_t candidate[kMaxCandidate];
  // Moves on by one byte even after a file has been found, since a damaged packed size could lead
  // past the next header or into the middle of data.
  for (int64_t i = 0;; ++i) {
    if (i > 0 && i % kWindowStep == 0) readWindow(i);
    int32_t fixedNow = (output.FileHead.Flags & EntryFlag::LargeSizes) ? kFixedHeadLarge : kFixedHead;
    if (i >= length - fixedNow) break;
    int64_t offset = i - windowStart;
    if (offset + 28 > windowBytes) continue;
    const uint8_t* p = window.data() + offset;
    uint16_t nameLength = LoadLe16(p + 26);
    if (p[2] != 0x74 || nameLength < 1 || nameLength > 1023) continue;
    uint16_t flags = LoadLe16(p + 3);
    int32_t fixed = (flags & EntryFlag::LargeSizes) ? kFixedHeadLarge : kFixedHead;
    int32_t need = fixed + nameLength;
    // The candidate's bytes as they are in the file, also past the window:
    // fixed part, name, and room for a salt and an extended-time field.
    int32_t have = static_cast<int32_t>(windowBytes - offset);
    const uint8_t* c = p;
    if (have < kMaxCandidate) {
      FilePosGuard keep(&source);
      source.Seek(i);
      have = source.Read(candidate, kMaxCandidate);
      if (have < need) continue;
      c = candidate;
    }
    // Headers this program writes carry a salt for encrypted files and
    // usually an extended-time field; both belong to the header's size.
    int32_t tail = 0;
    if (flags & EntryFlag::Salt) tail += kSaltSize;
    if (flags & EntryFlag::ExtTime) {
      int32_t ext = ExtTimeSize(c + need + tail, have - need - tail);
      if (ext < 0) continue;
      tail += ext;
    }
    if (need + tail > have) continue;
    EntryHead& head = output.FileHead;
    head = EntryHead();
    head.Type = BlockType::File;
    head.HeaderCrc = LoadLe16(c);
    head.Flags = flags;
    head.HeaderSize = LoadLe16(c + 5);
    head.PackedSize = LoadLe32(c + 7);
    head.UnpackedSize = LoadLe32(c + 11);
    head.Host = c[15];
    head.DataCrc = LoadLe32(c + 16);
    head.ModTime = LoadLe32(c + 20);
    head.NeededVersion = c[24];
    head.Method = c[25];
    head.NameLength = nameLength;
    head.Attributes = LoadLe32(c + 28);
    head.PackedSizeHigh = (flags & EntryFlag::LargeSizes) ? LoadLe32(c + 32) : 0;
    head.UnpackedSizeHigh = (flags & EntryFlag::LargeSizes) ? LoadLe32(c + 36) : 0;
    std::memcpy(head.Name, c + fixed, nameLength);
    head.Name[nameLength] = 0;
    if (flags & EntryFlag::WideName) {
      // The name field may hold the narrow name, a zero and the encoded wide name: with 12 bytes
      // and a narrow name of 5, the codec gets the last 6.
      size_t narrow = strnlen(reinterpret_cast<const char*>(c + fixed), nameLength);
      if (narrow < nameLength) {
        WideNameCodec codec;
        codec.Decode(head.Name, c + fixed + narrow + 1, static_cast<int32_t>(nameLength - narrow - 1), head.WideName,
                     kNameBufferSize);
      }
    }
    int64_t left = length - i - fixed - nameLength;
    if (left < static_cast<int64_t>(head.PackedSize)) {
      head.PackedSize = static_cast<uint32_t>(left);
      head.PackedSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(left) >> 32);
    }
    head.FullPackedSize = static_cast<int64_t>(static_cast<uint64_t>(head.PackedSizeHigh) << 32 | head.PackedSize);
    head.FullUnpackedSize = static_cast<int64_t>(static_cast<uint64_t>(head.UnpackedSizeHigh) << 32 | head.UnpackedSize);
    if (flags & EntryFlag::Salt) std::memcpy(head.Salt, c + need, kSaltSize);
    // The CRC leaves out its own two bytes and runs through the salt and extended times, or only
    // through the name when an old comment follows. A plain header with a 5-byte name gives 32 + 5
    // - 2 = 35 bytes.
    int32_t crcBytes = (flags & EntryFlag::OldComment) ? need : need + tail;
    output.ComputedCrc = static_cast<uint16_t>(~Crc32Update(0xFFFFFFFFu, c + 2, static_cast<size_t>(crcBytes - 2)));
    if (!CheckFoundFileHeader(options, output, &addAll, (flags & EntryFlag::OldComment) ? 0 : tail)) continue;

    int32_t commentHeaderSize = 0;
    if (flags & EntryFlag::OldComment) {
      source.Seek(i + need);
      if (source.ReadBlock() <= 0 || source.Prefix.Type != BlockType::OldComment) continue;
      commentHeaderSize = source.Prefix.HeaderSize;
      if (head.HeaderSize != need + commentHeaderSize) continue;
    }
    head.Name[nameLength] = 0;
    IdleHook();
    if (head.WideName[0] == 0) SanitizeName(head.Name);
    foundFlags |= head.Flags;
    ConsolePrint(MessageText("\nFound  %s"), GuardedName(head.Name));
    ++found;
    output.Seek(0, kSeekEnd);
    // An old-style comment inside the header cannot be written back in
    // that form; the file is kept without it.
    head.Flags &= static_cast<uint16_t>(~(EntryFlag::OldComment | EntryFlag::ExtTime));
    output.SizeEntryHead();
    output.EmitBlock(BlockType::File, &head);
    // The data begins after the header as found in the source, not as just written, so the
    // distance is worked out from the untouched copy in `flags`.
    source.Seek(i + need + ((flags & EntryFlag::OldComment) ? commentHeaderSize : tail));
    source.CopyTo(output, head.PackedSize);
  }
  if (foundFlags & (EntryFlag::ContinuedFromPrev | EntryFlag::ContinuesInNext))
    output.MainHead.Flags |= ArchiveFlag::Volume;
  // Solid is asked about only when the source's main header was not recognised; otherwise its flag
  // was already taken over with the rest.
  if (found > 0 && !recognised && !options->AssumeYes) {
    ConsolePrintErr("%s", MessageText("\nThe archive header is corrupt. Mark archive as solid ?"));
    if (AskChoice("_Yes_No") == 1) output.MainHead.Flags |= ArchiveFlag::Solid;
  }
  if (found == 0) {
    // Nothing was mended or rebuilt: the archive stays as damaged as it came.
    ConsolePrint("%s", MessageText("\nNo files found"));
    ErrState.MergeExitCode(kExitCrc);
    return true;
  }
  // Written a second time over the first copy, now that the volume and solid flags are settled;
  // MainHead.HeaderSize has not changed since, so the blocks behind it stay in place.
  output.Seek(0);
  output.EmitBlock(BlockType::Marker);
  output.EmitBlock(BlockType::Archive);
  output.Close();
  return true;
}
