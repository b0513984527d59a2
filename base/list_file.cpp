#include "base/list_file.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/name_list.h"
#include "base/path.h"
#include "base/text.h"

namespace {

constexpr int32_t kReadPiece = 1024;
constexpr int32_t kTerminatorBytes = 5;

// Splits units into items; Unit is uint8_t for 8-bit text and WideChar for
// UTF-16 text (decoded beforehand, so both end in a zero).
template <typename Unit, typename AddItem>
void ParseLines(const Unit* text, bool stripQuotes, bool comments, AddItem addItem) {
  const Unit* p = text;
  while (*p != 0) {
    const Unit* start = p;
    const Unit* end = p;
    while (*end != 0 && *end != '\r' && *end != '\n') end++;
    const Unit* itemEnd = end;
    if (comments) {
      // A comment starts a line or follows a blank: "s//f.txt" is a path
      // with a doubled separator, which names s\f.txt, not the folder s.
      for (const Unit* q = start; q + 1 < end; q++) {
        if (q[0] == '/' && q[1] == '/' && (q == start || q[-1] == ' ' || q[-1] == '\t')) {
          itemEnd = q;
          break;
        }
      }
    }
    while (itemEnd > start && (itemEnd[-1] == ' ' || itemEnd[-1] == '\t')) itemEnd--;
    if (itemEnd > start) {
      const Unit* itemStart = start;
      if (stripQuotes && itemEnd - itemStart >= 2 && itemStart[0] == '"' && itemEnd[-1] == '"') {
        itemStart++;
        itemEnd--;
      } else if (stripQuotes && itemEnd - itemStart == 1 && itemStart[0] == '"') {
        // A lone quote is both the opening and the closing one.
        itemEnd = itemStart;
      }
      addItem(itemStart, itemEnd);
    }
    p = end;
    if (*p == 0) {
      // A zero ends its line; the list ends when the next line would
      // begin with a zero.
      p++;
      if (*p == 0) break;
      continue;
    }
    while (*p == '\r' || *p == '\n') p++;
  }
}

// Names are at most 1023 characters; a longer item is reported, not cut.
bool ItemFits(const std::string& item) {
  if (item.size() <= static_cast<size_t>(kFileNameSize - 1)) return true;
  PrintAndLogError(nullptr, MessageText("\nWARNING: List item too long, skipped: %.60s..."), GuardedName(item.c_str()));
  return false;
}

}  // namespace

bool IsUtf16Text(const uint8_t* data, int32_t size) {
  if (size <= 3 || data[0] != 0xFF || data[1] != 0xFE) return false;
  for (int32_t i = 2; i < size; i++) {
    if (data[i] < 32) return true;
  }
  return false;
}

void ParseListText(const uint8_t* text, int32_t size, NameList* list, bool stripQuotes,
                   bool comments) {
  std::vector<uint8_t> data(text, text + size);
  data.insert(data.end(), kTerminatorBytes, 0);

  if (IsUtf16Text(data.data(), size)) {
    // Units from the third byte on; the appended zeros end them.
    size_t unitCount = (data.size() - 2) / 2;
    std::vector<WideChar> units(unitCount + 1, 0);
    for (size_t i = 0; i < unitCount; i++)
      units[i] = static_cast<WideChar>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
    ParseLines(units.data(), stripQuotes, comments, [list](const WideChar* b, const WideChar* e) {
      std::vector<WideChar> wide(b, e);
      wide.push_back(0);
      // A unit above 0xFF has no 8-bit form: taking its low byte would name
      // another file, or a wildcard.
      bool lossless = true;
      std::string shown;
      for (const WideChar* p = b; p < e; ++p) {
        if (*p > 0xFF) lossless = false;
        shown += *p > 0xFF || *p < 32 ? '?' : static_cast<char>(*p);
      }
      if (!lossless) {
        PrintAndLogError(nullptr, MessageText("\nWARNING: List item skipped: %.100s"), shown.c_str());
        return;
      }
      if (!ItemFits(shown)) return;
      std::vector<char> narrow(wide.size(), 0);
      WideToNarrow(wide.data(), narrow.data(), static_cast<int32_t>(narrow.size()));
      if (narrow[0] != 0) list->AddPair(narrow.data(), wide.data());
    });
  } else {
    ParseLines(data.data(), stripQuotes, comments, [list](const uint8_t* b, const uint8_t* e) {
      std::string item(reinterpret_cast<const char*>(b), static_cast<size_t>(e - b));
      if (item.empty() || item[0] == 0 || !ItemFits(item)) return;
      list->Add(item.c_str());
    });
  }
}

bool ReadListFile(const char* name, NameList* list, bool inProgramDir, bool reportErrors,
                  bool stripQuotes, bool comments) {
  char path[kFileNameSize];
  if (inProgramDir) {
    path[0] = 0;
    FindInProgramDir(name, path);
    if (path[0] == 0) return false;  // no program directory: nothing found
  } else {
    CopyText(path, name, kFileNameSize);
  }
  File file;
  if (path[0] == 0) {
    NoteStdinRead();
    file.BindStdHandle(kStdInOut);
  } else if (!file.Open(path, nullptr, false, false)) {
    if (reportErrors) {
      ErrState.ReportOpenFailure(path);
      ErrState.Quit(kExitOpen);
    }
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t piece[kReadPiece];
  for (;;) {
    int32_t got = file.Read(piece, kReadPiece);
    if (got <= 0) break;
    // The parser works with 32-bit sizes: stop before they could overflow.
    if (data.size() + static_cast<size_t>(got) > static_cast<size_t>(INT32_MAX) - 64) ErrState.FailOutOfMemory();
    data.insert(data.end(), piece, piece + got);
  }
  file.Close();
  ParseListText(data.data(), static_cast<int32_t>(data.size()), list, stripQuotes, comments);
  return true;
}
