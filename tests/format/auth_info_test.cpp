// Authenticity records over hand-built archives: the "AV" data header, the
// sign block and the old record, verified, tampered with and crafted.
#include "format/auth_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/options.h"
#include "base/error_state.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "crypto/signature.h"
#include "format/archive.h"
#include "format/builder_helpers.h"

using namespace fixture;

namespace {

// Two private texts form a chain. The root key signs the owner with the signer's public key, which
// gives the certificate, and the signer key signs the archive bytes. A record passes when both
// links hold, so the tests break one or the other.
const char kRootPrivate[] = "unit test root key";
const char kSignerPrivate[] = "unit test signer key";
const char kOwner[] = "Unit Owner";
constexpr uint32_t kCreated = 0x3D6B7C21;

// Returns the key as hex text. The certificate signs this text form, while records store the
// bytes, so callers convert with HexBytes where a record needs them.
std::string PublicOf(const char* privateText) {
  char out[kKeyTextSize];
  EXPECT_TRUE(DerivePublicKey(privateText, out));
  return out;
}

// Returns the signature as hex text too; HexBytes turns it into what a record stores.
std::string SignText(const std::string& bytes, const char* privateText) {
  std::vector<uint8_t> block(bytes.begin(), bytes.end());
  char out[kSignatureTextSize];
  EXPECT_TRUE(SignData(block.data(), block.size(), nullptr, privateText, out));
  return out;
}

// Reads two digits per byte, so "7F01" becomes two bytes. A lone last digit is dropped.
std::string HexBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The count is one byte, so the content must stay within 255 bytes. Empty content becomes a single
// zero byte, which the empty signature case relies on.
std::string Counted(const std::string& bytes) { return char(bytes.size()) + bytes; }

// Same 13 bytes as a plain main header (7 + 2 + 4), with the last four holding the position of the
// authenticity record.
std::string SignedMainHead(uint16_t flags, uint32_t authPos) {
  return Block(0x73, flags, Le16(0) + Le32(authPos));
}

// Marker, a main header pointing at authPos, and one stored file.
std::string Prefix(uint16_t flags, uint32_t authPos) {
  return Marker() + SignedMainHead(flags, authPos) + StoredFile("a.txt", "hello, signed world\n");
}

// Flags and position have fixed widths, so the size does not depend on their values. This lets a
// test measure the prefix with zeros and then build it again with the position pointing just
// behind it.
uint32_t PrefixSize() { return uint32_t(Prefix(0, 0).size()); }

// The parts of one record, kept apart so that a test can swap a single one before the record is
// assembled.
struct Signed {
  // The bytes the signature covers, from the start of the archive up to the record.
  std::string prefix;
  std::string signature;    // bytes
  std::string signerKey;    // bytes
  std::string certificate;  // bytes
};

class AuthInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildCrcTable();
    ErrState.Clear();
    // Makes the test's root key the one that certificates are checked against.
    setenv(kVerificationKeyVariable, PublicOf(kRootPrivate).c_str(), 1);
    // OldRecord leaves this variable set, so it is removed before each test to bring back the
    // built-in password.
    unsetenv(kOldAuthPasswordVariable);
    std::string signerKey = PublicOf(kSignerPrivate);
    // The signed text is the owner directly followed by the signer's public key in hex, not in
    // bytes.
    certificate_ = HexBytes(SignText(std::string(kOwner) + signerKey, kRootPrivate));
    signerKey_ = HexBytes(signerKey);
  }

  // Signs the bytes before the record as the writer does.
  Signed Sign(const std::string& prefix) {
    return {prefix, HexBytes(SignText(prefix, kSignerPrivate)), signerKey_, certificate_};
  }

  static std::string AvRecord(const Signed& s, const std::string& name8 = "x.kez",
                              const std::u16string& wide = u"") {
    // Lengths of the names and the owner are 16-bit, and the wide name is counted in units: five
    // units take ten bytes.
    std::string r = Le16(uint32_t(name8.size())) + name8 + Le16(uint32_t(wide.size()));
    for (char16_t unit : wide) r += Le16(unit);
    r += Le16(uint32_t(std::strlen(kOwner))) + kOwner + Le16(0);
    // These three have one-byte counts, unlike the texts before them, and the creation time closes
    // the record.
    r += Counted(s.signature) + Counted(s.signerKey) + Counted(s.certificate) + Le32(kCreated);
    return r;
  }

  static std::string DataHeader(const std::string& inlineBytes, const std::string& name = "AV") {
    Entry e;
    e.type = 0x7A;
    e.flags = 0xC000;
    e.nameField = name;
    // The record is part of the header itself rather than data behind it, so the header CRC is
    // computed with the record in place.
    e.inlineBytes = inlineBytes;
    e.attributes = 0;
    return EntryBlock(e);
  }

  // The signed archive with an "AV" record built from the signature.
  std::string AvArchive(const std::string& name8 = "x.kez", const std::u16string& wide = u"") {
    // The position is signed along with the rest of the prefix, so it has to be final before Sign
    // runs.
    Signed s = Sign(Prefix(0, PrefixSize()));
    return s.prefix + DataHeader(AvRecord(s, name8, wide)) + EndBlock();
  }

  // Opens the bytes and runs the check; true when it passed.
  bool Check(const std::string& bytes, bool verify, AuthInfo* info) {
    std::string path = dir_.Write("a.kez", bytes);
    Archive archive;
    // Damage is accepted here so that tampered archives still reach the authenticity check.
    if (!archive.Open(path.c_str()) || !archive.Recognise(true)) return false;
    // Gives the check a known position, which it has to restore.
    archive.Seek(0);
    VerifyAuthenticity(archive, verify, info);
    EXPECT_EQ(archive.Tell(), 0);  // the position is kept
    // When the check finds nothing to do, Failed keeps what the caller put there, so this result
    // means something just for archives with a record to check.
    return info != nullptr && !info->Failed;
  }

  ScratchDir dir_;
  std::string signerKey_;
  std::string certificate_;
};

