// Archive entries chosen by the file masks of the command.
#pragma once

#include <cstdint>

#include "base/wildcard.h"

class CommandOptions;
struct EntryHead;

// Whether some typed name names a file or folder exactly: a mask without
// wildcards, one whose wildcards lie in its name part only (its folder), or
// the -ap folder.
bool HasMaskNamingExactly(CommandOptions* options);
// Before the entries of another archive are selected.
void ForgetArchivedNames(CommandOptions* options);
// Notes each mask that names the entry exactly (case included, '/' read as
// '\'), or a folder holding it: a mask without wildcards, or the folder of
// one whose wildcards lie in its name part only; and whether an entry lies
// in the -ap folder as typed.
void NoteArchivedName(CommandOptions* options, const EntryHead& entry);

// 1-based number of the first file mask matching the entry, or 0. A mask
// noted as naming an archived entry exactly matches only what it names so;
// one whose folder holds an archived entry exactly, only inside it.
int32_t MatchFileArgs(CommandOptions* options, const EntryHead& entry, bool* exactMatch, PathMode mode);
