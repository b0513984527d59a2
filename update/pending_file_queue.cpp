/*
 * Files are read ahead of being coded: source data is counted in the newest slot, while the coder
 * starts and ends files at the oldest one, Current. For each file BeginFile must come first, as it
 * fixes the reserved position and resets the pack channel, and EndFile then goes back to write the
 * header from the slot and the channel's totals. Slots leave in the order they were added, and
 * finished ones are squeezed out after each flush.
 */
#include "update/pending_file_queue.h"

#include <new>

#include "base/options.h"
#include "format/archive.h"
#include "format/ext_attrs.h"
#include "format/volumes.h"
#include "update/archive_updater.h"

namespace {

constexpr int32_t kEncryptedHeadAlign = 16;
constexpr int32_t kVolumeHeadroom = 5;

void CopySlot(PendingFileSlot& to, const PendingFileSlot& from) {
  CopyText(to.Name, from.Name, kNameBufferSize);
  CopyWide(to.WideName, from.WideName, kNameBufferSize);
  to.Head = from.Head;
  to.DataCrcRegister = from.DataCrcRegister;
  to.UnpackedBytes = from.UnpackedBytes;
  to.SaveEa = from.SaveEa;
  to.Complete = from.Complete;
}

}  // namespace

PendingFileQueue::PendingFileQueue() : Slots(new PendingFileSlot[kPendingSlots]) { Init(nullptr, nullptr); }

PendingFileQueue::~PendingFileQueue() { delete[] Slots; }

void PendingFileQueue::Init(ArchiveUpdater* owner, Archive* destination) {
  Used = Current = 0;
  SourceFile = nullptr;
  Owner = owner;
  Destination = destination;
}

void PendingFileQueue::Add(File* source, HuffCoder* coder, const char* name, const WideChar* wideName, bool saveEa,
                           bool complete) {
  SourceFile = source;
  // Standard input may start anywhere, or not be seekable at all (-1).
  SourceStart = source == nullptr ? 0 : source->HandleType() == kStdInput ? source->Tell() : 0;
  PendingFileSlot& slot = Slots[Used];
  CopyText(slot.Name, EmptyIfNull(name), kNameBufferSize);
  CopyWide(slot.WideName, wideName != nullptr ? wideName : u"", kNameBufferSize);
  slot.Head = Destination->FileHead;
  slot.DataCrcRegister = 0xFFFFFFFFu;
  slot.UnpackedBytes = 0;
  slot.SaveEa = saveEa;
  slot.Complete = complete;
  if (++Used >= kPendingSlots) {
    // No more room: code the held tokens so the queued files reach their ends.
    if (coder != nullptr) coder->EncodeBlock();
    Flush();
  }
}

PendingFileSlot* PendingFileQueue::LastSlot() {
  if (Used <= 0 || Used > kPendingSlots) return nullptr;
  return &Slots[Used - 1];
}

EntryHead* PendingFileQueue::CurrentHead() {
  PendingFileSlot* slot = CurrentSlot();
  return slot != nullptr ? &slot->Head : nullptr;
}

// Reading runs ahead of coding, so the data belongs to the slot added last, not to CurrentSlot.
bool PendingFileQueue::NoteSourceData(uint32_t crcRegister, int64_t addedBytes) {
  PendingFileSlot* slot = LastSlot();
  if (slot == nullptr) return false;
  slot->DataCrcRegister = crcRegister;
  slot->UnpackedBytes += static_cast<uint64_t>(addedBytes);
  return true;
}

void PendingFileQueue::BeginFile(bool alreadyFlushing) {
  if (!alreadyFlushing) Flush();
  PendingFileSlot* slot = CurrentSlot();
  if (slot == nullptr) return;
  int64_t space = slot->Head.HeaderSize;
  // The size is rounded up to whole cipher blocks before the salt is added: a header of 50 bytes
  // takes 64 plus kSaltSize.
  if (Destination->HeadsEncrypted)
    space = (space + kEncryptedHeadAlign - 1) / kEncryptedHeadAlign * kEncryptedHeadAlign + kSaltSize;
  CoderIO* channel = Owner != nullptr ? &Owner->PackChannel : nullptr;
  if (channel != nullptr && channel->SplitVolumes && Destination->VolumeSpaceLeft < space + kVolumeHeadroom)
    StartNextVolume(Destination, nullptr, nullptr, channel);
  // Taken only after a possible volume change, so that header and data lie in the same volume.
  ReservedPos = Destination->Tell();
  Destination->VolumeSpaceLeft -= space;
  if (Destination->VolumeSpaceLeft < 0) Destination->VolumeSpaceLeft = 0;
  // Leaves a gap of the header's size, which EndFile fills.
  Destination->Seek(ReservedPos + space);
  if (channel != nullptr) {
    channel->PackedWritten = 0;
    channel->PackedCrc = 0xFFFFFFFFu;
    channel->SetupCipher(29, Owner->Options->Password, slot->Head.Salt, true);
  }
}

