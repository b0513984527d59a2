// The repair command r: mend an archive from its recovery record into
// "_recover.kez", or rebuild it by scanning for sound file headers into
// "_reconst.kez". The damaged archive itself is never changed.
#pragma once

#include <cstdint>

#include "base/text.h"

class Archive;
class CommandOptions;

void RepairCommand(CommandOptions* options);
bool RepairOneArchive(CommandOptions* options, const char* name, const WideChar* nameW);
bool CheckFoundFileHeader(CommandOptions* options, Archive& output, bool* addAll);
// As above, for a header whose salt and extended-time field take tailBytes.
bool CheckFoundFileHeader(CommandOptions* options, Archive& output, bool* addAll, int32_t tailBytes);
