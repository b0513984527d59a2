/*
 * Checks, reports and writes the authenticity record of an archive, whose position is kept in the
 * main header. VerifyAuthenticity goes to that position, reads the block there and hands it to the
 * reader for its kind; the two signed kinds share one check of certificate and archive signature,
 * while the old kind compares a checksum. AddAuthenticityBlock goes the other way: it stores the
 * position in the main header, signs the archive and appends a data header in the layout its
 * reader expects. The outcome of a check is remembered per kind, so a report without verification
 * relies on an earlier check in the same run. InstallAuthenticityWriters connects the writing side
 * to the archive code.
 */
#include "format/auth_info.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/options.h"
#include "base/console.h"
#include "base/date_time.h"
#include "base/error_state.h"
#include "base/file.h"
#include "base/file_system.h"
#include "base/path.h"
#include "codec/coder_io.h"
#include "codec/decompressor.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "crypto/file_checksum.h"
#include "crypto/signature.h"
#include "format/archive.h"
#include "format/block_format.h"
#include "format/head_buffer.h"
#include "platform/host.h"

namespace {

// The key whose private half signs the certificates of signers.
constexpr char kBuiltInVerificationKey[] =
    "9421dded51873f2708a48f46c3eefca94c4c9f82a3845e7f034bd8cc01dcdab4";
// Keys the old record's cipher; not a secret, only the record's obfuscation.
constexpr char kBuiltInOldAuthPassword[] = "kzav";

// Distance from the start of the block to the archive name.
constexpr int32_t kSignFixedSize = 15;
// 19 blocks of 16 bytes decipher the first 304 bytes of a record. The owner field ends at 145 +
// 160 = 305, so its last byte is taken as stored.
constexpr int32_t kOldAuthCipherBlocks = 19;
constexpr int32_t kCipherBlockSize = 16;
// A settings file is read up to 65536 bytes; anything behind that is ignored.
constexpr int32_t kMaxSettingsFile = 0x10000;
constexpr int32_t kMaxStoredWideName = 2047;
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kLastPrintable = 127;
constexpr int32_t kShownTimeText = 79;
// Largest byte strings of a record: a signature text (also a certificate)
// and a packed public key of 16 limbs.
constexpr size_t kMaxSignatureBytes = (kSignatureTextSize - 1) / 2;
constexpr size_t kMaxKeyBytes = 32;
constexpr int32_t kHeaderPadding = 16;

// Remembered per kind for reports without verification; false only once a
// check has passed.
bool oldRecordFailed = true;
// These results belong to the run, not to an archive, so a report without verification should
// follow a check of the same archive.
bool signBlockFailed = true;
bool dataHeaderFailed = true;

// Writing through a volatile pointer keeps the clearing from being dropped as useless when the
// memory is about to go out of use.
void WipeBytes(void* data, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

bool IsPrintableUnit(uint32_t unit) { return unit >= kFirstPrintable && unit <= kLastPrintable; }

// An empty text counts as printable.
bool WideIsPrintable(const WideChar* text) {
  for (; *text != 0; ++text)
    if (!IsPrintableUnit(*text)) return false;
  return true;
}

// Lower-case hex digits of a text with blanks dropped; false for any other
// character or an odd count, which no stored byte string can carry.
bool CanonicalHex(const char* text, char* out, size_t outSize) {
  size_t n = 0;
  for (; *text != 0; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    // This skips blanks and control characters, so "A1 b2" becomes "a1b2".
    if (c < 33) continue;
    if (c >= 'A' && c <= 'F') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    // One place is kept for the closing zero, and a text too long for the buffer is refused rather
    // than cut.
    if (!hex || n + 1 >= outSize) return false;
    out[n++] = char(c);
  }
  out[n] = 0;
  return n > 0 && n % 2 == 0;
}

// Hex text of stored bytes (two digits per byte).
std::vector<char> BytesToHex(const std::vector<uint8_t>& bytes) {
  std::vector<char> text(2 * bytes.size() + 1);
  BytesToHexText(bytes.data(), text.data(), int32_t(bytes.size()));
  return text;
}

// The equals sign must follow the key directly, so "owner =x" is not taken. When a key occurs on
// several lines the last one counts, and lines with other keys leave the output alone.
void TakeValue(const char* line, const char* key, char* out, int32_t size) {
  size_t keyLength = std::strlen(key);
  if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != '=') return;
  CopyText(out, line + keyLength + 1, size);
  TrimTrailingBlanks(out);
}

// Both checks of a signed record: the certificate (owner name and signer
// key, signed by the verification key) and the archive up to `bound`.
bool CheckSignatures(Archive& archive, const char* owner, const std::vector<uint8_t>& signature,
                     const std::vector<uint8_t>& signerKey, const std::vector<uint8_t>& certificate,
                     int64_t bound) {
  // An empty part fails at once, which also covers records stored with a zero count for the
  // signature.
  if (signature.empty() || signerKey.empty() || certificate.empty() || bound < 0) return false;
  std::vector<char> keyText = BytesToHex(signerKey);
  std::vector<char> certText = BytesToHex(certificate);
  std::vector<char> sigText = BytesToHex(signature);
  // The certified bytes are the owner name directly followed by the hex text of the signer key,
  // with no zero or separator between. A certificate made over any other arrangement does not
  // verify.
  std::vector<uint8_t> certified(owner, owner + std::strlen(owner));
  certified.insert(certified.end(), keyText.data(), keyText.data() + std::strlen(keyText.data()));
  if (!VerifyBlock(certified.data(), certified.size(), AuthVerificationKey(), certText.data()))
    return false;
  // The signature covers the archive from its first byte, a module in front included.
  archive.Seek(0);
  return VerifyFile(archive, uint64_t(bound), keyText.data(), sigText.data());
}

// One length-prefixed byte string from the file; false when it is cut short.
bool ReadCountedBytes(Archive& archive, std::vector<uint8_t>& out) {
  uint8_t length = 0;
  if (archive.Read(&length, 1) != 1) return false;
  out.resize(length);
  // A zero length is read as an empty string, not as a failure; CheckSignatures refuses it later.
  return length == 0 || archive.Read(out.data(), length) == length;
}

bool ReadCountedBytes(HeadBuffer& buffer, std::vector<uint8_t>& out) {
  uint8_t length = buffer.GetU8();
  out.resize(length);
  if (length != 0) buffer.GetBytes(out.data(), length);
  // The overrun is tested after the read, so a string reaching past the buffer is filled and then
  // reported as false.
  return !buffer.Overrun();
}

// An 8-bit name of `length` bytes, of which at most size - 1 are kept.
void GetNarrowName(HeadBuffer& buffer, uint32_t length, char* out, int32_t size) {
  // The whole stored name is taken from the buffer even when only a part is kept; otherwise the
  // next field would be read from the middle of this one.
  std::vector<char> all(length + 1, 0);
  if (length != 0) buffer.GetBytes(all.data(), int32_t(length));
  all[length] = 0;
  CopyText(out, all.data(), size);
}

// A 16-bit name turned to 8 bits by its low bytes; false when absent.
bool GetWideName(HeadBuffer& buffer, uint32_t units, char* out, int32_t size) {
  // Without a wide form the output keeps the 8-bit name that the caller has just read into it.
  if (units == 0) return false;
  std::vector<WideChar> all(units + 1, 0);
  buffer.GetWide(all.data(), int32_t(units));
  // All units have been taken from the buffer by now; only the first 2047 are converted.
  uint32_t kept = units < uint32_t(kMaxStoredWideName) ? units : uint32_t(kMaxStoredWideName);
  all[kept] = 0;
  std::vector<char> narrow(kept + 1, 0);
  WideToNarrow(all.data(), narrow.data(), int32_t(kept + 1));
  narrow[kept] = 0;
  CopyText(out, narrow.data(), size);
  return true;
}

void PutU16(std::vector<uint8_t>& out, uint32_t value) {
  // The low byte goes first: 0x1234 is stored as 34 12.
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}

// The count is a single byte, so length must not exceed 255; the limits given to HexToBytes have
// to keep to that.
void PutCounted(std::vector<uint8_t>& out, const uint8_t* bytes, int32_t length) {
  out.push_back(uint8_t(length));
  out.insert(out.end(), bytes, bytes + length);
}

// Hex text to at most maxBytes bytes for the record.
bool HexToBytes(const char* text, std::vector<uint8_t>& out, size_t maxBytes) {
  // Room for 510 digits, the text of 255 bytes, which is the most that a one-byte count can
  // describe.
  char canonical[2 * 255 + 2];
  if (!CanonicalHex(text, canonical, sizeof canonical)) return false;
  if (std::strlen(canonical) / 2 > maxBytes) return false;
  out.resize(std::strlen(canonical) / 2);
  return HexTextToBytes(canonical, out.data(), int32_t(out.size())) == int32_t(out.size());
}

void ReportFailure(Archive& archive) {
  ConsolePrint("%s", MessageText(" Failed\n"));
  PrintAndLogError(archive.Name(), "\n%s", MessageText("Invalid authenticity information"));
  Beep();
  // A failed check only raises a warning code; the run goes on.
  ErrState.MergeExitCode(kExitWarning);
}

void PrintDetails(const AuthInfo& info) {
  char timeText[kAuthTimeTextSize + kDateTextSize];
  if (info.OldStyle) {
    ConsolePrint("%s", MessageText("\n\nOld style authenticity information"));
    // The old record carries its time as text, which is shown as stored up to 79 characters. The
    // newer ones hold a packed DOS time that has to be formatted.
    CopyText(timeText, info.TimeText, kShownTimeText + 1);
  } else {
    DateTime created;
    created.SetDosTime(info.CreationTime);
    created.Format(timeText, true, sizeof timeText);
  }
  ConsolePrint(MessageText("\n\nArchive %s"), GuardedName(info.ArchiveName));
  ConsolePrint(MessageText("\ncreated at %s"), timeText);
  ConsolePrint(MessageText("\nby %s\n"), GuardedName(info.Owner));
}

void AddAuthenticityHook(Archive& archive, const char* name, const WideChar* nameW) {
  AddAuthenticityBlock(archive, name, nameW);
}

int32_t AuthBlockSizeHook(const char* archiveName) {
  SignerSettings signer;
  // Only the owner name is needed for the size. The result of the load is not looked at, and the
  // settings are wiped because they may hold the private key.
  LoadSignerSettings(signer);
  int32_t size = AuthBlockSize(archiveName, signer.Owner);
  WipeBytes(&signer, sizeof signer);
  return size;
}

}  // namespace

