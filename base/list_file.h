// Reading list files: one name per line, 8-bit text or UTF-16 little-endian
// text with a byte-order mark, with optional "//" comments and quotes.
#ifndef KEZ_BASE_LIST_FILE_H
#define KEZ_BASE_LIST_FILE_H

#include <cstdint>

class NameList;

// Appends every item of the file to the list. An empty name reads standard
// input. With reportErrors a file that cannot be opened ends the run with
// exit code 6; otherwise false is returned.
bool ReadListFile(const char* name, NameList* list, bool inProgramDir, bool reportErrors,
                  bool stripQuotes, bool comments);

// Splits the content of a list file (8-bit or UTF-16 with its mark) into
// items and appends them; the text need not end in a zero.
void ParseListText(const uint8_t* data, int32_t size, NameList* list, bool stripQuotes,
                   bool comments);

// True for a byte-order mark 0xFF 0xFE followed by at least one byte below
// 32 (Latin text in UTF-16 has a zero in every second byte).
bool IsUtf16Text(const uint8_t* data, int32_t size);

#endif
