// Archive entries chosen by the file masks of the command.
#pragma once

#include <cstdint>

#include "base/wildcard.h"

class CommandOptions;
struct EntryHead;

// 1-based number of the first file mask matching the entry, or 0.
int32_t MatchFileArgs(CommandOptions* options, const EntryHead& entry, bool* exactMatch, PathMode mode);
