/*
 * Moves file data between files, memory, archives and coders, updating checksums, byte counts and
 * the percentage as the bytes pass. When packing, data enters through ReadSource and leaves
 * through WritePacked, which pads, encrypts and splits it over volumes; when unpacking, ReadPacked
 * joins the volumes and decrypts, and WriteUnpacked delivers the result. In a solid re-pack the
 * two paths meet: ReadSource runs the decoder, whose output WriteUnpacked queues in SolidBuffer
 * for ReadSource to take. Reset comes first, then the setters for files, memory or cipher, since
 * it clears what they select.
 */
#include "codec/coder_io.h"

#include <cstring>

#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "codec/channel_archive.h"
#include "codec/decompressor.h"
#include "crypto/crc32.h"

FindFeedHook CoderIO::FindFeed = nullptr;

namespace {

constexpr int32_t kCipherBlock = 16;

// Works because the block size is a power of two: 17 gives 32, 16 stays 16.
int32_t RoundUpToBlock(int32_t n) { return (n + kCipherBlock - 1) & ~(kCipherBlock - 1); }

}  // namespace

CoderIO::CoderIO() { Reset(); }

CoderIO::~CoderIO() {
  PackCipher.Wipe();
  UnpackCipher.Wipe();
}

// ArchiveLength, SolidSourceContinues, the queue positions of the solid feed and the memory
// cursors are left alone; SetSolidSource and the memory setters give the last two new values.
void CoderIO::Reset() {
  SolidSource = nullptr;
  FromMemory = false;
  ToMemory = false;
  TestMode = false;
  SkipUnpackedCrc = false;
  SplitVolumes = false;
  ContinueVolumes = false;
  VolumeOpenFailed = false;
  ShowPercent = true;
  PackedLeft = 0;
  SourceProgress = 0;
  SourceTotal = 0;
  PackedWritten = 0;
  PackedRead = 0;
  UnpackedWritten = 0;
  ProgressBase = 0;
  ProgressTotal = 0;
  Source = nullptr;
  Target = nullptr;
  Owner = nullptr;
  SplitHead = nullptr;
  SplitHeadPos = nullptr;
  FindText = nullptr;
  LastChunkSize = 0;
  PackMethod = 0;
  UnpackMethod = 0;
  Command = 0;
  SourceCrc = 0xFFFFFFFFu;
  UnpackedCrc = 0xFFFFFFFFu;
  PackedCrc = 0xFFFFFFFFu;
  LastPercent = -1;
  PrefetchedByte = -1;
}

// A null argument keeps the file already attached. The percentage is forgotten so that the next
// one prints even if equal, and a byte prefetched from the earlier source must not lead the new
// data.
void CoderIO::AttachFiles(File* source, File* target) {
  if (source != nullptr) Source = source;
  if (target != nullptr) Target = target;
  LastPercent = -1;
  PrefetchedByte = -1;
}

void CoderIO::SetMemorySource(const uint8_t* data, uint32_t size) {
  FromMemory = true;
  MemoryNext = data;
  MemoryLeft = size;
}

void CoderIO::SetMemoryTarget(uint8_t* data, uint32_t room) {
  ToMemory = true;
  MemoryOut = data;
  MemoryRoom = room;
}

void CoderIO::SetSolidSource(Decompressor* decoder) {
  // ReadSource skips the unpacked CRC while a decoder feeds it; a later pass
  // without one must compute it again.
  if (decoder == nullptr) SkipUnpackedCrc = false;
  SolidSource = decoder;
  SolidTaken = 0;
  SolidFilled = 0;
}

void CoderIO::LastUnpackedChunk(uint8_t** data, uint32_t* size) const {
  *data = LastChunk;
  *size = LastChunkSize;
}

