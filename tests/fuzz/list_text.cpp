// List-file text in both encodings, with every flag combination.
#include <cstddef>
#include <cstdint>

#include "base/list_file.h"
#include "base/name_list.h"

// Parses the input once for each value of flags from 0 to 3, whose two low bits set the parser's
// switches, and walks each resulting list to its end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  for (int flags = 0; flags < 4; flags++) {
    NameList list;
    ParseListText(data, static_cast<int32_t>(size), &list, (flags & 1) != 0, (flags & 2) != 0);
    const char* name;
    const WideChar* wide;
    list.ResetCursor();
    while (list.Next(&name, &wide)) {
    }
  }
  return 0;
}
