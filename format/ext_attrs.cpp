/*
 * Packs a file's extended attributes into one length-prefixed list, writes it to the archive as a
 * data block, and on extraction decodes it and sets the attributes again. Saving runs from
 * HostReadAttributes through EncodeEaList to WriteDataHeader. Restoring starts from either a data
 * header or an old subheader; both paths obtain the list's bytes and end in SetListOnFile. The
 * archive's current header fields are used as they stand, so the block to restore must be the one
 * last read. Errors detected here are printed and merged into the exit code, and extraction goes
 * on.
 */
#include "base/byte_order.h"
#include "format/ext_attrs.h"

#include <cstring>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "codec/coder_io.h"
#include "codec/decompressor.h"
#include "crypto/crc32.h"
#include "format/archive.h"
#include "platform/host.h"
#include "platform/xattr.h"

namespace {

constexpr uint16_t kOs2EaKind = 0x100;
constexpr size_t kEntryFixed = 8;  // next offset 4, flags 1, name length 1, value length 2
// Bounds the size an old subheader may declare, checked before the buffer for it is allocated.
constexpr uint32_t kMaxEaList = 64 * 1024 * 1024;
// The largest lengths the one-byte name field and the two-byte value field can express.
constexpr size_t kMaxEaName = 255;
constexpr size_t kMaxEaValue = 0xFFFF;

// Overwrites four bytes that must already exist; it does not extend the vector.
void PutU32(std::vector<uint8_t>& v, size_t at, uint32_t x) { StoreLe32(&v[at], x); }

// A damaged list is still applied up to the damage, and the warning follows afterwards. The order
// matters: lift read-only, write the attributes, put the file attributes back, then the times,
// which the earlier steps may have changed.
void SetListOnFile(Archive& archive, const char* fileName, const uint8_t* data, size_t size) {
  std::vector<HostAttribute> attributes;
  bool ok = DecodeEaList(data, size, &attributes);
  // Extraction has made the file read-only already, and a read-only file
  // takes no attributes: it is writable only while they are set.
  uint32_t fileAttributes = ReadAttributes(fileName);
  bool readOnly = (fileAttributes & kAttrReadOnly) != 0 && !attributes.empty();
  if (readOnly) WriteAttributes(fileName, nullptr, fileAttributes & ~kAttrReadOnly);
  bool unsupported = false;
  // An unsupported result ends the loop, while any other failure is only remembered and the
  // remaining attributes are still tried.
  for (const HostAttribute& a : attributes) {
    int result = HostWriteAttribute(fileName, a.Name, a.Value.data(), a.Value.size());
    if (result == kHostXattrUnsupported) {
      unsupported = true;
      break;
    }
    if (result != kHostXattrDone) ok = false;
  }
  // Done before the early return below, so a destination without attribute support gets its
  // read-only state back too.
  if (readOnly) WriteAttributes(fileName, nullptr, fileAttributes);
  if (unsupported) {
    // Nothing the user can mend: the destination keeps no attributes.
    ConsolePrint("%s", MessageText("\n...skipping extended attributes"));
    return;
  }
  if (!ok) {
    PrintAndLogError(archive.Name(), MessageText("\nWARNING: cannot set extended attributes to %s\n"), GuardedName(fileName));
    ErrState.MergeExitCode(1);
  }
  // Setting attributes may have touched the file's times: those extraction
  // restored are set again, and only those.
  const OptionSet* options = archive.Options();
  // The times come from archive.FileHead, which must therefore still describe this file.
  if (options != nullptr)
    SetTimesByName(fileName, RestoredTime(options->TimeModifiedPrecision, archive.FileHead.ModifiedTime),
                   RestoredTime(options->TimeAccessedPrecision, archive.FileHead.AccessedTime));
  ConsolePrint("%s", MessageText(" (+EA)"));
}

}  // namespace

