// Archive: data headers ("CMT", "RR", "AV", "EA2" and others) and their
// packed payloads, which pass through the archive's own data channel.
#include <cstring>
#include <memory>

#include "base/options.h"
#include "base/console.h"
#include "base/error_state.h"
#include "codec/coder_io.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "format/archive.h"
#include "format/volumes.h"

namespace {

constexpr uint32_t kDataHeaderWindow = 65536;
// Method index of compression level 3.
constexpr int kDataHeaderMethodIndex = 2;
// Payloads read into memory are comments, extended attributes and recovery
// data; a header that claims more than this is treated as damaged rather
// than allowed to demand any amount of memory.
constexpr int64_t kMaxMemoryPayload = int64_t(256) << 20;
constexpr int32_t kCopyChunk = 65536;

void DropChannel(CoderIO* channel) { delete channel; }

}  // namespace

// Created on first use and then shared by payload reads and writes, so each user must call Reset
// before setting it up.
CoderIO& Archive::DataChannel() {
  if (dataChannel_ == nullptr) {
    dataChannel_ = new CoderIO();
    dropDataChannel_ = DropChannel;
  }
  return *dataChannel_;
}

// Writes the header twice when there is a payload: first with provisional sizes to take up its
// place, then, once the payload has been compressed behind it, again with the real sizes and CRC.
// Callers set Flags, Attributes and InlineBytes in DataHead beforehand.
void Archive::WriteDataHeader(const uint8_t* data, int64_t size, File* source, const char* name,
                              bool mayStartVolume) {
  int64_t start = Tell();
  bool hasData = (data != nullptr && size > 0) || source != nullptr;
  bool encrypt = hasData && options_->Password[0] != 0 && HeadsEncrypted;
  EntryHead& head = DataHead;
  head.Type = BlockType::DataHeader;
  CopyText(head.Name, name, kNameBufferSize);
  head.NameLength = uint16_t(std::strlen(head.Name));
  // An "RR" header with its 20 inline bytes takes 20 + 32 + 2 = 54 bytes, before any salt.
  int32_t headerSize = head.InlineBytes.Count + kEntryFixedSize + head.NameLength;
  // These flags may remain from the header handled before and would announce fields that
  // headerSize doesn't count.
  head.Flags &= uint16_t(~(EntryFlag::LargeSizes | EntryFlag::ExtTime | EntryFlag::WideName));
  if (encrypt) {
    head.Flags |= EntryFlag::Encrypted | EntryFlag::Salt;
    headerSize += kSaltSize;
    // A zero first byte stands for a salt not drawn yet; once drawn, later headers reuse it, and
    // each stores its own copy for decryption.
    if (DataSalt[0] == 0) RandomSalt(DataSalt, kSaltSize);
    std::memcpy(head.Salt, DataSalt, kSaltSize);
  }
  head.HeaderSize = uint16_t(headerSize);
  head.NeededVersion = 29;
  int64_t initial = source != nullptr ? source->Length() : (data != nullptr ? size : 0);
  if (initial < 0) initial = 0;
  head.SetPackedSize(initial);
  head.SetUnpackedSize(initial);
  head.DataCrc = 0;
  head.Method = '0';
  head.ModTime = 0;
  if (std::strcmp(name, kAuthHeadName) == 0) {
    DateTime now;
    ModificationTime(&now);
    head.ModTime = now.ToDosTime();
  }
  head.Host = HostSystem::Dos;

  // A 35-byte header needs 40 bytes left in the volume; with 39 a new volume is started first.
  if (options_->VolumeSize != 0 && DataHeadersStartVolumes && mayStartVolume &&
      VolumeSpaceLeft < int64_t(head.HeaderSize) + 5)
    StartNextVolume(this, nullptr, &start, nullptr);
  // Starting a volume moves the write position, so it is taken anew.
  start = Tell();
  EmitBlock(BlockType::DataHeader);
  ChargeVolumeSpace(head.HeaderSize);
  if (!hasData) return;

  CoderIO& channel = DataChannel();
  channel.Reset();
  Compressor compressor(kDataHeaderWindow, &channel);
  compressor.Allocate();
  if (encrypt) channel.SetupCipher(29, options_->Password, head.Salt, true);
  if (source != nullptr)
    channel.AttachFiles(source, this);
  else {
    channel.AttachFiles(nullptr, this);
    channel.SetMemorySource(data, uint32_t(size));
  }
  channel.ShowPercent = false;
  // The channel works through pointers to head and start, so the rewrite below uses whatever
  // header position a volume split left in start.
  if (mayStartVolume && DataHeadersStartVolumes && options_->VolumeSize != 0) {
    channel.SplitVolumes = true;
    channel.SplitHead = &head;
    channel.SplitHeadPos = &start;
  }
  // The first header said '0'; the method takes one byte either way, so the header keeps its size
  // for the rewrite.
  head.Method = '3';
  compressor.CompressFile(false, kDataHeaderMethodIndex, nullptr);
  compressor.Finish();

  head.SetUnpackedSize(channel.SourceTotal);
  head.SetPackedSize(channel.PackedWritten);
  head.DataCrc = ~channel.SourceCrc;
  int64_t end = Tell();
  Seek(start);
  EmitBlock(BlockType::DataHeader);
  Seek(end);
}

