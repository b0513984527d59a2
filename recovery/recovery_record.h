// The recovery record: an "RR" data header at the end of an archive holding
// a 16-bit checksum of every 512-byte sector before it and N parity
// sectors (sector k XORed into parity sector k mod N).
#pragma once

#include <cstdint>

#include "base/grow_buffer.h"

class Archive;
class File;

constexpr int32_t kSectorSize = 512;
constexpr uint32_t kMaxParitySectors = 0x80000;

struct RecoveryRecordInfo {
  uint8_t Tag[8];  // "Protect+"
  uint32_t ParitySectors;
  uint64_t ProtectedSectors;
};

uint32_t RecoverySectorsFor(int32_t value, int64_t size);
// Appends the record (nothing for a value of 0); the file ends positioned at its end.
void AddRecoveryRecord(Archive& archive, int32_t value);
// 2: record found, everything mended; 1: found, some sectors lost; 0: none.
int32_t RecoverWithRecoveryRecord(Archive& archive, File& output);
// True when the archive has a recovery record and every sector before it
// has the checksum the record keeps; the file position is kept.
bool RecordMatchesArchive(Archive& archive);
void FindShiftedRegions(Archive& archive, GrowBuffer<int64_t>& positions, GrowBuffer<int32_t>& displacements,
                        int64_t checksumTable, int64_t available);
int32_t ReadSectorBounded(File& file, uint8_t* buffer, int32_t length, int64_t* available, bool countDown);

// Installs the recovery writers into the archive format's trailer hooks.
void InstallRecoveryWriters();