// Without a password the method becomes 0, which makes WritePacked and ReadPacked pass data
// through unchanged, whatever method was asked for.
bool CoderIO::SetupCipher(int32_t method, const char* password, const uint8_t* salt,
                          bool encrypt) {
  bool hasPassword = password != nullptr && password[0] != 0;
  if (encrypt) {
    PackMethod = hasPassword ? method : 0;
    PackCipher.SetPassword(password, salt, true, false);
  } else {
    UnpackMethod = hasPassword ? method : 0;
    UnpackCipher.SetPassword(password, salt, false, method <= 28);
  }
  return true;
}

void CoderIO::SetOldDecryption15() {
  UnpackMethod = 15;
  UnpackCipher.LoadFixedKeys15();
}

void CoderIO::SetOldDecryption13() {
  UnpackMethod = 13;
  UnpackCipher.LoadFixedKeys13();
}

// Reads one byte ahead, so a source that cannot be read shows up before ReadSource is called. An
// empty file still returns true and stores no byte; ReadSource hands a stored byte out first.
bool CoderIO::PrefetchByte() {
  uint8_t byte = 0;
  int32_t n = Source->ReadOnce(&byte, 1);
  if (n < 0) return false;
  if (n == 1) PrefetchedByte = byte;
  return true;
}

int32_t CoderIO::TakeDecoded(uint8_t* out, int32_t n) {
  int32_t available = SolidFilled - SolidTaken;
  int32_t count = n < available ? n : available;
  if (count > 0) {
    std::memcpy(out, SolidBuffer.Items + SolidTaken, size_t(count));
    SolidTaken += count;
  }
  // A drained queue starts again at the front, so WriteUnpacked appends from 0 and the buffer need
  // not keep growing.
  if (SolidTaken >= SolidFilled) {
    SolidTaken = 0;
    SolidFilled = 0;
  }
  return count < 0 ? 0 : count;
}

int32_t CoderIO::ReadSource(uint8_t* out, int32_t n) {
  int32_t result = 0;
  if (n > 0) {
    if (SolidSource != nullptr) {
      // Each round takes what is queued and runs the decoder only when nothing was. A run that
      // queues nothing ends the loop with 0, the same result as the end of data.
      for (;;) {
        result = TakeDecoded(out, n);
        if (result != 0 || SolidSource->Finished) break;
        SkipUnpackedCrc = true;
        const ChannelArchive* archive = dynamic_cast<const ChannelArchive*>(Source);
        SolidSource->Run(archive != nullptr ? archive->EntryNeededVersion() : 29,
                         SolidSourceContinues);
        if (SolidTaken == SolidFilled) {
          result = 0;
          break;
        }
      }
    } else if (FromMemory) {
      uint32_t count = uint32_t(n) < MemoryLeft ? uint32_t(n) : MemoryLeft;
      if (count > 0) std::memcpy(out, MemoryNext, count);
      MemoryNext += count;
      MemoryLeft -= count;
      result = int32_t(count);
    } else {
      int32_t k = 0;
      if (PrefetchedByte != -1) {
        out[0] = uint8_t(PrefetchedByte);
        PrefetchedByte = -1;
        k = 1;
      }
      int32_t read = 0;
      if (n > k) read = Source->Read(out + k, n - k);
      if (read < 0) {
        IdleHook();
        return -1;
      }
      result = read + k;
    }
  }
  SourceTotal += result;
  SourceProgress += result;
  SourceCrc = Crc32Update(SourceCrc, out, size_t(result));
  if (Owner != nullptr && Owner->NoteSourceData(SourceCrc, result)) PrintPackPercent(SourceProgress);
  IdleHook();
  return result;
}

