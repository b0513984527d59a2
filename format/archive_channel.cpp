// The archive's side of the data channel: what the channel reads of it and
// the volume switches it asks for.
#include "base/options.h"
#include "format/archive.h"
#include "format/block_format.h"
#include "format/volumes.h"

int32_t Archive::EntryNeededVersion() const { return FileHead.NeededVersion; }

// A null head stands for FileHead, the file header held by this archive, so a caller passes a head
// only to ask about another one.
bool Archive::DataContinuesInNext(const EntryHead* head) const {
  if (head == nullptr) head = &FileHead;
  return (head->Flags & EntryFlag::ContinuesInNext) != 0;
}

bool Archive::HasOldFormat() const { return IsOldFormat; }

bool Archive::IsVolumePart() const { return IsVolume; }

bool Archive::PercentageOff() const { return Options()->NoPercentage; }

int64_t Archive::PackProgressSize() const { return PackProgressTotal; }

int64_t Archive::BlockOffset() const { return CurrentBlockOffset; }

int64_t Archive::VolumeRoom() const { return VolumeSpaceLeft; }

// The room is lowered without a check, so taking more than is left makes it negative.
void Archive::TakeVolumeRoom(int64_t bytes) { VolumeSpaceLeft -= bytes; }

void Archive::WriteNextVolume(EntryHead* head, int64_t* headPosition, CoderIO* channel) {
  StartNextVolume(this, head, headPosition, channel);
}

// The answer is that of OpenNextVolume, passed on unchanged, so the caller has to stop reading
// when it is false.
bool Archive::ReadNextVolume(CoderIO* channel, bool showName, char command) {
  return OpenNextVolume(this, channel, showName, command);
}
