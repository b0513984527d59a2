/*
 * Searches unpacked data block by block and prints the first hit in each file. A call of
 * SearchUnpackedData with null data opens a file: it stores the names and the search parameter and
 * allows one hit. The calls that follow bring the data in order; ScanForPattern looks through each
 * block and through a join with the tail of earlier data, so that a string cut by a block border
 * is found too. The globals carry that tail and the hits left from call to call.
 */
#include "extract/find_string.h"

#include <cstring>

#include "base/console.h"
#include "base/text.h"
#include "codec/coder_io.h"

namespace {

constexpr int32_t kNameSize = 1024;
// Must hold at least the longest pattern less one byte, or a match begun in an earlier block would
// lose its start.
constexpr int32_t kOverlapSize = 1024;
constexpr int32_t kJoinSize = 3072;
constexpr int32_t kJoinBlock = 2048;
constexpr int32_t kContextBack = 50;
constexpr int32_t kContextMax = 69;

// The search of one file at a time; not re-entrant.
char gArchive[kNameSize];
char gFile[kNameSize];
char gParameter[kNameSize];
uint8_t gOverlap[kOverlapSize];
int32_t gOverlapLength = 0;
int32_t gHitsLeft = 0;

}  // namespace

void PrintSearchHit(const char* archiveName, const char* fileName, const uint8_t* buffer, int32_t position,
                    int32_t valid) {
  char context[kContextMax + 1] = {};
  if (buffer != nullptr) {
    int32_t start = position;
    // Goes back up to 50 bytes, but not past the start of the line: in a long buffer without line
    // breaks, a hit at 200 shows bytes 150 to 218.
    for (int32_t back = 0; back < kContextBack && start > 0; ++back) {
      if (buffer[start - 1] == '\r' || buffer[start - 1] == '\n') break;
      --start;
    }
    int32_t n = valid - start;
    if (n > kContextMax) n = kContextMax;
    if (n < 0) n = 0;
    int32_t out = 0;
    for (int32_t i = 0; i < n; ++i) {
      uint8_t b = buffer[start + i];
      if (b == '\r' || b == '\n') break;
      context[out++] = static_cast<char>(b < 32 ? ' ' : b);
    }
    context[out] = 0;
  }
  const char* shown = context;
  while (*shown == ' ') ++shown;
  ConsolePrint(MessageText("\nFound  %s"), GuardedName(archiveName));
  ConsolePrint(" / %s", GuardedName(fileName));
  if (*shown != 0) ConsolePrint("\n  %s", shown);
}

bool ScanForPattern(const uint8_t* pattern, int32_t patternLength, const uint8_t* buffer, int32_t valid,
                    int32_t positions, int mode, const char* archiveName, const char* fileName, int32_t* hitEnd,
                    int32_t* hitsLeft, bool repeat) {
  for (int round = 0; round < (repeat ? 4 : 1); ++round) {
    for (int32_t j = 0; j < positions; ++j) {
      // A match must begin below positions but may reach up to valid. Once the rest is too short
      // for the pattern, later places are shorter still.
      if (valid - j < patternLength) break;
      bool match = false;
      if (mode == 0) {
        match = buffer[j] == pattern[0] && std::memcmp(buffer + j, pattern, static_cast<size_t>(patternLength)) == 0;
      } else if (mode == 1) {
        match = LowerChar(static_cast<char>(buffer[j])) == LowerChar(static_cast<char>(pattern[0])) &&
                CaseFoldCompareN(reinterpret_cast<const char*>(buffer + j), reinterpret_cast<const char*>(pattern),
                                 patternLength) == 0;
      }
      if (!match) continue;
      PrintSearchHit(archiveName, fileName, buffer, j, valid);
      *hitEnd = j + patternLength;
      if (--*hitsLeft <= 0) return false;
    }
  }
  return true;
}