void CoderIO::WritePacked(uint8_t* data, int32_t n) {
  if (PackMethod == 29) {
    // The padding is zeros, never stale bytes of the caller's buffer.
    int32_t padded = RoundUpToBlock(n);
    if (padded > n) std::memset(data + n, 0, size_t(padded - n));
    n = padded;
    // PackedWritten, PackedCrc and the volume room below all count the padded, encrypted bytes.
    // Since encryption comes before splitting, a cipher block may straddle two volumes.
    PackCipher.EncryptBuffer(data, n);
  }
  // Volumes are only split in a channel writing into an archive.
  ChannelArchive* target = dynamic_cast<ChannelArchive*>(Target);
  bool split = SplitVolumes && target != nullptr;
  bool accountVolumes = split && (Owner != nullptr || SplitHead != nullptr);
  while (n > 0) {
    int32_t len = n;
    bool overflow = false;
    // Without a header to continue there is no volume to switch to: such a
    // channel writes on rather than looping on a full volume.
    if (accountVolumes && target->VolumeRoom() < n) {
      // With room for 100 of 160 bytes, 100 go out here, the volume changes, and the next round
      // writes the other 60.
      len = int32_t(target->VolumeRoom() < 0 ? 0 : target->VolumeRoom());
      overflow = true;
    }
    Target->Write(data, len);
    if (SplitVolumes) PackedCrc = Crc32Update(PackedCrc, data, size_t(len));
    PackedWritten += len;
    if (accountVolumes) {
      if (overflow) {
        if (SplitHead != nullptr && SplitHeadPos != nullptr) {
          target->WriteNextVolume(SplitHead, SplitHeadPos, this);
        } else {
          int64_t position = Owner->ReservedPosition();
          target->WriteNextVolume(Owner->CurrentHead(), &position, this);
          Owner->SetReservedPosition(position);
        }
        // A volume that cannot take one byte of data would make every
        // later switch start yet another volume.
        if (target->VolumeRoom() <= 0) {
          PrintAndLogError(Target->Name(), MessageText("\nERROR: Volume size is too small for %s"),
                           GuardedName(Target->Name()));
          ErrState.Raise(kExitFatal);
        }
      } else {
        target->TakeVolumeRoom(len);
      }
    }
    data += len;
    n -= len;
  }
  IdleHook();
}

// Returns the bytes delivered, which may be fewer than asked, 0 at the end of the entry, or -1 on
// failure. Decryption works in place after all parts are gathered, so a cipher block split between
// volumes is whole again by then.
int32_t CoderIO::ReadPacked(uint8_t* buffer, int32_t n) {
  int32_t requested = n;
  int32_t total = 0;
  int32_t last = 0;
  uint8_t* p = buffer;
  // Unit readers may feed the channel from a plain file: no headers, no volumes.
  ChannelArchive* source = dynamic_cast<ChannelArchive*>(Source);
  while (n > 0) {
    int32_t len = n;
    if (PackedLeft < n) len = int32_t(PackedLeft < 0 ? 0 : PackedLeft);
    if (Source == nullptr || !Source->IsOpen()) {
      IdleHook();
      return -1;
    }
    last = len > 0 ? Source->Read(p, len) : 0;
    if (last < 0) break;
    if (source != nullptr && source->DataContinuesInNext(SplitHead))
      PackedCrc = Crc32Update(PackedCrc, p, size_t(last));
    PackedRead += last;
    p += last;
    total += last;
    n -= last;
    PackedLeft -= last;
    // Only a used-up part of a split entry goes on to the next volume; a short read leaves
    // PackedLeft above 0 and ends here. A request that starts with PackedLeft at 0 reads nothing
    // first and switches at once.
    if (PackedLeft != 0 || !ContinueVolumes || source == nullptr) break;
    if (!source->ReadNextVolume(this, true, Command)) {
      // The entry lacks the rest of its data and fails its CRC; what this
      // request already holds still goes out, for -kb to keep.
      VolumeOpenFailed = true;
      ContinueVolumes = false;
      if (total == 0) {
        IdleHook();
        return -1;
      }
      break;
    }
  }
  if (Source != nullptr)
    PrintUnpackPercent((source != nullptr ? source->BlockOffset() : 0) + PackedRead);
  if (last < 0) {
    IdleHook();
    return -1;
  }
  // A partial last cipher block is decrypted whole only when the caller's
  // request leaves room for it; encrypted data is whole blocks, so a partial
  // one is damage that the CRC reports.
  int32_t room = RoundUpToBlock(total) <= requested ? RoundUpToBlock(total) : requested & ~(kCipherBlock - 1);
  // Stream methods, below 20, take exactly the bytes read; the block methods stop at room. For 20
  // bytes read, a request of 32 gives a room of 32, a request of 20 only 16.
  if (UnpackMethod == 0) {
  } else if (UnpackMethod < 20) {
    UnpackCipher.StreamCrypt(buffer, total, UnpackMethod == 15 ? 2 : 0);
  } else if (UnpackMethod == 20 || UnpackMethod == 26) {
    for (int32_t offset = 0; offset + kCipherBlock <= room; offset += kCipherBlock)
      UnpackCipher.Cipher20DecryptBlock(buffer + offset);
  } else {
    UnpackCipher.DecryptBuffer(buffer, room);
  }
  IdleHook();
  return total;
}