TEST_F(AuthInfoTest, DataHeaderVerifiesAndFillsInfo) {
  AuthInfo info;
  EXPECT_TRUE(Check(AvArchive(), true, &info));
  EXPECT_STREQ(info.ArchiveName, "x.kez");
  EXPECT_STREQ(info.Owner, kOwner);
  EXPECT_EQ(info.CreationTime, kCreated);
  EXPECT_FALSE(info.OldStyle);
  EXPECT_EQ(ErrState.Code, 0);
  // The details afterwards report the remembered result.
  AuthInfo later;
  // Check opens a new Archive and gets an empty AuthInfo here, so a remembered result cannot sit
  // in either object. The verifying call has to come first.
  EXPECT_TRUE(Check(AvArchive(), false, &later));
  EXPECT_STREQ(later.Owner, kOwner);
}

TEST_F(AuthInfoTest, WideNameReplacesNarrowOne) {
  AuthInfo info;
  EXPECT_TRUE(Check(AvArchive("", u"\u00e4b.kez"), true, &info));
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape. The wide unit U+00E4 ends up as the single byte E4.
  EXPECT_STREQ(info.ArchiveName,
               "\xe4"
               "b.kez");
}

TEST_F(AuthInfoTest, TamperingFailsWithExitCodeOne) {
  std::string good = AvArchive();
  uint32_t recordStart = PrefixSize();
  struct Case {
    const char* what;
    // Counted from the start of the archive. The signature offset adds up the 34-byte header, the
    // counted name (2 + 5), the empty wide name (2), the counted owner (2 + 10) and the further
    // zero length (2), then goes 5 on, past the count byte into the signature. The certificate
    // offset counts back over the 7-byte end block and the 4-byte time.
    size_t offset;
  };
  // The main header is changed as one who tampers would: with its CRC made
  // to match (a CRC that fails is damage, exit code 3, by itself).
  const size_t mainHead = 7;
  const Case cases[] = {
      {"file data", recordStart - 3},
      {"main header flags", mainHead + 3},
      {"signature byte", recordStart + 34 + 2 + 5 + 2 + 2 + 10 + 2 + 5},
      {"certificate byte", good.size() - 7 - 4 - 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrState.Clear();
    std::string bad = good;
    bad[c.offset] = char(bad[c.offset] ^ 0x10);
    // Of the four offsets just the main header's lies below 20, so the CRC is repaired for that
    // case alone.
    if (c.offset < mainHead + 13) {
      uint16_t crc = HeaderCrcOf(bad.substr(mainHead, 13));
      bad[mainHead] = char(crc);
      bad[mainHead + 1] = char(crc >> 8);
    }
    AuthInfo info;
    EXPECT_FALSE(Check(bad, true, &info));
    EXPECT_TRUE(info.Failed);
    EXPECT_EQ(ErrState.Code, 1);
  }
}

TEST_F(AuthInfoTest, WrongSignaturesInSoundHeaders) {
  // Headers with good CRCs whose signatures or keys do not fit.
  std::string prefix = Prefix(0, PrefixSize());
  Signed good = Sign(prefix);
  // A genuine signature by the right key, but over one byte more than the archive has.
  Signed otherData = Sign(prefix + "x");
  Signed wrongCert = good;
  // The signer certifies itself here instead of being certified by the root key.
  wrongCert.certificate =
      HexBytes(SignText(std::string(kOwner) + PublicOf(kSignerPrivate), kSignerPrivate));
  Signed otherKey = good;
  // The certificate names the signer's key, so the root's public key in its place is not covered
  // by it.
  otherKey.signerKey = HexBytes(PublicOf(kRootPrivate));
  Signed noSignature = good;
  noSignature.signature.clear();
  struct Case {
    const char* what;
    Signed record;
  };
  const Case cases[] = {
      {"signature of other bytes", {prefix, otherData.signature, good.signerKey, good.certificate}},
      {"certificate not by the verification key", wrongCert},
      {"signer key not certified", otherKey},
      {"empty signature", noSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrState.Clear();
    AuthInfo info;
    EXPECT_FALSE(Check(prefix + DataHeader(AvRecord(c.record)) + EndBlock(), true, &info));
    EXPECT_TRUE(info.Failed);
    EXPECT_EQ(ErrState.Code, 1);
  }
  AuthInfo info;
  // The counterpart: the same construction with matching parts passes, so the failures above come
  // from the swapped part.
  EXPECT_TRUE(Check(prefix + DataHeader(AvRecord(good)) + EndBlock(), true, &info));
}

TEST_F(AuthInfoTest, CraftedRecordsFailSafely) {
  Signed s = Sign(Prefix(0, PrefixSize()));
  std::string record = AvRecord(s);
  std::vector<std::string> records;
  // Stops one byte short of the full record, which would pass. Cut 0 leaves an empty record.
  for (size_t cut = 0; cut < record.size(); ++cut) records.push_back(record.substr(0, cut));
  records.push_back(Le16(0xFFFF) + "x");                          // name longer than the record
  records.push_back(Le16(0) + Le16(0xFFFF) + "xx");               // wide name too
  records.push_back(Le16(5) + "x.kez" + Le16(0) + Le16(0xFFFF));  // owner
  // Well-formed but empty: zero lengths throughout, three empty counted strings and time 0.
  // Parsing to the end must not be enough to pass.
  records.push_back(Le16(0) + Le16(0) + Le16(0) + Le16(0) + std::string(3, '\0') + Le32(0));
  for (size_t i = 0; i < records.size(); ++i) {
    // For the cut records the index equals the length that was kept.
    SCOPED_TRACE(i);
    ErrState.Clear();
    AuthInfo info;
    EXPECT_FALSE(Check(s.prefix + DataHeader(records[i]) + EndBlock(), true, &info));
    EXPECT_TRUE(info.Failed);
  }
}

TEST_F(AuthInfoTest, WhatAuthPosPointsAt) {
  uint32_t size = PrefixSize();
  // 7 + 13 = 20, where the stored file's header begins.
  uint32_t fileHead = uint32_t(Marker().size() + SignedMainHead(0, 0).size());
  Signed s = Sign(Prefix(0, size));
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The first three positions do not lead to a record at all. The last two lead to a correctly
  // signed one, which still has to be refused because its header is not named "AV" or has a wrong
  // CRC.
  const Case cases[] = {
      {"a file header", Prefix(0, fileHead) + EndBlock()},
      {"beyond the end", Prefix(0, 1u << 30) + EndBlock()},
      {"into the marker", Prefix(0, 3) + EndBlock()},
      {"another data header", s.prefix + DataHeader(AvRecord(s), "CMT") + EndBlock()},
      {"a damaged AV header", s.prefix +
                                  [&] {
                                    std::string h = DataHeader(AvRecord(s));
                                    h[0] = char(h[0] ^ 1);
                                    return h;
                                  }() +
                                  EndBlock()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ErrState.Clear();
    AuthInfo info;
    EXPECT_FALSE(Check(c.bytes, true, &info));
    EXPECT_TRUE(info.Failed);
  }
}

TEST_F(AuthInfoTest, NothingHappensWithoutRecordOrWhenSwitchedOff) {
  AuthInfo info;
  // Marks the structure so that a write by the check would show. Failed is preset as well, which
  // is why the result of Check is ignored below.
  std::strcpy(info.Owner, "untouched");
  info.Failed = true;
  Check(Prefix(0, 0) + EndBlock(), true, &info);  // AuthPos 0
  EXPECT_STREQ(info.Owner, "untouched");

  std::string path = dir_.Write("b.kez", AvArchive());
  Archive archive;
  ASSERT_TRUE(archive.Open(path.c_str()));
  ASSERT_TRUE(archive.Recognise(true));
  // The switch belongs to the Archive object, and Check creates its own, so VerifyAuthenticity is
  // called directly here.
  archive.Options()->NoAuthCheck = true;
  VerifyAuthenticity(archive, true, &info);
  EXPECT_STREQ(info.Owner, "untouched");
  EXPECT_EQ(ErrState.Code, 0);
}

TEST_F(AuthInfoTest, SignBlock) {
  // 15 fixed bytes, the two names, then the three counted strings; the
  // signature covers everything up to the end of the names.
  const std::string name = "s.kez";
  // 4 + 2 + 2 bytes here and the 7-byte prefix are the 15 fixed bytes; the names add 5 + 10.
  std::string headBody = Le32(kCreated) + Le16(uint32_t(name.size())) +
                         Le16(uint32_t(std::strlen(kOwner))) + name + kOwner;
  std::string tail;
  // Returns the archive up to the end of the names. The strings count towards the block size but
  // are not appended, since the signature must cover the size without covering the strings.
  auto build = [&](const std::string& prefix, const std::string& strings) {
    std::string block = std::string("\0\0", 2) + char(0x79) + Le16(0) +
                        Le16(uint32_t(7 + headBody.size() + strings.size())) + headBody;
    return prefix + block;
  };
  uint32_t authPos = PrefixSize();
  std::string prefix = Prefix(0, authPos);
  // The size is signed but depends on the length of the signature. A first round with 200
  // placeholder bytes therefore yields strings of the real length, whose size goes into the header
  // before signing again.
  std::string signedPart =
      build(prefix, std::string(200, 'x')).substr(0, authPos + 7 + headBody.size());
  Signed s = Sign(signedPart);
  std::string strings = Counted(s.signature) + Counted(s.signerKey) + Counted(s.certificate);
  std::string archive = build(prefix, strings);
  // The sizes went into the header, so sign once more over the final bytes.
  s = Sign(archive.substr(0, authPos + 7 + headBody.size()));
  // This works as long as the second signature is as long as the first; otherwise the size in the
  // block would differ from the signed one.
  strings = Counted(s.signature) + Counted(s.signerKey) + Counted(s.certificate);
  archive = build(prefix, strings) + strings + EndBlock();

  AuthInfo info;
  EXPECT_TRUE(Check(archive, true, &info));
  EXPECT_STREQ(info.ArchiveName, "s.kez");
  EXPECT_STREQ(info.Owner, kOwner);
  EXPECT_EQ(info.CreationTime, kCreated);

  std::string bad = archive;
  // Changes a byte of the stored file just before the block, which the signature covers.
  bad[authPos - 2] = char(bad[authPos - 2] ^ 4);
  EXPECT_FALSE(Check(bad, true, &info));
  EXPECT_TRUE(info.Failed);
}

// The old record: 305 bytes (time text, CRC complement, names) after a
// 14-byte header, encrypted with the built-in password or the fixed keys.
std::string OldArchive(uint8_t authVersion, bool goodCrc) {
  uint32_t authPos = PrefixSize();
  std::string prefix = Prefix(0x0020, authPos);  // OldAuth
  uint32_t crc = Crc32Update(0xFFFFFFFF, prefix.data(), prefix.size()) ^ 0xFFFFFFFF;
  // Starts as zeros, so the texts copied in below are terminated without further work.
  uint8_t record[kOldAuthRecordSize] = {};
  std::memcpy(record, "12 Jan 2004 10:11:12", 20);
  // A correct record stores the complement of the CRC over the bytes before it. The plain CRC
  // differs from that in each bit, so it serves as the wrong value.
  uint32_t stored = goodCrc ? ~crc : crc;
  for (int i = 0; i < 4; ++i) record[31 + i] = uint8_t(stored >> (8 * i));
  std::memcpy(record + 65, "old.kez", 7);
  std::memcpy(record + 145, "Old Owner", 9);
  ArchiveCipher cipher;
  if (authVersion != 0) {
    cipher.SetPassword(OldAuthPassword(), nullptr, true, true);
    // 19 blocks of 16 bytes encrypt 304 of the 305 bytes; the last one stays as it is.
    for (int i = 0; i < 19; ++i) cipher.Cipher20EncryptBlock(record + 16 * i);
  } else {
    cipher.LoadFixedKeys15();
    cipher.Cipher15Apply(record, kOldAuthRecordSize);
  }
  // Seven bytes, which with the 7-byte prefix make the 14-byte header. The version byte tells the
  // reader which of the two encryptions was used.
  std::string fields = std::string(1, char(20)) + '0' + char(authVersion) + Le32(0);
  return prefix +
         Block(0x76, 0, fields + std::string(reinterpret_cast<char*>(record), kOldAuthRecordSize)) +
         EndBlock();
}

TEST_F(AuthInfoTest, OldRecord) {
  for (uint8_t version : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(version));
    ErrState.Clear();
    AuthInfo info;
    EXPECT_TRUE(Check(OldArchive(version, true), true, &info));
    EXPECT_TRUE(info.OldStyle);
    EXPECT_STREQ(info.ArchiveName, "old.kez");
    EXPECT_STREQ(info.Owner, "Old Owner");
    EXPECT_STREQ(info.TimeText, "12 Jan 2004 10:11:12");
    // The old record has its time as text, so the numeric time stays 0.
    EXPECT_EQ(info.CreationTime, 0u);
    // The same structure is passed again, so Failed has to be set anew after a check that passed.
    EXPECT_FALSE(Check(OldArchive(version, false), true, &info));
    EXPECT_EQ(ErrState.Code, 1);
  }
  // The password is a setting with the built-in default.
  std::string archive = OldArchive(1, true);
  // The archive was built under the default password, so the order matters: changing the setting
  // now makes the check decrypt with a different one. Version 1 is used because version 0 takes
  // fixed keys instead.
  setenv(kOldAuthPasswordVariable, "other", 1);
  AuthInfo info;
  EXPECT_FALSE(Check(archive, true, &info));
}

TEST_F(AuthInfoTest, BlockSizeCoversTheWrittenBlock) {
  Signed s = Sign(Prefix(0, PrefixSize()));
  // Largest counted strings, a long owner and a wide name part.
  std::string longOwner(300, 'o');
  // The estimate may be larger than the real block but not smaller, hence the one-sided
  // comparison.
  EXPECT_GE(AuthBlockSize("dir\\x.kez", kOwner), int32_t(DataHeader(AvRecord(s)).size()));
  // The sum is 34 for the header with its name, 8 for four 16-bit lengths, 12 for the wide name,
  // 300 for the owner, 3 count bytes, 65 + 32 + 65 for the strings and 4 for the time: 523.
  EXPECT_GE(AuthBlockSize("dir\\\xe4.kez", longOwner.c_str()),
            int32_t(34 + 8 + 2 * 6 + 300 + 3 + 65 + 32 + 65 + 4));
  // Owner length + 209 + the name part, doubled when it is not printable.
  EXPECT_GE(AuthBlockSize("x.kez", "ab"), 2 + 209 + 5);
}

}  // namespace
