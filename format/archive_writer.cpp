// Archive: the block writer, entry-header sizing, extended times, the end
// block and the checks made before an archive is changed.
#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file_system.h"
#include "base/path.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "crypto/file_checksum.h"
#include "format/archive.h"
#include "format/head_buffer.h"

namespace {

// Bytes of an end-block gap that padding fills so a volume has its exact size.
constexpr int64_t kMaxEndPadding = 1023;

}  // namespace

// Makes the stored form of a name: the 8-bit text in nameOut and, when both wide pointers are
// given, its encoded wide form in streamOut. The result is the number of stream bytes, 0 without a
// wide name. nameOut needs room for kMaxNameLength characters and the closing zero, as longer
// names are cut. The wide name is encoded against the already converted 8-bit name, so that one
// has to be finished first.
int32_t Archive::PrepareEntryName(const char* name, const WideChar* nameW, char* nameOut,
                                  uint8_t* streamOut) const {
  size_t n = std::strlen(name);
  if (n > size_t(kMaxNameLength)) n = kMaxNameLength;
  std::memcpy(nameOut, name, n);
  nameOut[n] = 0;
  UseArchiveSeparators(nameOut);
  ApplyNameCase(nameOut);
  if (nameW == nullptr || streamOut == nullptr) return 0;
  WideChar wide[kNameBufferSize];
  WideCopyN(wide, nameW, kNameBufferSize);
  wide[kMaxNameLength] = 0;
  UseArchiveSeparatorsW(wide);
  ApplyWideNameCase(wide);
  WideNameCodec codec;
  return codec.Encode(nameOut, wide, streamOut);
}

// Builds the extended time field: a 16-bit mask, then the bytes of each stored time. Each time
// owns four mask bits, the modified time the highest: 8 for present, 4 for an odd second, and the
// count of fraction bytes. An odd second with three fraction bytes gives 12 + 3 = 15, so for the
// modified time the mask gets 0xF000.
void Archive::EncodeExtTimes(const EntryHead& entry, const int32_t precisions[4],
                             GrowBuffer<uint8_t>& out) {
  HeadBuilder builder(nullptr);
  // Holds the place of the mask, which is known only after the loop and is then filled in at the
  // front of the copied bytes.
  builder.PutU16(0);
  const DateTime* times[4] = {&entry.ModifiedTime, &entry.CreatedTime, &entry.AccessedTime,
                              &entry.ArchivedTime};
  uint16_t mask = 0;
  for (int i = 0; i < 4; i++) {
    int32_t p = precisions[i];
    if (p <= 0 || !times[i]->IsSet()) continue;
    // The odd second and the fraction of a clamped time are the clamp's.
    const DateTime t = times[i]->InDosRange();
    bool oddSecond = (t.Second & 1) != 0;
    // The modified time's DOS value already stands in the header's ModTime, so this time is left
    // out when it has neither an odd second nor a fraction to add.
    if (i == 0 && !oddSecond && (p == 1 || t.Fraction == 0)) continue;
    uint32_t group = oddSecond ? 12 : 8;
    if (i > 0) builder.PutU32(t.ToDosTime());
    if (t.Fraction != 0 && p >= 2) {
      if (p > 4) p = 4;
      // The lowest fraction bytes are dropped first: precision 2 stores only byte 2, precision 3
      // bytes 1 and 2, precision 4 all three, low byte first.
      for (int b = 4 - p; b < 3; b++) {
        builder.PutU8(uint8_t(t.Fraction >> (8 * b)));
        group++;
      }
    }
    mask = uint16_t(mask | (group << (12 - 4 * i)));
  }
  builder.CopyBody(out);
  // With no time stored, even the two mask bytes go, and the zero count tells the callers that
  // there is no field.
  if (mask == 0) {
    out.Release();
    return;
  }
  out.Items[0] = uint8_t(mask);
  out.Items[1] = uint8_t(mask >> 8);
}

// Works out NameLength and HeaderSize of FileHead. It has to run before EmitBlock, which writes
// both values as they stand, and it must use the same name conversion and time precisions, or the
// stored size would not match the bytes written.
void Archive::SizeEntryHead() {
  char name[kNameBufferSize];
  uint8_t stream[kWideStreamBufferSize];
  bool wide = (FileHead.Flags & EntryFlag::WideName) != 0;
  int32_t streamSize = PrepareEntryName(FileHead.Name, wide ? FileHead.WideName : nullptr, name,
                                        wide ? stream : nullptr);
  int32_t nameLength = int32_t(std::strlen(name));
  // A zero byte parts the 8-bit name from the stream: a name of 5 characters with a 4-byte stream
  // counts as 5 + 1 + 4 = 10.
  if (wide) nameLength += 1 + streamSize;
  FileHead.NameLength = uint16_t(nameLength);
  int32_t size = ((FileHead.Flags & EntryFlag::LargeSizes) ? kEntryFixedSizeLarge : kEntryFixedSize) +
                 nameLength;
  if (FileHead.Flags & EntryFlag::Salt) size += kSaltSize;
  GrowBuffer<uint8_t> times;
  const int32_t precisions[4] = {options_->TimeModifiedPrecision, options_->TimeCreatedPrecision,
                                 options_->TimeAccessedPrecision, options_->TimeArchivedPrecision};
  EncodeExtTimes(FileHead, precisions, times);
  size += times.Count;
  FileHead.HeaderSize = uint16_t(size);
}

