// Archive entries chosen by the file masks of the command.
#pragma once

#include <cstdint>

#include "base/wildcard.h"

class CommandOptions;
struct EntryHead;

// Whether some mask has no wildcards: only such a mask names entries exactly.
bool HasMaskWithoutWildcards(CommandOptions* options);
// Before the entries of another archive are selected.
void ForgetArchivedNames(CommandOptions* options);
// Notes each mask without wildcards that names the entry exactly (case
// included, '/' read as '\'), or a folder holding it.
void NoteArchivedName(CommandOptions* options, const EntryHead& entry);

// 1-based number of the first file mask matching the entry, or 0. A mask
// noted as naming an archived entry exactly matches only what it names so.
int32_t MatchFileArgs(CommandOptions* options, const EntryHead& entry, bool* exactMatch, PathMode mode);