void CoderIO::WriteUnpacked(const uint8_t* data, int32_t n) {
  if (n < 0) n = 0;
  UnpackedWritten += n;
  // Points into the caller's data without copying, so LastUnpackedChunk is good only as long as
  // that buffer keeps its content.
  LastChunk = const_cast<uint8_t*>(data);
  LastChunkSize = uint32_t(n);
  if (SolidSource != nullptr) {
    SolidBuffer.SetSize(SolidFilled + n);
    if (n > 0) std::memcpy(SolidBuffer.Items + SolidFilled, data, size_t(n));
    SolidFilled += n;
    // Signals the decoder that output is waiting, for ReadSource to take once Run returns.
    SolidSource->Suspended = true;
  }
  if (ToMemory) {
    // A block larger than the remaining room is dropped whole, yet UnpackedWritten and the
    // checksum still count it.
    if (MemoryRoom >= uint32_t(n)) {
      if (n > 0) std::memcpy(MemoryOut, data, size_t(n));
      MemoryOut += n;
      MemoryRoom -= uint32_t(n);
    }
  } else if (!TestMode && Target != nullptr) {
    Target->Write(data, n);
  }
  if (!SkipUnpackedCrc) {
    const ChannelArchive* source = dynamic_cast<const ChannelArchive*>(Source);
    if (source != nullptr && source->HasOldFormat())
      UnpackedCrc = OldChecksum16(uint16_t(UnpackedCrc), data, size_t(n));
    else
      UnpackedCrc = Crc32Update(UnpackedCrc, data, size_t(n));
  }
  if (FindText != nullptr && FindFeed != nullptr) FindFeed(data, uint32_t(n), FindText, nullptr, nullptr);
  IdleHook();
}

void CoderIO::PrintPercent(int32_t percent, bool noPercentage) {
  if (noPercentage || percent == LastPercent) return;
  // The backspaces step over the four characters printed last time, three digits and the percent
  // sign.
  ConsolePrint("\b\b\b\b%3d%%", percent);
  LastPercent = percent;
}

void CoderIO::PrintPackPercent(int64_t position) {
  const ChannelArchive* target = dynamic_cast<const ChannelArchive*>(Target);
  if (!ShowPercent || target == nullptr) return;
  PrintPercent(PercentOf(position, target->PackProgressSize()), target->PercentageOff());
}

void CoderIO::PrintUnpackPercent(int64_t position) {
  // While a decoder feeds a re-pack, only the packing side shows progress.
  if (!ShowPercent || Source == nullptr || SolidSource != nullptr) return;
  const ChannelArchive* source = dynamic_cast<const ChannelArchive*>(Source);
  if (source != nullptr && source->IsVolumePart()) return;
  int64_t total = ProgressTotal != 0 ? ProgressTotal : ArchiveLength;
  PrintPercent(PercentOf(position + ProgressBase, total),
               source != nullptr && source->PercentageOff());
}
