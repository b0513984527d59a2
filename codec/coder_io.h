// CoderIO: the one road file data takes between files, memory, archives and
// the coders. Packing reads sources (ReadSource) and writes packed bytes into
// the target archive (WritePacked); unpacking reads an entry's packed bytes
// across volumes (ReadPacked) and hands unpacked bytes to the output, memory
// or the solid feed (WriteUnpacked). Along the way it keeps the checksums,
// the byte counts that headers need and the progress percentage.
#ifndef KEZ_CODEC_CODER_IO_H
#define KEZ_CODEC_CODER_IO_H

#include <cstdint>

#include "base/grow_buffer.h"
#include "crypto/archive_cipher.h"

class File;
class Decompressor;
struct EntryHead;

// What the pack channel needs from the queue of files whose headers wait for
// their packed size. The update subsystem implements it; codec stays below.
class PackChannelOwner {
 public:
  // The slot of the file being read, if any: its data CRC register becomes
  // `crcRegister` (running, not inverted) and its unpacked byte count grows
  // by `addedBytes`. False when there is no slot.
  virtual bool NoteSourceData(uint32_t crcRegister, int64_t addedBytes) = 0;
  // Header record of the slot whose packed data is being written.
  virtual EntryHead* CurrentHead() = 0;
  // Where that header lies in the archive; the volume switch moves it.
  virtual int64_t ReservedPosition() = 0;
  virtual void SetReservedPosition(int64_t position) = 0;

 protected:
  ~PackChannelOwner() = default;
};

// The find-string search (command i): called with no data and the names to
// start a file, then with every unpacked block and the channel's FindText.
using FindFeedHook = void (*)(const uint8_t* data, uint32_t length, const char* parameter,
                              const char* archiveName, const char* fileName);

class CoderIO {
 public:
  CoderIO();
  ~CoderIO();
  CoderIO(const CoderIO&) = delete;
  CoderIO& operator=(const CoderIO&) = delete;

  void Reset();
  void AttachFiles(File* source, File* target);
  void SetMemorySource(const uint8_t* data, uint32_t size);
  void SetMemoryTarget(uint8_t* data, uint32_t room);
  void SetSolidSource(Decompressor* decoder);
  void LastUnpackedChunk(uint8_t** data, uint32_t* size) const;
  bool SetupCipher(int32_t method, const char* password, const uint8_t* salt, bool encrypt);
  void SetOldDecryption15();
  void SetOldDecryption13();
  bool PrefetchByte();
  int32_t TakeDecoded(uint8_t* out, int32_t n);

  int32_t ReadSource(uint8_t* out, int32_t n);
  // With encryption on, the buffer must have room up to the next multiple of 16.
  void WritePacked(uint8_t* data, int32_t n);
  // `buffer` must have room for n rounded up to a multiple of 16.
  int32_t ReadPacked(uint8_t* buffer, int32_t n);
  void WriteUnpacked(const uint8_t* data, int32_t n);

  void PrintPackPercent(int64_t position);
  void PrintUnpackPercent(int64_t position);

  // Set once by the find-string search; called for every unpacked block
  // while FindText is set.
  static FindFeedHook FindFeed;

  Decompressor* SolidSource = nullptr;
  GrowBuffer<uint8_t> SolidBuffer;
  int32_t SolidTaken = 0;
  int32_t SolidFilled = 0;
  bool FromMemory = false;
  uint32_t MemoryLeft = 0;
  const uint8_t* MemoryNext = nullptr;
  bool ToMemory = false;
  uint32_t MemoryRoom = 0;
  uint8_t* MemoryOut = nullptr;
  uint32_t LastChunkSize = 0;
  uint8_t* LastChunk = nullptr;
  int64_t PackedLeft = 0;
  bool ShowPercent = true;
  bool TestMode = false;
  bool SkipUnpackedCrc = false;
  File* Source = nullptr;
  File* Target = nullptr;
  PackChannelOwner* Owner = nullptr;
  EntryHead* SplitHead = nullptr;
  int64_t* SplitHeadPos = nullptr;
  ArchiveCipher PackCipher;
  ArchiveCipher UnpackCipher;
  int32_t PrefetchedByte = -1;
  const char* FindText = nullptr;
  int32_t LastPercent = -1;
  char Command = 0;
  bool SplitVolumes = false;
  bool ContinueVolumes = false;
  // The next volume of a split entry could not be opened, or did not hold
  // the entry's continuation: its data is incomplete.
  bool VolumeOpenFailed = false;
  int64_t SourceProgress = 0;
  int64_t ArchiveLength = 0;
  int64_t SourceTotal = 0;
  int64_t PackedWritten = 0;
  int64_t PackedRead = 0;
  // Bytes handed to WriteUnpacked: the reader compares them with the size
  // the header states.
  int64_t UnpackedWritten = 0;
  int64_t ProgressBase = 0;
  int64_t ProgressTotal = 0;
  uint32_t SourceCrc = 0xFFFFFFFFu;
  uint32_t UnpackedCrc = 0xFFFFFFFFu;
  uint32_t PackedCrc = 0xFFFFFFFFu;
  int32_t PackMethod = 0;
  int32_t UnpackMethod = 0;

  // The solid re-pack's continuation flag, handed to the decoder that feeds
  // ReadSource.
  bool SolidSourceContinues = false;

 private:
  void PrintPercent(int32_t percent, bool noPercentage);
};

#endif