// Writes one block at the current position and remembers that position in CurrentBlockOffset. A
// null record means FileHead or DataHead, according to the kind. Kinds without a writer here put
// out nothing, though the offset has moved by then.
void Archive::EmitBlock(BlockType kind, EntryHead* record) {
  CurrentBlockOffset = Tell();
  if (kind == BlockType::Marker) {
    Write(kArchiveMarker, kMarkerSize);
    return;
  }
  if (kind != BlockType::Archive && kind != BlockType::File && kind != BlockType::DataHeader &&
      kind != BlockType::End)
    return;
  HeadBuilder builder(this);
  // The main header stays in the clear because its flags tell a reader that the other headers are
  // encrypted.
  if (HeadsEncrypted && kind != BlockType::Archive) {
    // A first byte of zero means no salt has been made yet. Later blocks reuse the salt, and each
    // carries its own copy, unencrypted, in front of the header.
    if (HeaderSalt[0] == 0) RandomSalt(HeaderSalt, kSaltSize);
    HeaderCipher().SetPassword(options_->Password, HeaderSalt, true, false);
    Write(HeaderSalt, kSaltSize);
    builder.SetCipher(&HeaderCipher());
  }
  switch (kind) {
    case BlockType::Archive:
      builder.PutPrefix(uint8_t(BlockType::Archive), MainHead.Flags, MainHead.HeaderSize, false, 0);
      builder.PutU16(MainHead.AuthPosHigh);
      builder.PutU32(MainHead.AuthPos);
      break;
    case BlockType::End: {
      builder.PutPrefix(uint8_t(BlockType::End), EndBlock.Flags, EndBlock.HeaderSize, false, 0);
      // The rest of the declared header size is filled with zeros, which is how WriteEndBlock pads
      // a volume: it only raises HeaderSize.
      int32_t zeros = int32_t(EndBlock.HeaderSize) - kPrefixSize;
      if (EndBlock.Flags & EndFlag::VolumeCrc) {
        builder.PutU32(EndBlock.VolumeCrc);
        zeros -= 4;
      }
      for (; zeros > 0; zeros--) builder.PutU8(0);
      break;
    }
    case BlockType::File:
    case BlockType::DataHeader: {
      bool isFile = kind == BlockType::File;
      EntryHead& head = record != nullptr ? *record : (isFile ? FileHead : DataHead);
      char name[kNameBufferSize];
      uint8_t stream[kWideStreamBufferSize];
      int32_t streamSize = 0;
      GrowBuffer<uint8_t> times;
      if (isFile) {
        bool wide = (head.Flags & EntryFlag::WideName) != 0;
        streamSize = PrepareEntryName(head.Name, wide ? head.WideName : nullptr, name,
                                      wide ? stream : nullptr);
        const int32_t precisions[4] = {options_->TimeModifiedPrecision, options_->TimeCreatedPrecision,
                                       options_->TimeAccessedPrecision, options_->TimeArchivedPrecision};
        EncodeExtTimes(head, precisions, times);
        // A flag without its field would make readers take the next bytes.
        if (times.Count > 0)
          head.Flags |= EntryFlag::ExtTime;
        else
          head.Flags &= uint16_t(~EntryFlag::ExtTime);
      } else {
        // Data header names are stored as they are, without the separator and case changes that
        // file names get.
        CopyText(name, head.Name, kNameBufferSize);
      }
      head.Type = kind;
      // The sizes come from the record and are not worked out here, so a file header must have
      // been through the sizing step first.
      builder.PutPrefix(uint8_t(kind), head.Flags, head.HeaderSize, true, head.PackedSize);
      builder.PutU32(head.UnpackedSize);
      builder.PutU8(head.Host);
      builder.PutU32(head.DataCrc);
      builder.PutU32(head.ModTime);
      builder.PutU8(head.NeededVersion);
      builder.PutU8(head.Method);
      builder.PutU16(head.NameLength);
      builder.PutU32(head.Attributes);
      if (head.Flags & EntryFlag::LargeSizes) {
        builder.PutU32(head.PackedSizeHigh);
        builder.PutU32(head.UnpackedSizeHigh);
      }
      builder.PutBytes(name, int32_t(std::strlen(name)));
      if (isFile && (head.Flags & EntryFlag::WideName)) {
        builder.PutU8(0);
        builder.PutBytes(stream, streamSize);
      }
      // The order of the tail is fixed: a data header's inline bytes stand before the salt, a
      // file's extended times after it.
      if (!isFile) builder.PutBytes(head.InlineBytes.Items, head.InlineBytes.Count);
      if (head.Flags & EntryFlag::Salt) builder.PutBytes(head.Salt, kSaltSize);
      if (isFile) {
        builder.PutBytes(times.Items, times.Count);
        NoteNewestTime(head);
      }
      break;
    }
    default:
      break;
  }
  builder.Finish();
}