// A 4-byte name with a 5-byte value takes 8 + 4 + 1 + 5 = 18 bytes, padded to 20. As the first
// entry it starts at 4, the second starts at 24, and the first one's next offset becomes 20.
bool EncodeEaList(const std::vector<HostAttribute>& attributes, std::vector<uint8_t>* out) {
  std::vector<uint8_t>& list = *out;
  // Room for the total length, which is known only at the end.
  list.assign(4, 0);
  size_t previous = 0;
  bool first = true;
  bool whole = true;
  for (const HostAttribute& a : attributes) {
    if (a.Name.empty() || a.Name.size() > kMaxEaName || a.Value.size() > kMaxEaValue) {
      whole = false;
      continue;
    }
    size_t at = list.size();
    // The offset is relative to the previous entry and is filled in once a successor exists. The
    // last entry keeps 0, which DecodeEaList takes as the end.
    if (!first) PutU32(list, previous, static_cast<uint32_t>(at - previous));
    first = false;
    previous = at;
    size_t entry = kEntryFixed + a.Name.size() + 1 + a.Value.size();
    size_t padded = (entry + 3) & ~size_t(3);
    // The zero fill also supplies the flags byte, the name's terminator and the padding, none of
    // which is written separately.
    list.resize(at + padded, 0);
    list[at + 5] = static_cast<uint8_t>(a.Name.size());
    list[at + 6] = static_cast<uint8_t>(a.Value.size());
    list[at + 7] = static_cast<uint8_t>(a.Value.size() >> 8);
    std::memcpy(&list[at + kEntryFixed], a.Name.data(), a.Name.size());
    if (!a.Value.empty()) std::memcpy(&list[at + kEntryFixed + a.Name.size() + 1], a.Value.data(), a.Value.size());
  }
  // The total counts its own four bytes, so a list without entries has length 4.
  PutU32(list, 0, static_cast<uint32_t>(list.size()));
  return whole;
}

bool DecodeEaList(const uint8_t* data, size_t size, std::vector<HostAttribute>* out) {
  out->clear();
  // No bytes at all is a valid empty list; one to three bytes cannot hold the length.
  if (size < 4) return size == 0;
  uint32_t listLength = LoadLe32(data);
  if (listLength < 4 || listLength > size) return false;
  size_t at = 4;
  while (at < listLength) {
    // Comparing against the remainder, not adding to the offset, keeps large lengths from
    // wrapping; the loop condition keeps the remainder positive.
    if (listLength - at < kEntryFixed) return false;
    uint32_t next = LoadLe32(data + at);
    size_t nameLength = data[at + 5];
    size_t valueLength = static_cast<size_t>(data[at + 6]) | static_cast<size_t>(data[at + 7]) << 8;
    size_t need = kEntryFixed + nameLength + 1 + valueLength;
    if (nameLength == 0 || need > listLength - at) return false;
    HostAttribute a;
    a.Name.assign(reinterpret_cast<const char*>(data + at + kEntryFixed), nameLength);
    if (a.Name.find('\0') != std::string::npos) return false;
    const uint8_t* value = data + at + kEntryFixed + nameLength + 1;
    a.Value.assign(value, value + valueLength);
    out->push_back(std::move(a));
    if (next == 0) break;
    // The next entry must start behind this one, so the loop always advances. With 18 bytes
    // needed, an offset of 20 passes and 16 is refused; an offset equal to the remainder ends the
    // list.
    if (next < need || next > listLength - at) return false;
    at += next;
  }
  return true;
}

bool SaveEaIfEnabled(const OptionSet* options, Archive& archive, const char* fileName) {
  if (options != nullptr && !options->SaveExtAttrs) return true;
  return SaveExtendedAttributes(archive, fileName);
}

// True also covers having nothing to save, as in DOS mode or for a file without attributes.
bool SaveExtendedAttributes(Archive& archive, const char* fileName) {
  if (HostIsDosMode()) return true;
  std::vector<HostAttribute> attributes;
  std::vector<uint8_t> list;
  // An attribute the list cannot hold is a failure to read them, not a
  // silent loss of that one.
  if (!HostReadAttributes(fileName, &attributes) || !EncodeEaList(attributes, &list)) {
    PrintAndLogError(archive.Name(), MessageText("\nERROR: Cannot get extended attributes of %s\n"), GuardedName(fileName));
    ErrState.MergeExitCode(1);
    return false;
  }
  if (list.size() <= 4) return true;
  // DataHead outlives this call, so these fields are set afresh and carry nothing over from an
  // earlier header.
  archive.DataHead.InlineBytes.Release();
  archive.DataHead.Flags = BlockFlag::HasDataSize | EntryFlag::Attached;
  archive.DataHead.Attributes = 0;
  archive.WriteDataHeader(list.data(), static_cast<int64_t>(list.size()), nullptr, kEaHeadName, true);
  return true;
}