// Data that grew under compression is stored instead: the archive is cut
// back to the end of the reserved header and the source copied unchanged.
// A source that cannot be read again from its start (a pipe or terminal on
// standard input) keeps its packed data, which holds it whole.
void PendingFileQueue::RestoreIfGrown(PendingFileSlot& slot) {
  CoderIO& channel = Owner->PackChannel;
  if (channel.PackedWritten <= static_cast<int64_t>(slot.UnpackedBytes) || SourceFile == nullptr) return;
  if (Destination->IsSolid || Destination->IsVolume || Owner->Options->Password[0] != 0) return;
  // SourceFile is the file of the latest Add, so an earlier slot has no source left to read; the
  // second reading is also counted in the last slot.
  if (SourceFile->IsTerminal() || &slot != LastSlot() || SourceStart < 0) return;
  // The rewind is tried before the archive is cut, since after the cut the packed data is gone.
  if (!SourceFile->SeekNoReport(SourceStart)) return;
  Destination->Seek(ReservedPos + slot.Head.HeaderSize);
  if (!Destination->Shorten()) return;
  // Gives back the room of the packed data, and so must come before PackedWritten is cleared.
  Destination->VolumeSpaceLeft += channel.PackedWritten;
  int64_t size = static_cast<int64_t>(slot.UnpackedBytes);
  slot.UnpackedBytes = 0;
  slot.DataCrcRegister = 0xFFFFFFFFu;
  channel.PackedWritten = 0;
  channel.SourceCrc = 0xFFFFFFFFu;
  channel.PrefetchedByte = -1;
  channel.SetupCipher(29, Owner->Options->Password, slot.Head.Salt, true);
  // Read again: the progress of the update must not count the file twice,
  // nor show the file's share a second time from its start.
  channel.SourceProgress -= size;
  bool showPercent = channel.ShowPercent;
  channel.ShowPercent = false;
  StoreFileData(channel);
  channel.ShowPercent = showPercent;
  slot.Head.SetUnpackedSize(static_cast<int64_t>(slot.UnpackedBytes));
  slot.Head.Method = '0';
}

void PendingFileQueue::EndFile(bool alreadyFlushing) {
  PendingFileSlot* slot = CurrentSlot();
  if (slot == nullptr) return;
  EntryHead& head = slot->Head;
  head.SetUnpackedSize(static_cast<int64_t>(slot->UnpackedBytes));
  // Runs before the header is filled in, because it may change the method, the CRC register and
  // the packed size.
  if (Owner != nullptr) RestoreIfGrown(*slot);
  Destination->Seek(ReservedPos);
  // The register starts with all bits set, so an empty file gets the CRC 0.
  head.DataCrc = ~slot->DataCrcRegister;
  if (Owner != nullptr) head.SetPackedSize(Owner->PackChannel.PackedWritten);
  // A file still marked as continuing has reached its end here: this header describes its last
  // part, which only continues from the volume before.
  if (head.Flags & EntryFlag::ContinuesInNext) {
    head.Flags = static_cast<uint16_t>((head.Flags & ~EntryFlag::ContinuesInNext) | EntryFlag::ContinuedFromPrev);
  }
  Destination->EmitBlock(BlockType::File, &head);
  // Writing the header left the position in front of the packed data; what follows must go behind
  // it.
  Destination->Seek(0, kSeekEnd);
  if (Owner != nullptr && slot->SaveEa) {
    if (SourceFile != nullptr && slot == LastSlot()) {
      SourceFile->Close();
      SourceFile = nullptr;
    }
    if (!FromStdin && !SaveEaIfEnabled(Owner->Options, *Destination, slot->Name)) Owner->KeepSource(slot->Name);
  }
  // Moves on before flushing, or Flush could write this same file again.
  ++Current;
  if (!alreadyFlushing) Flush();
}

// Stops at the first slot that is not complete, even if later ones are, which keeps the files in
// order. Passing true stops BeginFile and EndFile from calling back into Flush.
void PendingFileQueue::Flush() {
  while (Current < Used && Slots[Current].Complete) {
    BeginFile(true);
    EndFile(true);
  }
  Compact();
}

void PendingFileQueue::Compact() {
  int32_t left = Used - Current;
  if (left <= 0) {
    Used = Current = 0;
    return;
  }
  // Copying upwards is safe because each source lies above its target: with Used 5 and Current 3,
  // slots 3 and 4 move to 0 and 1, and Used becomes 2.
  if (Current > 0)
    for (int32_t i = 0; i < left; ++i) CopySlot(Slots[i], Slots[Current + i]);
  Used = left;
  Current = 0;
}
