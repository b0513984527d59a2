#include "crypto/archive_cipher.h"

#include <cstring>

#include "base/console.h"
#include "base/error_state.h"
#include "crypto/sha1.h"
#include "platform/random.h"

namespace {

KeyCacheEntry gKeyCache[kKeyCacheEntries];
uint32_t gKeyCacheSlot = 0;

constexpr uint32_t kKeyRounds = 0x40000;

void WipeBytes(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// Set up before main and wiped at exit and on a user break, so no derived
// key outlives the run.
struct KeyCacheLifetime {
  KeyCacheLifetime() {
    KeyCacheInit();
    BreakWipeHook = KeyCacheWipe;
  }
  ~KeyCacheLifetime() { KeyCacheWipe(); }
} gKeyCacheLifetime;

void DigestPassword(const char* password, uint8_t digest[20]) {
  uint8_t text[kMaxPasswordBuffer];
  size_t length = strnlen(password, kMaxPasswordBuffer - 1);
  std::memcpy(text, password, length);
  Sha1Context context;
  Sha1Init(context);
  Sha1Update(context, text, length);
  uint32_t words[5];
  Sha1Final(context, words);
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  WipeBytes(words, sizeof words);
  WipeBytes(text, sizeof text);
}

const KeyCacheEntry* FindCached(const uint8_t digest[20], const uint8_t* salt) {
  for (const KeyCacheEntry& e : gKeyCache) {
    if (!e.used || std::memcmp(e.passwordDigest, digest, 20) != 0) continue;
    if (salt != nullptr ? (e.saltPresent && std::memcmp(e.salt, salt, kSaltSize) == 0) : !e.saltPresent)
      return &e;
  }
  return nullptr;
}

}  // namespace

void KeyCacheInit() {
  std::memset(gKeyCache, 0, sizeof gKeyCache);
  gKeyCacheSlot = 0;
}

// Async-signal-safe: plain volatile stores only.
void KeyCacheWipe() {
  for (KeyCacheEntry& e : gKeyCache) {
    WipeBytes(e.key, sizeof e.key);
    WipeBytes(e.iv, sizeof e.iv);
    WipeBytes(e.passwordDigest, sizeof e.passwordDigest);
    e.used = 0;
  }
}

const KeyCacheEntry* KeyCacheEntries() { return gKeyCache; }
uint32_t KeyCacheSlot() { return gKeyCacheSlot; }

void DeriveAesKey(const char* password, const uint8_t* salt, uint8_t key[16], uint8_t iv[16]) {
  // Units of the password (sign-extended bytes, little-endian pairs), then the salt.
  uint8_t buffer[2 * (kMaxPasswordBuffer - 1) + kSaltSize];
  size_t length = 0;
  for (int i = 0; i < kMaxPasswordBuffer - 1 && password[i] != '\0'; ++i) {
    uint16_t unit = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(password[i])));
    buffer[length++] = static_cast<uint8_t>(unit);
    buffer[length++] = static_cast<uint8_t>(unit >> 8);
  }
  if (salt != nullptr) {
    std::memcpy(buffer + length, salt, kSaltSize);
    length += kSaltSize;
  }
  // One buffer for all rounds: the hash rewrites long stretches of it in
  // place and later rounds hash those changed bytes, which stored keys rely on.
  Sha1Context context;
  Sha1Init(context);
  for (uint32_t r = 0; r < kKeyRounds; ++r) {
    Sha1Update(context, buffer, length);
    uint8_t round[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r >> 16)};
    Sha1Update(context, round, 3);
    if (r % 0x4000 == 0) {
      Sha1Context copy = context;
      uint32_t digest[5];
      Sha1Final(copy, digest);
      iv[r / 0x4000] = static_cast<uint8_t>(digest[4]);
      WipeBytes(digest, sizeof digest);
    }
  }
  uint32_t digest[5];
  Sha1Final(context, digest);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) key[4 * k + m] = static_cast<uint8_t>(digest[k] >> (8 * m));
  WipeBytes(digest, sizeof digest);
  WipeBytes(buffer, sizeof buffer);
}

ArchiveCipher::ArchiveCipher() {
  std::memset(substTable_, 0, sizeof substTable_);
  std::memset(key20_, 0, sizeof key20_);
  std::memset(key15_, 0, sizeof key15_);
  std::memset(key13_, 0, sizeof key13_);
  std::memset(aesKey_, 0, sizeof aesKey_);
  std::memset(aesIv_, 0, sizeof aesIv_);
}

void ArchiveCipher::SetPassword(const char* password, const uint8_t* salt, bool encrypt, bool old) {
  if (password == nullptr || password[0] == '\0') return;
  if (old) {
    SetOldPassword(password);
    return;
  }
  uint8_t digest[20];
  DigestPassword(password, digest);
  if (const KeyCacheEntry* hit = FindCached(digest, salt)) {
    std::memcpy(aesKey_, hit->key, 16);
    std::memcpy(aesIv_, hit->iv, 16);
  } else {
    DeriveAesKey(password, salt, aesKey_, aesIv_);
    KeyCacheEntry& e = gKeyCache[gKeyCacheSlot];
    std::memcpy(e.passwordDigest, digest, 20);
    e.used = 1;
    e.saltPresent = salt != nullptr;
    if (salt != nullptr) std::memcpy(e.salt, salt, kSaltSize);
    else std::memset(e.salt, 0, kSaltSize);
    std::memcpy(e.key, aesKey_, 16);
    std::memcpy(e.iv, aesIv_, 16);
    gKeyCacheSlot = (gKeyCacheSlot + 1) & 3;
  }
  WipeBytes(digest, sizeof digest);
  aes_.Init(encrypt ? 0 : 1, aesKey_, aesIv_);
}

int ArchiveCipher::EncryptBuffer(uint8_t* buffer, int length) { return aes_.EncryptCbc(buffer, length, buffer); }

int ArchiveCipher::DecryptBuffer(uint8_t* buffer, int length) { return aes_.DecryptCbc(buffer, length, buffer); }

void ArchiveCipher::Wipe() {
  aes_.Wipe();
  WipeBytes(substTable_, sizeof substTable_);
  WipeBytes(key20_, sizeof key20_);
  WipeBytes(key15_, sizeof key15_);
  WipeBytes(key13_, sizeof key13_);
  WipeBytes(aesKey_, sizeof aesKey_);
  WipeBytes(aesIv_, sizeof aesIv_);
}

void RandomSalt(uint8_t* buffer, int length) {
  if (length <= 0) return;
  if (length > 16) length = 16;
  // Salts come from the system's random source only: a clock value could
  // repeat between runs and give two archives the same keys.
  // A first byte of 0 marks a salt not drawn yet: a salt that began with it
  // would be drawn again for every header, and an archive would then carry
  // many salts where its readers expect one.
  do {
    if (!HostRandomBytes(buffer, static_cast<size_t>(length))) {
      ErrState.ReportFatal(nullptr, "%s", MessageText("Cannot get random data for the salt"));
      ErrState.Raise(2);
    }
  } while (buffer[0] == 0);
}