// Reads "key=value" lines from the file named by an environment variable. True means that owner,
// private key and certificate are all present; the public key may be missing.
bool LoadSignerSettings(SignerSettings& settings) {
  // The reset comes first so that keys missing from the file do not keep earlier values.
  settings = SignerSettings();
  const char* path = HostEnvironment(kSignerSettingsVariable);
  if (path == nullptr || *path == 0) return false;
  File file;
  if (!file.Open(path)) return false;
  std::vector<char> text(kMaxSettingsFile + 1, 0);
  int32_t got = file.Read(text.data(), kMaxSettingsFile);
  file.Close();
  if (got <= 0) return false;
  text[size_t(got)] = 0;
  char* line = text.data();
  // Lines are cut in place by turning each line feed into a zero. A blank line does not end the
  // loop, since its first character is still the line feed when it is tested.
  while (line != nullptr && *line != 0) {
    char* next = std::strchr(line, '\n');
    if (next != nullptr) *next++ = 0;
    while (*line == ' ' || *line == '\t') ++line;
    TakeValue(line, "owner", settings.Owner, sizeof settings.Owner);
    TakeValue(line, "private", settings.PrivateKey, sizeof settings.PrivateKey);
    TakeValue(line, "public", settings.PublicKey, sizeof settings.PublicKey);
    TakeValue(line, "certificate", settings.Certificate, sizeof settings.Certificate);
    line = next;
  }
  // The buffer has held the private key as text.
  WipeBytes(text.data(), text.size());
  return settings.Owner[0] != 0 && settings.PrivateKey[0] != 0 && settings.Certificate[0] != 0;
}

