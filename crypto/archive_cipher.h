// The encryption state of every format version: AES-128 keyed from a
// password and salt for the current format, and the older ciphers kept for
// reading archives of earlier versions.
#pragma once

#include <cstdint>

#include "crypto/aes.h"

constexpr int kMaxPasswordBuffer = 128;  // every password holder's buffer size
constexpr int kSaltSize = 8;

class ArchiveCipher {
 public:
  ArchiveCipher();

  // Keys the cipher; an empty password changes nothing. `salt` may be null.
  void SetPassword(const char* password, const uint8_t* salt, bool encrypt, bool old);

  // AES-128 CBC in place over length >> 4 whole blocks; returns the bytes done.
  int EncryptBuffer(uint8_t* buffer, int length);
  int DecryptBuffer(uint8_t* buffer, int length);

  // Older ciphers, for reading earlier format versions.
  void DeriveStreamKeys(const char* password);
  void LoadFixedKeys15();
  void LoadFixedKeys13();
  void Cipher20EncryptBlock(uint8_t block[16]);
  void Cipher20DecryptBlock(uint8_t block[16]);
  void Cipher20MixKeys(const uint8_t block[16]);
  // mode 0: version-1.3 decryption, 1: version-1.3 encryption, other: version 1.5.
  void StreamCrypt(uint8_t* buffer, int length, int mode);
  void Cipher13Decrypt(uint8_t* buffer, int length);
  void Cipher13Encrypt(uint8_t* buffer, int length);
  void Cipher15Apply(uint8_t* buffer, int length);

  // Overwrites every key the object holds.
  void Wipe();

  // For tests: the key and initial value the last current-form keying used.
  const uint8_t* DerivedKey() const { return aesKey_; }
  const uint8_t* DerivedIv() const { return aesIv_; }

 private:
  void SetOldPassword(const char* password);
  uint32_t Subst(uint32_t t) const;
  void Cipher20Rounds(uint8_t block[16], bool reverse) const;

  AesCipher aes_;
  uint8_t substTable_[256];
  uint32_t key20_[4];
  uint16_t key15_[4];
  uint8_t key13_[3];
  uint8_t aesKey_[16];
  uint8_t aesIv_[16];
};

// The program-wide cache of the last four key derivations.
// The password is kept only as its SHA-1 digest: enough to recognise it,
// not to recover it.
struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  uint8_t passwordDigest[20];
  uint8_t used;
  uint8_t saltPresent;
  uint8_t salt[kSaltSize];
};

constexpr int kKeyCacheEntries = 4;

void KeyCacheInit();
void KeyCacheWipe();
// For tests: the cache's entries and its next slot.
const KeyCacheEntry* KeyCacheEntries();
uint32_t KeyCacheSlot();

// Fills `length` (at most 16) bytes with salt.
void RandomSalt(uint8_t* buffer, int length);

// Derives the current-form key and initial value without the cache.
void DeriveAesKey(const char* password, const uint8_t* salt, uint8_t key[16], uint8_t iv[16]);
