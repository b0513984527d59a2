#include "crypto/archive_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/sha1.h"

namespace {

// The derivation as it would be if each round hashed an untouched copy of
// the password units and salt.
void DeriveFromCopies(const std::vector<uint8_t>& input, uint8_t key[16], uint8_t iv[16]) {
  Sha1Context c;
  Sha1Init(c);
  for (uint32_t r = 0; r < 0x40000; ++r) {
    std::vector<uint8_t> copy = input;
    Sha1Update(c, copy.data(), copy.size());
    uint8_t round[3] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)};
    Sha1Update(c, round, 3);
    if (r % 0x4000 == 0) {
      Sha1Context snap = c;
      uint32_t d[5];
      Sha1Final(snap, d);
      iv[r / 0x4000] = uint8_t(d[4]);
    }
  }
  uint32_t d[5];
  Sha1Final(c, d);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) key[4 * k + m] = uint8_t(d[k] >> (8 * m));
}

std::vector<uint8_t> Units(const std::string& password, const uint8_t* salt) {
  std::vector<uint8_t> v;
  for (char ch : password) {
    uint16_t unit = uint16_t(int16_t(static_cast<signed char>(ch)));
    v.push_back(uint8_t(unit));
    v.push_back(uint8_t(unit >> 8));
  }
  if (salt) v.insert(v.end(), salt, salt + 8);
  return v;
}

const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(KeyDerivation, ShortInputsEqualUntouchedCopiesLongOnesDoNot) {
  struct Case {
    std::string password;
    const uint8_t* salt;
    bool rewritten;  // long enough for whole 64-byte stretches to be hashed in place
  } cases[] = {
      {"secret", nullptr, false},
      {"\xE9t\xE9", kSalt, false},  // bytes above 0x7F are sign-extended to 0xFFxx units
      {std::string(32, 'p'), nullptr, false},   // 64 bytes
      {std::string(33, 'p'), nullptr, true},    // 66 bytes
      {std::string(29, 'q'), kSalt, true},      // 58 + 8 = 66 bytes
  };
  for (const Case& c : cases) {
    uint8_t key[16], iv[16], refKey[16], refIv[16];
    DeriveAesKey(c.password.c_str(), c.salt, key, iv);
    DeriveFromCopies(Units(c.password, c.salt), refKey, refIv);
    bool same = std::memcmp(key, refKey, 16) == 0 && std::memcmp(iv, refIv, 16) == 0;
    EXPECT_EQ(same, !c.rewritten) << c.password.size() << " characters";
  }
  // Sign extension: E9 FF, not E9 00.
  uint8_t key[16], iv[16], wrongKey[16], wrongIv[16];
  DeriveAesKey("\xE9", nullptr, key, iv);
  DeriveFromCopies({0xE9, 0x00}, wrongKey, wrongIv);
  EXPECT_NE(std::memcmp(key, wrongKey, 16), 0);
}

TEST(KeyCache, HitsMissesAndRoundRobin) {
  KeyCacheInit();
  ArchiveCipher cipher;
  const uint8_t otherSalt[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  cipher.SetPassword("pw", nullptr, true, false);
  cipher.SetPassword("pw", kSalt, true, false);
  cipher.SetPassword("pw", otherSalt, true, false);
  EXPECT_EQ(KeyCacheSlot(), 3u);
  cipher.SetPassword("pw", kSalt, false, false);  // hit: slot stays
  EXPECT_EQ(KeyCacheSlot(), 3u);
  EXPECT_EQ(KeyCacheEntries()[0].saltPresent, 0);
  EXPECT_EQ(KeyCacheEntries()[1].saltPresent, 1);
  cipher.SetPassword("pw2", nullptr, true, false);
  cipher.SetPassword("pw3", nullptr, true, false);  // fifth: replaces slot 0
  EXPECT_EQ(KeyCacheSlot(), 1u);
  // "pw3" replaced the first entry: "pw" without salt must be derived again.
  cipher.SetPassword("pw", nullptr, true, false);
  EXPECT_EQ(KeyCacheSlot(), 2u);
  // No entry holds the password text itself.
  for (int i = 0; i < kKeyCacheEntries; ++i)
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&KeyCacheEntries()[i]), sizeof(KeyCacheEntry)).find("pw"),
              std::string::npos);
  KeyCacheWipe();
  for (int i = 0; i < kKeyCacheEntries; ++i) EXPECT_EQ(KeyCacheEntries()[i].used, 0);
}