// A value set in the environment goes before the built-in key; an empty one counts as not set.
const char* AuthVerificationKey() {
  const char* key = HostEnvironment(kVerificationKeyVariable);
  return key != nullptr && *key != 0 ? key : kBuiltInVerificationKey;
}

const char* OldAuthPassword() {
  const char* password = HostEnvironment(kOldAuthPasswordVariable);
  return password != nullptr && *password != 0 ? password : kBuiltInOldAuthPassword;
}

// Splits a deciphered record at fixed offsets: time text at 0, checksum at 31 to 34 with the low
// byte first, archive name at 65, owner at 145. The record must hold at least 305 bytes. The
// result is the CRC-32 of the whole record, not of the archive.
uint32_t ParseOldAuthRecord(OldAuthRecord& parsed, const uint8_t* record) {
  parsed = OldAuthRecord();
  std::memcpy(parsed.TimeText, record, 28);
  parsed.StoredCrc = uint32_t(record[31]) | uint32_t(record[32]) << 8 | uint32_t(record[33]) << 16 |
                     uint32_t(record[34]) << 24;
  std::memcpy(parsed.ArchiveName, record + 65, 80);
  std::memcpy(parsed.Owner, record + 145, 160);
  return Crc32Update(0xFFFFFFFF, record, kOldAuthRecordSize) ^ 0xFFFFFFFF;
}

