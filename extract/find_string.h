// The find-string search of command i: every block of unpacked data is
// scanned for a text or byte string, and each file that holds it is
// reported once, with a line of context.
#pragma once

#include <cstdint>

void SearchUnpackedData(const uint8_t* data, uint32_t length, const char* parameter, const char* archiveName,
                        const char* fileName);
bool ScanForPattern(const uint8_t* pattern, int32_t patternLength, const uint8_t* buffer, int32_t valid,
                    int32_t positions, int mode, const char* archiveName, const char* fileName, int32_t* hitEnd,
                    int32_t* hitsLeft, bool repeat);
void PrintSearchHit(const char* archiveName, const char* fileName, const uint8_t* buffer, int32_t position,
                    int32_t valid);
// Connects the search to the data channel.
void InstallFindStringSearch();