TEST(ArchiveCipher, RoundTripChainsAndEmptyPasswordKeepsKeying) {
  std::vector<uint8_t> data(80);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  std::vector<uint8_t> buf = data;
  ArchiveCipher enc;
  enc.SetPassword("hunter2", kSalt, true, false);
  enc.SetPassword("", kSalt, true, false);  // no effect
  EXPECT_EQ(enc.EncryptBuffer(buf.data(), 32), 32);
  EXPECT_EQ(enc.EncryptBuffer(buf.data() + 32, 48), 48);
  EXPECT_NE(buf, data);
  ArchiveCipher dec;
  dec.SetPassword("hunter2", kSalt, false, false);
  EXPECT_EQ(dec.DecryptBuffer(buf.data(), 80), 80);
  EXPECT_EQ(buf, data);
}

TEST(RandomSalt, FillsOnlyTheAskedBytesAndDiffers) {
  uint8_t a[16] = {}, b[16] = {};
  RandomSalt(a, 8);
  RandomSalt(b, 8);
  EXPECT_NE(std::memcmp(a, b, 8), 0);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(a[i], 0);
}

// The writers take a first byte of 0 for "no salt yet"; one in 256 drawn
// salts began with it and was then drawn again for every header.
TEST(RandomSalt, NeverStartsWithTheNotDrawnMark) {
  for (int i = 0; i < 4096; ++i) {
    uint8_t salt[8] = {};
    RandomSalt(salt, 8);
    ASSERT_NE(salt[0], 0) << "draw " << i;
  }
}

TEST(OldCiphers, EachDirectionUndoesTheOtherAcrossPieces) {
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
  for (const char* password : {"odd", "even", "a much longer password of thirty"}) {
    // Version 2.0 block cipher: keys change after every block, from the ciphertext.
    ArchiveCipher enc, dec;
    enc.SetPassword(password, nullptr, true, true);
    dec.SetPassword(password, nullptr, false, true);
    std::vector<uint8_t> buf = data;
    for (size_t at = 0; at < buf.size(); at += 16) enc.Cipher20EncryptBlock(buf.data() + at);
    EXPECT_NE(std::memcmp(buf.data(), buf.data() + 16, 16), 0);
    for (size_t at = 0; at < buf.size(); at += 16) dec.Cipher20DecryptBlock(buf.data() + at);
    EXPECT_EQ(buf, data) << password;

    // Stream ciphers 1.3 and 1.5, fed in uneven pieces.
    for (int mode : {0, 2}) {
      ArchiveCipher a, b;
      a.DeriveStreamKeys(password);
      b.DeriveStreamKeys(password);
      buf = data;
      a.StreamCrypt(buf.data(), 64, mode == 0 ? 1 : 2);
      EXPECT_NE(buf, data);
      b.StreamCrypt(buf.data(), 5, mode);
      b.StreamCrypt(buf.data() + 5, 59, mode);
      EXPECT_EQ(buf, data) << password << " mode " << mode;
    }
  }
  // Two blocks of equal plain bytes encrypt differently.
  ArchiveCipher enc;
  enc.SetPassword("x", nullptr, true, true);
  uint8_t one[16] = {}, two[16] = {};
  enc.Cipher20EncryptBlock(one);
  enc.Cipher20EncryptBlock(two);
  EXPECT_NE(std::memcmp(one, two, 16), 0);
}

}  // namespace