void ReadOldAuthBlock(Archive& archive, bool verify, AuthInfo& info) {
  // Failure is the starting point, so an early return cannot look like a passed check.
  info.Failed = true;
  info.OldStyle = true;
  uint8_t record[kOldAuthRecordSize] = {};
  bool got = false;
  archive.Seek(archive.CurrentBlockOffset + kOldAuthFixedSize);
  const OldAuthHead& head = archive.OldAuth;
  // The version picks the cipher in both branches below: 2.0 when it is not zero, otherwise 1.5.
  bool newerCipher = head.AuthVersion != 0;
  // Method '0' means the record is stored and can be deciphered in place; any other method sends
  // it through the decompressor.
  if (head.Method == '0') {
    if (archive.Read(record, kOldAuthRecordSize) == kOldAuthRecordSize) {
      ArchiveCipher cipher;
      if (newerCipher) {
        cipher.SetPassword(OldAuthPassword(), nullptr, false, true);
        for (int32_t i = 0; i < kOldAuthCipherBlocks; ++i)
          cipher.Cipher20DecryptBlock(record + i * kCipherBlockSize);
      } else {
        cipher.LoadFixedKeys15();
        cipher.Cipher15Apply(record, kOldAuthRecordSize);
      }
      cipher.Wipe();
      got = true;
    }
  } else {
    // What the header size leaves after the fixed part is the packed record; with nothing left
    // there is no attempt to unpack.
    int32_t packed = int32_t(head.HeaderSize) - kOldAuthFixedSize;
    if (packed > 0) {
      CoderIO channel;
      if (newerCipher)
        channel.SetupCipher(20, OldAuthPassword(), nullptr, false);
      else
        channel.SetOldDecryption15();
      channel.AttachFiles(&archive, nullptr);
      channel.PackedLeft = packed;
      channel.ShowPercent = false;
      channel.SetMemoryTarget(record, kOldAuthRecordSize);
      std::unique_ptr<Decompressor> decoder(new Decompressor(&channel));
      decoder->SetWindow(nullptr);
      decoder->TargetSize = kOldAuthRecordSize;
      decoder->Run(newerCipher ? 20 : 15, false);
      // Any output counts as a record. The array was cleared at the start, so the places that were
      // not filled read as zero.
      got = channel.MemoryRoom < uint32_t(kOldAuthRecordSize);
    }
  }
  // Without verification the result still says failed here, whatever an earlier check has found.
  if (!got) {
    if (verify) oldRecordFailed = true;
    return;
  }
  OldAuthRecord parsed;
  ParseOldAuthRecord(parsed, record);
  if (verify) {
    int64_t authPos = archive.MainHead.AuthOffset();
    // The checksum runs over the bytes in front of the record only, as the record could not
    // contain its own.
    uint32_t crc = ChecksumFileCrc32(&archive, authPos);
    // The stored value is the complement of the computed one: a checksum of 0x12345678 passes when
    // the record holds 0xEDCBA987.
    oldRecordFailed = parsed.StoredCrc != ~crc;
  }
  info.Failed = oldRecordFailed;
  CopyText(info.ArchiveName, parsed.ArchiveName, kAuthArchiveNameSize);
  CopyText(info.Owner, parsed.Owner, kAuthOwnerSize);
  CopyText(info.TimeText, parsed.TimeText, kAuthTimeTextSize);
  info.CreationTime = 0;
}

