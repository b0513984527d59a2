// Volumes: starting the next volume while writing, opening the next one
// while reading, the first volume's numbered name and the space a volume
// may take.
#pragma once

#include <cstdint>
#include <string>

class Archive;
class CoderIO;
struct EntryHead;

// Finishes the current volume and starts the next. With a header record,
// its position and the channel, the record is the entry being split: its
// header is completed in the old volume and continued in the new one, and
// the position moves to the continuing header.
void StartNextVolume(Archive* archive, EntryHead* head, int64_t* headPosition, CoderIO* channel);

// Opens the next volume and positions it at the continuing entry's packed
// data; false when it cannot be found (the current volume is open again),
// or when, without a channel, it does not continue the entry the current
// volume ends with (the archive is then closed).
bool OpenNextVolume(Archive* archive, CoderIO* channel, bool showName, char command);

// The numbered name of the first volume (output holds 1024 bytes); false
// when it does not fit (wanted, when given, receives it whole).
bool MakeFirstPartName(const char* name, char* output, int64_t volumeSize, int64_t expectedTotal,
                       std::string* wanted = nullptr);

// Sets the archive's VolumeSpaceLeft for a new volume of the given size.
void SetVolumeLimit(Archive* archive, int64_t volumeSize);

// "Insert disk with %s": true to try again, false to give up.
bool AskInsertDisk(const char* volumeName);