void SearchUnpackedData(const uint8_t* data, uint32_t length, const char* parameter, const char* archiveName,
                        const char* fileName) {
  if (data == nullptr) {
    gOverlapLength = 0;
    gHitsLeft = 1;
    CopyText(gArchive, archiveName != nullptr ? archiveName : "", kNameSize);
    CopyText(gFile, fileName != nullptr ? fileName : "", kNameSize);
    CopyText(gParameter, parameter != nullptr ? parameter : "", kNameSize);
    return;
  }
  // The hit of this file has been printed, so its remaining blocks are passed over.
  if (gHitsLeft == 0) return;

  int mode = 1;
  bool repeat = false;
  const char* text = gParameter;
  // Only the first '=' divides switches from text: "i=a=b" seeks "a=b" in either case, "h=" takes
  // hex digits. Without '=' the whole parameter is the text and case is ignored.
  if (const char* eq = std::strchr(gParameter, '=')) {
    for (const char* p = gParameter; p < eq; ++p) {
      char c = UpperChar(*p);
      if (c == 'C') mode = 0;
      else if (c == 'I') mode = 1;
      else if (c == 'H') mode = 2;
      else if (c == 'T') repeat = true;
    }
    text = eq + 1;
  }
  if (*text == 0) {
    PrintSearchHit(gArchive, gFile, nullptr, 0, 0);
    gHitsLeft = 0;
    return;
  }
  uint8_t bytes[kNameSize];
  int32_t patternLength;
  if (mode == 2) {
    patternLength = HexTextToBytes(text, bytes, kNameSize);
    mode = 0;
    if (patternLength <= 0) return;
  } else {
    patternLength = static_cast<int32_t>(std::strlen(text));
    std::memcpy(bytes, text, static_cast<size_t>(patternLength));
  }
  int32_t hitEnd = 0;
  int32_t blockLength = static_cast<int32_t>(length > 0x7FFFFFFFu ? 0x7FFFFFFFu : length);
  if (gOverlapLength > 0) {
    uint8_t joined[kJoinSize];
    int32_t l = gOverlapLength;
    int32_t n = blockLength < kJoinBlock - l ? blockLength : kJoinBlock - l;
    std::memcpy(joined, gOverlap, static_cast<size_t>(l));
    std::memcpy(joined + l, data, static_cast<size_t>(n));
    if (blockLength < kOverlapSize) {
      // A short block is also searched where it starts, so that a string
      // in the last block of a file is not missed.
      if (!ScanForPattern(bytes, patternLength, joined, l + n, l + n, mode, gArchive, gFile, &hitEnd, &gHitsLeft,
                          repeat))
        return;
      // Keeps the newest 1024 bytes of tail and block together: a tail of 1024 and a block of 300
      // give k = 724, moved down from offset 300. Many tiny blocks thus add up to a tail long
      // enough for a match across them all.
      int32_t k = l < kOverlapSize - blockLength ? l : kOverlapSize - blockLength;
      std::memmove(gOverlap, gOverlap + (l - k), static_cast<size_t>(k));
      std::memcpy(gOverlap + k, data, static_cast<size_t>(blockLength));
      gOverlapLength = k + blockLength;
      return;
    }
    // Only matches that begin in the old tail are sought here; the scan of the block itself below
    // finds the others.
    if (!ScanForPattern(bytes, patternLength, joined, l + n, l, mode, gArchive, gFile, &hitEnd, &gHitsLeft, repeat))
      return;
    gOverlapLength = 0;
  }
  if (gHitsLeft != 0 && blockLength > 0) {
    if (!ScanForPattern(bytes, patternLength, data, blockLength, blockLength, mode, gArchive, gFile, &hitEnd,
                        &gHitsLeft, repeat))
      return;
    int32_t keep = blockLength < kOverlapSize ? blockLength : kOverlapSize;
    std::memcpy(gOverlap, data + (blockLength - keep), static_cast<size_t>(keep));
    gOverlapLength = keep;
  }
}

void InstallFindStringSearch() { CoderIO::FindFeed = SearchUnpackedData; }