void CheckAuthSignBlock(Archive& archive, bool verify, AuthInfo& info) {
  info.Failed = true;
  info.OldStyle = false;
  const AuthSignHead& head = archive.AuthSign;
  archive.Seek(archive.CurrentBlockOffset + kSignFixedSize);
  std::vector<char> name(size_t(head.ArchiveNameLength) + 1, 0);
  std::vector<char> owner(size_t(head.UserNameLength) + 1, 0);
  std::vector<uint8_t> signature, signerKey, certificate;
  bool whole = archive.Read(name.data(), head.ArchiveNameLength) == head.ArchiveNameLength &&
               archive.Read(owner.data(), head.UserNameLength) == head.UserNameLength;
  // The signed range ends behind the two names, so it takes in the block's fixed part and the
  // names but not the signature, key and certificate that follow.
  int64_t signedEnd = archive.Tell();
  whole = whole && ReadCountedBytes(archive, signature) && ReadCountedBytes(archive, signerKey) &&
          ReadCountedBytes(archive, certificate);
  CopyText(info.ArchiveName, name.data(), kAuthArchiveNameSize);
  CopyText(info.Owner, owner.data(), kAuthOwnerSize);
  info.CreationTime = head.CreatedTime;
  // The files' bytes are read again only when verification is asked for; otherwise the remembered
  // result is used.
  if (verify)
    signBlockFailed = !whole || !CheckSignatures(archive, info.Owner, signature, signerKey,
                                                 certificate, signedEnd);
  info.Failed = signBlockFailed;
}

void CheckAuthDataHeader(Archive& archive, bool verify, AuthInfo& info) {
  info.Failed = true;
  info.OldStyle = false;
  const EntryHead& head = archive.DataHead;
  HeadBuffer buffer(nullptr);
  buffer.Append(head.InlineBytes.Items, head.InlineBytes.Count);
  // The fields must be read in the order AddAuthenticityBlock writes them. Each name comes as an
  // 8-bit form and a 16-bit form, each with its own count, and a 16-bit form that is present
  // replaces the other.
  GetNarrowName(buffer, buffer.GetU16(), info.ArchiveName, kAuthArchiveNameSize);
  GetWideName(buffer, buffer.GetU16(), info.ArchiveName, kAuthArchiveNameSize);
  GetNarrowName(buffer, buffer.GetU16(), info.Owner, kAuthOwnerSize);
  GetWideName(buffer, buffer.GetU16(), info.Owner, kAuthOwnerSize);
  std::vector<uint8_t> signature, signerKey, certificate;
  // A string cut short stops the chain, and the time read next is then meaningless, but the record
  // has already lost its claim to be whole.
  bool whole = ReadCountedBytes(buffer, signature) && ReadCountedBytes(buffer, signerKey) &&
               ReadCountedBytes(buffer, certificate);
  info.CreationTime = buffer.GetU32();
  whole = whole && !buffer.Overrun();
  // The signature covers the archive up to the start of this block, so the block's own fields are
  // held to the header CRC instead.
  bool crcGood = head.HeaderCrc == archive.ComputedCrc;
  if (verify)
    dataHeaderFailed = !whole || !crcGood ||
                       !CheckSignatures(archive, info.Owner, signature, signerKey, certificate,
                                        archive.CurrentBlockOffset);
  // The CRC was computed when the block was read, so a bad one fails the record even without
  // verification.
  info.Failed = dataHeaderFailed || !crcGood;
}

// With verify set, the record is checked and the outcome printed; without it, the details are
// shown if the remembered result is good. The early returns leave info untouched, so a caller has
// to give it a starting value.
void VerifyAuthenticity(Archive& archive, bool verify, AuthInfo* info) {
  OptionSet* options = archive.Options();
  if (options != nullptr && options->NoAuthCheck) return;
  if (archive.IsOldFormat || !archive.IsOpen()) return;
  int64_t authPos = archive.MainHead.AuthOffset();
  // An offset of zero means that the archive has no record.
  if (authPos == 0) return;

  BlockPlaceGuard guard(&archive);
  // Reading the record changes LastBlockType, which callers may still need, so it is put back
  // below.
  BlockType last = archive.LastBlockType;
  if (verify) ConsolePrint("%s", MessageText("\nVerifying authenticity information ... "));

  AuthInfo result;
  // The result stays failed when the position lies outside, the block cannot be read or its kind
  // is unexpected.
  result.Failed = true;
  bool decided = true;
  // A position outside the archive's blocks names no record at all.
  bool inside =
      authPos >= int64_t(archive.MarkerOffset) + kMarkerSize && authPos < archive.Length();
  if (inside) {
    archive.Seek(authPos);
    if (archive.ReadBlock() > 0) {
      switch (archive.LastBlockType) {
        case BlockType::OldAuth:
          // An old record counts only if the main header announces it. Without the flag nothing is
          // decided, and the function ends with neither a verdict nor a change to info.
          if ((archive.MainHead.Flags & ArchiveFlag::OldAuth) != 0)
            ReadOldAuthBlock(archive, verify, result);
          else
            decided = false;
          break;
        case BlockType::AuthSign:
          CheckAuthSignBlock(archive, verify, result);
          break;
        case BlockType::DataHeader:
          // A data header under another name leaves the result at failed.
          if (std::strcmp(archive.DataHead.Name, kAuthHeadName) == 0)
            CheckAuthDataHeader(archive, verify, result);
          break;
        default:
          // Any other block proves nothing, so it does not pass.
          break;
      }
    }
  }
  if (archive.IsOpen()) archive.LastBlockType = last;
  if (!decided) return;
  if (info != nullptr) *info = result;
  // A failed record without verification is passed over silently; only info tells of it.
  if (result.Failed) {
    if (verify) ReportFailure(archive);
    return;
  }
  if (verify)
    ConsolePrint("%s\n", MessageText(" OK"));
  else
    PrintDetails(result);
}

