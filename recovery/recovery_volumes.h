// Recovery volumes: ".rev" files with Reed-Solomon parity over the volumes
// of a set, byte column by byte column, from which any M missing or
// damaged files of the N + M can be rebuilt.
#pragma once

#include <cstdint>

#include "base/grow_buffer.h"
#include "base/text.h"

class CommandOptions;
class File;

constexpr int32_t kRecoverySlots = 256;
constexpr int32_t kRecoveryChunk = 2048;
constexpr int32_t kMaxDataVolumes = 254;

class RecoveryVolumeSet {
 public:
  RecoveryVolumeSet();
  ~RecoveryVolumeSet();
  RecoveryVolumeSet(const RecoveryVolumeSet&) = delete;
  RecoveryVolumeSet& operator=(const RecoveryVolumeSet&) = delete;

  void Create(CommandOptions* options, const char* archiveName, const WideChar* archiveNameW);
  bool Reconstruct(CommandOptions* options, const char* archiveName, const WideChar* archiveNameW, bool quiet);

 private:
  void ClearSlot(int32_t i);
  uint8_t* Chunk(int32_t i) { return &Chunks[i * kRecoveryChunk]; }

  File* Slots[kRecoverySlots] = {};
  GrowBuffer<uint8_t> Chunks;
};

// The quiet rebuild for extraction and the volume switch; installed into
// the format layer's hook.
bool RebuildMissingVolumeQuietly(const char* volumeName);
void InstallRecoveryVolumeHook(CommandOptions* options);
