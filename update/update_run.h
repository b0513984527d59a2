// Working state of one update run, shared by the update routine and its
// packing loop.
#pragma once

#include <cstdint>

#include "base/date_time.h"
#include "base/path.h"
#include "crypto/archive_cipher.h"
#include "update/archive_updater.h"

struct ArchiveUpdater::RunState {
  CommandOptions* options;
  AddFileList* list;
  Archive* oldArchive;
  Archive* newArchive;
  Compressor* compressor;
  Decompressor* decoder;
  uint8_t salt[kSaltSize];
  DateTime runTime;
  int32_t changes = 0;
  int32_t openFailures = 0;
  bool hasOld = false;
  bool oldSolidRaw = false;
  bool keptSolidWritten = false;
  char lastVolumeName[kNameBufferSize] = {};
  char lastExtension[kNameBufferSize] = {};
  uint64_t groupBytes = 0;
};