void CheckAuthenticity(Archive& archive, bool verify) {
  VerifyAuthenticity(archive, verify, nullptr);
}

// The archive must be complete when this is called, since anything written into the signed part
// afterwards makes the signature invalid. Settings that cannot be used lead to a warning, and the
// archive is left as it was.
void AddAuthenticityBlock(Archive& archive, const char* name, const WideChar* nameW) {
  OptionSet* options = archive.Options();
  if (options == nullptr || !options->AddAuthenticity || archive.IsOldFormat) return;
  SignerSettings signer;
  char publicKey[kKeyTextSize];
  // The public key is derived from the private one, so the settings file need not contain it.
  bool ready = LoadSignerSettings(signer) && DerivePublicKey(signer.PrivateKey, publicKey);
  if (ready && signer.PublicKey[0] != 0) {
    // A public key that does not belong to the private one makes records
    // that can never verify.
    BigNum given, derived;
    // The keys are compared as numbers, not as text.
    BigNumFromHex(signer.PublicKey, given);
    BigNumFromHex(publicKey, derived);
    ready = BigNumEqual(given, derived);
  }
  std::vector<uint8_t> keyBytes, certBytes;
  // The certificate is a signature text, so it is no longer than one.
  ready = ready && HexToBytes(publicKey, keyBytes, kMaxKeyBytes) &&
          HexToBytes(signer.Certificate, certBytes, kMaxSignatureBytes);
  if (!ready) {
    WipeBytes(&signer, sizeof signer);
    PrintAndLogError(
        archive.Name(), "%s",
        MessageText("\nNo usable signer settings: authenticity verification not added"));
    ErrState.MergeExitCode(kExitWarning);
    return;
  }

  ConsolePrint("%s", MessageText("\nAdding authenticity verification "));
  archive.Seek(0, kSeekEnd);
  int64_t end = archive.Tell();
  // The offset is split into 16 high and 32 low bits: 0x123456789 gives 1 and 0x23456789.
  archive.MainHead.AuthPosHigh = uint16_t(uint64_t(end) >> 32);
  archive.MainHead.AuthPos = uint32_t(uint64_t(end));
  // The main header is rewritten in place before signing because the signature covers it. Storing
  // the position afterwards would change signed bytes.
  archive.Seek(int64_t(archive.MarkerOffset) + kMarkerSize);
  archive.EmitBlock(BlockType::Archive);
  archive.Flush();

  std::vector<uint8_t> record;
  WideChar wide[kNameBufferSize];
  const WideChar* wideName = nameW;
  if (wideName == nullptr || *wideName == 0) {
    NarrowToWide(name != nullptr ? name : "", wide, kNameBufferSize);
    wide[kNameBufferSize - 1] = 0;
    wideName = wide;
  }
  const WideChar* widePart = NamePartOfW(wideName);
  const char* namePart = NamePartOf(name != nullptr ? name : "");
  // The name is stored in one form only, with a zero count for the other: 8-bit when every unit is
  // printable, 16-bit otherwise. The owner is always written in 8 bits.
  if (WideIsPrintable(widePart)) {
    uint32_t length = uint32_t(std::strlen(namePart));
    PutU16(record, length);
    record.insert(record.end(), namePart, namePart + length);
    PutU16(record, 0);
  } else {
    uint32_t units = uint32_t(WideLength(widePart));
    PutU16(record, 0);
    PutU16(record, units);
    for (uint32_t i = 0; i < units; ++i) PutU16(record, widePart[i]);
  }
  uint32_t ownerLength = uint32_t(std::strlen(signer.Owner));
  PutU16(record, ownerLength);
  record.insert(record.end(), signer.Owner, signer.Owner + ownerLength);
  PutU16(record, 0);

  char signature[kSignatureTextSize];
  archive.Seek(0);
  bool signedOk = SignFile(archive, signer.PrivateKey, signature);
  // The private key is not needed past this point, so it goes before the rest of the settings.
  WipeBytes(&signer.PrivateKey, sizeof signer.PrivateKey);
  // Signing has moved the position, and the record belongs at the end, where the main header
  // already points.
  archive.Seek(0, kSeekEnd);
  std::vector<uint8_t> sigBytes;
  // If signing fails, the record is still written, with a zero count for the signature, and
  // CheckSignatures does not accept it.
  if (!signedOk || !HexToBytes(signature, sigBytes, kMaxSignatureBytes)) sigBytes.clear();
  PutCounted(record, sigBytes.data(), int32_t(sigBytes.size()));
  PutCounted(record, keyBytes.data(), int32_t(keyBytes.size()));
  PutCounted(record, certBytes.data(), int32_t(certBytes.size()));
  DateTime now;
  // The creation time is the archive file's modification time, not the clock's.
  archive.ModificationTime(&now);
  uint32_t created = now.ToDosTime();
  for (int i = 0; i < 4; ++i) record.push_back(uint8_t(created >> (8 * i)));

  archive.DataHead = EntryHead();
  // The new EntryHead has no inline bytes, so the record can be put in only after the reset.
  archive.DataHead.InlineBytes.SetSize(int32_t(record.size()));
  std::memcpy(archive.DataHead.InlineBytes.Items, record.data(), record.size());
  // DropOnChange lets a rewrite leave the block out, since the signature holds only for the
  // archive as signed.
  archive.DataHead.Flags = BlockFlag::HasDataSize | BlockFlag::DropOnChange;
  archive.DataHead.Attributes = 0;
  // VerifyAuthenticity recognises the block by this name.
  archive.WriteDataHeader(nullptr, 0, nullptr, kAuthHeadName, false);
  WipeBytes(&signer, sizeof signer);
}

