// Files whose headers wait for their packed size. The header stands before
// the packed data but its sizes and CRC are known only after it; the queue
// reserves header space where the coder starts a file and writes the header
// there when the coder reaches the file's end.
#pragma once

#include <cstdint>

#include "base/path.h"
#include "base/text.h"
#include "codec/coder_io.h"
#include "codec/huff_coder.h"
#include "format/block_format.h"

class Archive;
class ArchiveUpdater;
class File;

struct PendingFileSlot {
  char Name[kNameBufferSize];
  WideChar WideName[kNameBufferSize];
  EntryHead Head;
  uint32_t DataCrcRegister;
  uint64_t UnpackedBytes;
  bool SaveEa;
  bool Complete;
};

constexpr int32_t kPendingSlots = 16;

class PendingFileQueue : public HuffCoderOwner, public PackChannelOwner {
 public:
  PendingFileQueue();
  virtual ~PendingFileQueue();
  PendingFileQueue(const PendingFileQueue&) = delete;
  PendingFileQueue& operator=(const PendingFileQueue&) = delete;

  void Init(ArchiveUpdater* owner, Archive* destination);
  // Queues a file with a copy of the destination's current file-header record.
  void Add(File* source, HuffCoder* coder, const char* name, const WideChar* wideName, bool saveEa, bool complete);
  void BeginFile(bool alreadyFlushing) override;
  void EndFile(bool alreadyFlushing) override;
  void Flush() override;
  void Compact() override;
  void Reset() { Used = Current = 0; }
  PendingFileSlot* LastSlot();
  PendingFileSlot* CurrentSlot() { return Current < Used ? &Slots[Current] : nullptr; }

  // The pack channel's view of the queue.
  bool NoteSourceData(uint32_t crcRegister, int64_t addedBytes) override;
  EntryHead* CurrentHead() override;
  int64_t ReservedPosition() override { return ReservedPos; }
  void SetReservedPosition(int64_t position) override { ReservedPos = position; }

  PendingFileSlot* Slots;
  int32_t Used = 0;
  int32_t Current = 0;
  int64_t ReservedPos = 0;
  Archive* Destination = nullptr;
  File* SourceFile = nullptr;
  // Where SourceFile's data begins; -1 when it cannot be read again.
  int64_t SourceStart = 0;
  ArchiveUpdater* Owner = nullptr;
  void RestoreIfGrown(PendingFileSlot& slot);

  // Set while data comes from standard input (no extended attributes saved).
  bool FromStdin = false;
};
