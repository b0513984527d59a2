// Self-extracting modules: whether the archive stays findable behind one.
#pragma once

// Ends the run (exit code 7) with a message when the archive written behind
// the module could not be found again: the module holds a marker the search
// would stop at first, or the marker behind it would lie outside the search.
// A module that cannot be opened ends the run with exit code 6.
void RequireUsableSfxModule(const char* path);
