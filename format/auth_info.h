// Authenticity information: a signed record naming the archive and its
// owner that proves the archive's bytes before it are as the owner made
// them. Reads the three stored forms (the old record, the sign block and the
// "AV" data header), reports the result, and writes "AV" records with -av.
#pragma once

#include <cstdint>

#include "base/text.h"

class Archive;

constexpr int32_t kAuthArchiveNameSize = 1024;
constexpr int32_t kAuthOwnerSize = 512;
constexpr int32_t kAuthTimeTextSize = 50;
constexpr int32_t kOldAuthRecordSize = 305;

struct AuthInfo {
  char ArchiveName[kAuthArchiveNameSize] = {};
  char Owner[kAuthOwnerSize] = {};
  uint32_t CreationTime = 0;  // DOS date and time; 0 for the old record
  char TimeText[kAuthTimeTextSize] = {};
  bool Failed = false;
  bool OldStyle = false;
};

// What -av signs with. The environment variable names a settings file of
// "name=value" lines: owner, private, public and certificate.
struct SignerSettings {
  char Owner[kAuthOwnerSize] = {};
  char PrivateKey[1024] = {};
  char PublicKey[80] = {};
  char Certificate[160] = {};
};
constexpr char kSignerSettingsVariable[] = "KEZ32_SIGNER";
// The built-in values, each replaceable by a setting of the same role.
constexpr char kVerificationKeyVariable[] = "KEZ32_AV_VERIFY_KEY";
constexpr char kOldAuthPasswordVariable[] = "KEZ32_OLD_AV_PASSWORD";

// Reads the signer settings file; false when it is not set or lacks a field.
bool LoadSignerSettings(SignerSettings& settings);
// The public key that checks certificates, and the old record's password.
const char* AuthVerificationKey();
const char* OldAuthPassword();

// With verify, checks the record and prints the result; without, reports
// the remembered result and prints the details. Fills info when given.
void VerifyAuthenticity(Archive& archive, bool verify, AuthInfo* info);
// The form extraction and listing call through their hook.
void CheckAuthenticity(Archive& archive, bool verify);

struct OldAuthRecord {
  char TimeText[29] = {};
  uint32_t StoredCrc = 0;  // the complement of the archive's CRC-32
  char ArchiveName[81] = {};
  char Owner[161] = {};
};
// Splits the 305 bytes into their fields; returns their CRC-32.
uint32_t ParseOldAuthRecord(OldAuthRecord& parsed, const uint8_t* record);
void ReadOldAuthBlock(Archive& archive, bool verify, AuthInfo& info);
void CheckAuthSignBlock(Archive& archive, bool verify, AuthInfo& info);
void CheckAuthDataHeader(Archive& archive, bool verify, AuthInfo& info);

void AddAuthenticityBlock(Archive& archive, const char* name, const WideChar* nameW);
// Bytes the volume planner reserves for an "AV" block.
int32_t AuthBlockSize(const char* archiveName, const char* owner);

// Installs the writer and the block sizing into the format layer's hooks.
void InstallAuthenticityWriters();
