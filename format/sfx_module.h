// Self-extracting modules: whether the archive stays findable behind one.
#pragma once

// Ends the run (exit code 7) with a message when the archive written behind
// the module could not be found again: the module holds a marker the search
// would stop at first, or the marker behind it would lie outside the search.
// A module that cannot be opened ends the run with exit code 6.
void RequireUsableSfxModule(const char* path);

// The module a command names, in `path` (kNameBufferSize bytes): a bare name
// that is not in the current folder is taken from the program's folder
// where it is there. Then checked as RequireUsableSfxModule does.
void FindUsableSfxModule(const char* name, char* path);

// The name an archive takes in or out of self-extracting form: `name` with
// its extension replaced (by "exe" or "kez"), into `out` (kNameBufferSize
// bytes; it may be `name`). When that passes the longest name it says "Path
// too long" for the whole name and gives false: cut, it would name another
// file, which the conversion would write over.
bool SfxArchiveName(const char* name, const char* extension, char* out);
