// The archive at one end of a data channel, as the channel sees it. The
// format layer's archive implements it, so packed data crosses volumes
// without the codec knowing the archive; a source or target without it is a
// plain file (no headers, no volumes).
#pragma once

#include <cstdint>

class CoderIO;
struct EntryHead;

class ChannelArchive {
 public:
  // Version the current file header needs (the decoder feeding a re-pack).
  virtual int32_t EntryNeededVersion() const = 0;
  // Whether the packed data of the header (the current file header when
  // null) goes on in the next volume.
  virtual bool DataContinuesInNext(const EntryHead* head) const = 0;
  // Old-format data is checked with the 16-bit checksum.
  virtual bool HasOldFormat() const = 0;
  // A volume of a set shows no unpack percentage of its own.
  virtual bool IsVolumePart() const = 0;
  virtual bool PercentageOff() const = 0;
  // The sizes of all files the update packs: the whole of the pack percentage.
  virtual int64_t PackProgressSize() const = 0;
  // Where the block being read starts.
  virtual int64_t BlockOffset() const = 0;
  // Bytes the volume being written still takes.
  virtual int64_t VolumeRoom() const = 0;
  virtual void TakeVolumeRoom(int64_t bytes) = 0;
  // Closes the full volume and goes on in the next one; the header of the
  // entry being written (and where it lies) moves along.
  virtual void WriteNextVolume(EntryHead* head, int64_t* headPosition, CoderIO* channel) = 0;
  // Opens the next volume of the entry being read; false when it cannot.
  virtual bool ReadNextVolume(CoderIO* channel, bool showName, char command) = 0;

 protected:
  ~ChannelArchive() = default;
};
