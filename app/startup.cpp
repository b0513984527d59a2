#include "base/error_state.h"
#include "crypto/crc32.h"
#include "extract/extractor.h"
#include "extract/find_string.h"
#include "format/auth_info.h"
#include "recovery/recovery_record.h"
#include "recovery/recovery_volumes.h"

void StartupInit() {
  BuildCrcTable();
  ErrState.Clear();
  // The archive writers and the volume switch reach the recovery subsystem
  // through hooks of the format layer.
  InstallRecoveryWriters();
  InstallRecoveryVolumeHook(nullptr);
  InstallFindStringSearch();
  InstallAuthenticityWriters();
  ExtractHooks.VerifyAuthenticity = CheckAuthenticity;
}