// The SaveExtAttrs option governs restoring as well as saving; without options the attributes are
// restored.
void RestoreEaFromDataHeader(const OptionSet* options, Archive& archive, const char* fileName) {
  if (options != nullptr && !options->SaveExtAttrs) return;
  if (std::strcmp(archive.DataHead.Name, kEaHeadName) != 0) return;
  ApplyEaDataHeader(archive, fileName);
}

void ApplyEaDataHeader(Archive& archive, const char* fileName) {
  if (HostIsDosMode()) {
    ConsolePrint("%s", MessageText("\n...skipping extended attributes"));
    return;
  }
  GrowBuffer<uint8_t> data;
  if (!archive.ReadDataHeaderPayload(&data, nullptr)) return;
  // An empty payload is passed as null with size 0, which DecodeEaList accepts as an empty list.
  SetListOnFile(archive, fileName, data.Count > 0 ? &data[0] : nullptr, static_cast<size_t>(data.Count));
}

void RestoreEaFromOldSubheader(const OptionSet* options, Archive& archive, const char* fileName) {
  if (archive.SubHead.Kind != kOs2EaKind) return;
  if (options != nullptr && !options->SaveExtAttrs) return;
  ApplyOldEaSubheader(archive, fileName);
}

// The header CRC is checked before the fields it covers are used, then method, version and size
// before any decoding. Damage merges exit code 3, an unknown format 1.
void ApplyOldEaSubheader(Archive& archive, const char* fileName) {
  if (HostIsDosMode()) {
    ConsolePrint("%s", MessageText("\n...skipping extended attributes"));
    return;
  }
  if (archive.SubHead.HeaderCrc != archive.ComputedCrc) {
    PrintAndLogError(archive.Name(), MessageText("\nERROR: %s extended attributes are corrupt\n"), GuardedName(fileName));
    ErrState.MergeExitCode(3);
    return;
  }
  const OldEaHead& ea = archive.OldEa;
  if (ea.Method < '1' || ea.Method > '5' || ea.NeededVersion >= 30) {
    PrintAndLogError(archive.Name(), MessageText("\nWARNING: %s - unknown format of extended attributes\n"), GuardedName(fileName));
    ErrState.MergeExitCode(1);
    return;
  }
  if (ea.UnpackedSize > kMaxEaList) {
    PrintAndLogError(archive.Name(), MessageText("\nERROR: %s extended attributes are corrupt\n"), GuardedName(fileName));
    ErrState.MergeExitCode(3);
    return;
  }
  // At least one byte is allocated, so data() is a usable pointer even for an unpacked size of 0.
  std::vector<uint8_t> unpacked(ea.UnpackedSize ? ea.UnpackedSize : 1);
  {
    // The inner block ends the guard's lifetime right after decoding, before the attributes are
    // applied.
    FilePosGuard keep(&archive);
    CoderIO channel;
    channel.AttachFiles(&archive, nullptr);
    channel.SetMemoryTarget(unpacked.data(), ea.UnpackedSize);
    channel.PackedLeft = archive.SubHead.DataSize;
    channel.ShowPercent = false;
    // The packed bytes follow the subheader directly: a block at 1000 with a 32-byte header has
    // them at 1032.
    archive.Seek(archive.CurrentBlockOffset + archive.SubHead.HeaderSize);
    Decompressor decoder(&channel);
    decoder.SetWindow(nullptr);
    decoder.TargetSize = ea.UnpackedSize;
    decoder.Finished = false;
    decoder.Run(ea.NeededVersion, false);
  }
  // The decoder's own outcome is not consulted; this CRC decides whether the unpacked bytes are
  // used.
  if (ea.DataCrc != ~Crc32Update(0xFFFFFFFFu, unpacked.data(), ea.UnpackedSize)) {
    PrintAndLogError(archive.Name(), MessageText("\nERROR: %s extended attributes are corrupt\n"), GuardedName(fileName));
    ErrState.MergeExitCode(3);
    return;
  }
  SetListOnFile(archive, fileName, unpacked.data(), ea.UnpackedSize);
}
