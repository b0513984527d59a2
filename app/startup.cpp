#include "base/error_state.h"
#include "crypto/crc32.h"

void StartupInit() {
  BuildCrcTable();
  ErrState.Clear();
}
