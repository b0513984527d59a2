// The repair command r: mend an archive from its recovery record into
// "_recover.kez", or rebuild it by scanning for sound file headers into
// "_reconst.kez". The damaged archive itself is never changed.
#pragma once

#include "base/text.h"

class Archive;
class CommandLine;

void RepairCommand(CommandLine* options);
bool RepairOneArchive(CommandLine* options, const char* name, const WideChar* nameW);
bool CheckFoundFileHeader(CommandLine* options, Archive& output, bool* addAll);