// Estimates the room to reserve for the record before it is written. It uses the same name part
// and printable test as the writer, so the two have to be changed together.
int32_t AuthBlockSize(const char* archiveName, const char* owner) {
  const char* namePart = NamePartOf(archiveName != nullptr ? archiveName : "");
  WideChar wide[kNameBufferSize];
  NarrowToWide(namePart, wide, kNameBufferSize);
  wide[kNameBufferSize - 1] = 0;
  int32_t nameUnits = WideLength(wide);
  bool namePrintable = WideIsPrintable(wide);
  int32_t ownerLength = int32_t(std::strlen(owner != nullptr ? owner : ""));
  WideChar wideOwner[kAuthOwnerSize];
  NarrowToWide(owner != nullptr ? owner : "", wideOwner, kAuthOwnerSize);
  wideOwner[kAuthOwnerSize - 1] = 0;
  // A printable name of 11 characters and an owner of 10 give 10 + 209 + 11 = 230. A name with
  // other characters counts two bytes per unit.
  int32_t size = ownerLength + 209 + (namePrintable ? nameUnits : 2 * nameUnits);
  if (!WideIsPrintable(wideOwner)) size += ownerLength;
  // Never below what the block can take: header, the four name lengths and
  // the names, the counted strings at their largest, the time, and the salt
  // and padding of encrypted headers.
  int32_t largest = kEntryFixedSize + int32_t(std::strlen(kAuthHeadName)) + 8 + ownerLength +
                    (namePrintable ? nameUnits : 2 * nameUnits) + 3 + 2 * kMaxSignatureBytes +
                    kMaxKeyBytes + 4 + kSaltSize + kHeaderPadding;
  // The larger value wins, since too small an estimate would leave the block without enough room.
  return size > largest ? size : largest;
}

// Until this has run, the two TrailerWriters entries do not lead to the functions here.
void InstallAuthenticityWriters() {
  TrailerWriters.AddAuthenticity = AddAuthenticityHook;
  TrailerWriters.AuthBlockSize = AuthBlockSizeHook;
}