// Expects DataHead to be freshly read and the archive to stand at its payload. The result goes to
// target when given, otherwise into data. After a CRC mismatch data is released, while target
// keeps what was written.
bool Archive::ReadDataHeaderPayload(GrowBuffer<uint8_t>* data, File* target) {
  EntryHead& head = DataHead;
  if (head.HeaderCrc != ComputedCrc) {
    PrintAndLogError(FileName, "\nERROR: Corrupt data header found, ignored");
    ErrState.MergeExitCode(kExitCrc);
    return false;
  }
  if (head.Method < '0' || head.Method > '5' || head.NeededVersion > 29) {
    PrintAndLogError(FileName, "\nWARNING: Unknown data header format, ignored");
    return false;
  }
  // A packed size of 0 isn't the end when the payload continues in the next volume.
  if (head.FullPackedSize == 0 && (head.Flags & EntryFlag::ContinuesInNext) == 0) {
    if (data != nullptr) data->SetSize(0);
    return true;
  }
  // The limit is checked before allocating and also keeps large sizes within the 32-bit casts
  // below: 256 MiB is 268,435,456.
  if (target == nullptr && (data == nullptr || head.FullUnpackedSize > kMaxMemoryPayload)) {
    PrintAndLogError(FileName, "\nERROR: Corrupt %s data block", GuardedName(head.Name));
    ErrState.MergeExitCode(kExitCrc);
    return false;
  }
  CoderIO& channel = DataChannel();
  channel.Reset();
  std::unique_ptr<Decompressor> decoder;
  if (head.Method != '0') {
    decoder.reset(new Decompressor(&channel));
    decoder->SetWindow(nullptr);
    decoder->TargetSize = head.FullUnpackedSize;
  }
  if (target == nullptr) {
    data->SetSize(int32_t(head.FullUnpackedSize));
    channel.SetMemoryTarget(data->Items, uint32_t(head.FullUnpackedSize));
  }
  if (head.Flags & EntryFlag::Encrypted) {
    if (options_->Password[0] == 0) return false;
    channel.SetupCipher(head.NeededVersion, options_->Password,
                        (head.Flags & EntryFlag::Salt) ? head.Salt : nullptr, false);
  }
  channel.AttachFiles(this, target);
  channel.PackedLeft = head.FullPackedSize;
  channel.ContinueVolumes = (head.Flags & EntryFlag::ContinuesInNext) != 0;
  channel.SplitHead = &head;
  channel.ShowPercent = false;
  if (head.Method == '0') {
    GrowBuffer<uint8_t> chunk(kCopyChunk + 16);
    int64_t left = head.FullUnpackedSize;
    for (;;) {
      int32_t got = channel.ReadPacked(chunk.Items, kCopyChunk);
      if (got <= 0) break;
      // Packed data can be longer than the payload: with 100 bytes declared and 112 read, 100 are
      // written and 12 dropped. Later rounds take 0 but read on until the packed data ends.
      int32_t take = int64_t(got) < left ? got : int32_t(left);
      if (take > 0) channel.WriteUnpacked(chunk.Items, take);
      left -= take;
    }
  } else {
    decoder->Run(head.NeededVersion, false);
  }
  // Data whose next volume could not be opened is missing, whatever the
  // CRC of the part that was read says.
  if (channel.VolumeOpenFailed || head.DataCrc != ~channel.UnpackedCrc) {
    PrintAndLogError(FileName, "\nERROR: Corrupt %s data block", GuardedName(head.Name));
    ErrState.MergeExitCode(kExitCrc);
    if (data != nullptr) data->Release();
    return false;
  }
  return true;
}