void Archive::WriteEndBlock(bool nextVolumeFollows) {
  // NoEndBlock is ignored when another volume follows, since the end block carries the flag that
  // says so.
  if (options_->NoEndBlock && !nextVolumeFollows) return;
  EndBlock = EndHead();
  EndBlock.Type = BlockType::End;
  EndBlock.Flags = BlockFlag::DropOnChange;
  if (nextVolumeFollows) EndBlock.Flags |= EndFlag::NextVolume;
  EndBlock.HeaderSize = kEndHeadSize;
  if (IsVolume) {
    // CRC of everything before the end block, a module in front included.
    EndBlock.VolumeCrc = ChecksumFileCrc32(this, kCopyToEnd);
    EndBlock.Flags |= EndFlag::VolumeCrc | EndFlag::ReservedTail;
    EndBlock.HeaderSize = kVolumeEndHeadSize;
  }
  // The checksum has read through the file, so the position must go back to the end before the gap
  // is measured and the block written.
  Seek(0, kSeekEnd);
  int64_t volumeSize = options_->VolumeSize;
  if (nextVolumeFollows && volumeSize > 0 && !HeadsEncrypted) {
    // With a volume size of 100000, 99900 bytes written and an end block of 20, the gap is 80 and
    // the block grows to 100. Larger gaps than kMaxEndPadding stay open. Encrypted headers are
    // left out because their salt adds bytes that this sum does not count.
    int64_t gap = volumeSize - Tell() - EndBlock.HeaderSize;
    if (gap >= 1 && gap <= kMaxEndPadding) EndBlock.HeaderSize = uint16_t(EndBlock.HeaderSize + gap);
  }
  // A larger end block size kept in KeptEndBlockSize is used again, within the same padding limit.
  if (nextVolumeFollows && IsVolume && KeptEndBlockSize > EndBlock.HeaderSize &&
      KeptEndBlockSize <= kVolumeEndHeadSize + kMaxEndPadding)
    EndBlock.HeaderSize = KeptEndBlockSize;
  EmitBlock(BlockType::End);
}

// True means the change is refused. Bit 1 of checks lets a locked archive pass, bit 2 any volume,
// and bit 4 a volume that is not a later one. So checks of 4 admits a first volume and refuses the
// second. Nothing lifts the refusal of an old format archive.
bool Archive::RefuseModify(int32_t checks) {
  const char* message = nullptr;
  if (IsOldFormat)
    message = "\n\nERROR: Cannot modify old format archive";
  else if (IsLocked && (checks & 1) == 0)
    message = "\n\nERROR: Locked archive";
  else if (IsVolume && (checks & 2) == 0 && ((checks & 4) == 0 || IsLaterVolume))
    message = "\n\nERROR: Cannot modify volume";
  if (message == nullptr) return false;
  PrintAndLogError(FileName, "%s", message);
  Beep();
  return true;
}

// Returns normally once the archive is both created and locked; the other paths report through
// ErrState.
void Archive::CreateToChange(const char* name, const WideChar* nameW) {
  if (CreateNew(name, nameW)) {
    if (LockToChange()) return;
    ErrState.Raise(kExitOpen);
  }
  if (LastErrorCode() == kFileErrorExists) {
    // Made since this run found the name free: by another run, when that
    // run holds the lock.
    File other;
    if (other.ChangedElsewhere(name, nameW)) {
      ReportChangedElsewhere(FileName);
      ErrState.Raise(kExitOpen);
    }
  }
  ErrState.MergeExitCode(kExitCreate);
  ErrState.ReportCreateFailure(FileName);
  ErrState.Quit(kExitFatal);
}

// Unlike a failed creation, a failed open is only noted in the exit code, and the caller decides
// how to go on.
bool Archive::OpenToChange(const char* name, const WideChar* nameW) {
  if (TryOpen(name, nameW, true)) return true;
  ErrState.MergeExitCode(kExitOpen);
  return false;
}

// The read-only test comes first, and the two refusals leave different exit codes. The bits of
// checks are those of RefuseModify, whose answer has the opposite sense.
bool Archive::MayChange(int32_t checks) {
  if (!CheckWritable()) {
    ErrState.MergeExitCode(kExitOpen);
    return false;
  }
  if (RefuseModify(checks)) {
    ErrState.MergeExitCode(kExitLocked);
    return false;
  }
  return true;
}

bool Archive::CheckWritable() {
  uint32_t attributes = ReadAttributes(FileName);
  // An attribute value of kAttrNone counts as writable, whatever bits it contains.
  if (attributes != kAttrNone && (attributes & kAttrReadOnly)) {
    PrintAndLogError(FileName, "\n%s is read-only", GuardedName(FileName));
    return false;
  }
  return true;
}
