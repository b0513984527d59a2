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
  // Checks a rebuilt volume as a stored one is checked and cuts the zeros
  // that pad it after its blocks; false when it does not pass.
  bool CheckRebuiltVolume(CommandOptions* options, File* rebuilt, bool setCarriesCrc, bool lastVolume);
  // One pass of the code: the volumes marked in `rebuild` are made anew in
  // temporary files (in their slots) from the others and checked; false,
  // with those files gone and `failed` the first that did not pass, when one
  // does not pass.
  bool RebuildVolumes(CommandOptions* options, int32_t n, int32_t m, int64_t total, const bool* rebuild,
                      bool setCarriesCrc, const char* names, bool newStyle, int32_t* failed);
  // Whether the parity of the recovery volumes found agrees with the n
  // volumes as they stand, over the `total` bytes a recovery volume holds.
  bool ParityAgrees(int32_t n, int32_t m, int64_t total);
  // Renames the rebuilt volumes (in their slots) to the names, the damaged
  // ones stepping aside first; false, with every name as it was, on failure.
  bool PlaceRebuiltVolumes(int32_t n, const char* names, const bool* rebuild, const bool* damaged);
  uint8_t* Chunk(int32_t i) { return &Chunks[i * kRecoveryChunk]; }
  // Reads up to `want` next bytes of each of the first `count` slots into
  // its chunk and pads the chunk with zeros; an empty slot, or one marked
  // in `skip`, gives only zeros. The most bytes a slot gave.
  int32_t ReadChunks(int32_t count, int32_t want, const bool* skip);
  // Takes the change lock of a damaged volume that is to be replaced, held
  // until the set is done with; false (exit code 6) when another run is
  // changing that volume.
  bool HoldVolume(int32_t k, CommandOptions* options, const char* name);

  File* Slots[kRecoverySlots] = {};
  File* Held[kRecoverySlots] = {};
  GrowBuffer<uint8_t> Chunks;
};

// The quiet rebuild for extraction and the volume switch; installed into
// the format layer's hook.
bool RebuildMissingVolumeQuietly(const char* volumeName);
void InstallRecoveryVolumeHook(CommandOptions* options);
