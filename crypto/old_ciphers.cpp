// The ciphers of earlier format versions; only ever used to read old data.
#include <cstring>

#include "base/byte_order.h"
#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"

namespace {

// Start values of the older ciphers. They are part of the old formats, not
// secrets: data encrypted without a password used the fixed keys.
constexpr uint32_t kStartKeys20[4] = {0x3B1F6C9Du, 0xA4E25071u, 0x5D8C13B6u, 0xC97A04E3u};
constexpr uint16_t kFixedKeys15[4] = {0x4765, 0x9B21, 0x1E6D, 0xA35C};
constexpr uint8_t kFixedKeys13[3] = {0x2A, 0x71, 0xC4};
constexpr uint16_t kAddend15 = 0x1235;

// The table the password permutes: a fixed byte permutation.
void StartTable(uint8_t table[256]) {
  // The factor 167 is odd, so the 256 results are all different: 0 gives 91, 1 gives 258 & 0xFF =
  // 2.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>((i * 167 + 91) & 0xFF);
}

// n must be 1 to 31; 0 would shift by 32, which is undefined.
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }


}  // namespace

// Sets up the keys of all the older ciphers from one password. The stream keys use its full
// length, while the block cipher sees only what fits the buffer. An empty password leaves key20_
// and the table at their start values.
void ArchiveCipher::SetOldPassword(const char* password) {
  // Entry 1 of a built CRC table is not zero, so it tells whether the table has been filled.
  if (CrcTable[1] == 0) BuildCrcTable();
  DeriveStreamKeys(password);
  std::memcpy(key20_, kStartKeys20, sizeof key20_);
  uint8_t buffer[kMaxPasswordBuffer] = {};
  size_t length = std::strlen(password);
  if (length > kMaxPasswordBuffer - 1) length = kMaxPasswordBuffer - 1;
  std::memcpy(buffer, password, length);
  StartTable(substTable_);
  for (int n = 0; n < 256; ++n) {
    for (size_t j = 0; j < length; j += 2) {
      // j + 1 <= 127, inside the zero-filled buffer even for odd lengths.
      uint8_t a = static_cast<uint8_t>(CrcTable[(buffer[j] - n) & 0xFF]);
      uint8_t b = static_cast<uint8_t>(CrcTable[(buffer[j + 1] + n) & 0xFF]);
      // Walks a up to b, wrapping at 256, and swaps entries on the way. With j = 0, a = 5 and b =
      // 7 it swaps 5 with 6, then 6 with 8. Only swaps are made, so the table stays a permutation.
      for (uint32_t s = 1; a != b; ++s) {
        uint8_t other = static_cast<uint8_t>(a + j + s);
        uint8_t t = substTable_[a];
        substTable_[a] = substTable_[other];
        substTable_[other] = t;
        a = static_cast<uint8_t>(a + 1);
      }
    }
  }
  // The encrypted bytes are thrown away; the purpose is the change each block makes to key20_. A
  // length of 20 runs two blocks, the second filled up with zeros. The table must be final by now,
  // because the rounds read it.
  for (size_t j = 0; j < length; j += 16) Cipher20EncryptBlock(buffer + j);
  std::memset(buffer, 0, sizeof buffer);
}

uint32_t ArchiveCipher::Subst(uint32_t t) const {
  return substTable_[t & 0xFF] | static_cast<uint32_t>(substTable_[(t >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(substTable_[(t >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(substTable_[t >> 24]) << 24;
}

// The 32 rounds in place; decryption runs the same step with the keys in
// reverse order.
void ArchiveCipher::Cipher20Rounds(uint8_t block[16], bool reverse) const {
  uint32_t r0 = LoadLe32(block) ^ key20_[0], r1 = LoadLe32(block + 4) ^ key20_[1];
  uint32_t r2 = LoadLe32(block + 8) ^ key20_[2], r3 = LoadLe32(block + 12) ^ key20_[3];
  for (int n = 0; n < 32; ++n) {
    // Forward, the keys go 0, 1, 2, 3 and repeat; in reverse, round 0 takes 31 & 3 = 3.
    uint32_t k = key20_[(reverse ? 31 - n : n) & 3];
    uint32_t t = (Rotl(r3, 11) + r2) ^ k;
    uint32_t n0 = r0 ^ Subst(t);
    uint32_t u = k + (Rotl(r2, 17) ^ r3);
    uint32_t n1 = r1 ^ Subst(u);
    r0 = r2;
    r1 = r3;
    r2 = n0;
    r3 = n1;
  }
  // The halves are stored swapped, which puts them where the same rounds need them to undo the
  // work.
  StoreLe32(block, r2 ^ key20_[0]);
  StoreLe32(block + 4, r3 ^ key20_[1]);
  StoreLe32(block + 8, r0 ^ key20_[2]);
  StoreLe32(block + 12, r1 ^ key20_[3]);
}

// The keys change after each block according to its ciphertext, so blocks must be processed in
// order, with none skipped.
void ArchiveCipher::Cipher20EncryptBlock(uint8_t block[16]) {
  Cipher20Rounds(block, false);
  Cipher20MixKeys(block);
}

void ArchiveCipher::Cipher20DecryptBlock(uint8_t block[16]) {
  uint8_t input[16];
  // The ciphertext is saved first because the rounds overwrite it, and the keys must be mixed with
  // the same bytes that encryption used.
  std::memcpy(input, block, 16);
  Cipher20Rounds(block, true);
  Cipher20MixKeys(input);
}

void ArchiveCipher::Cipher20MixKeys(const uint8_t block[16]) {
  // Each key word takes in four bytes: key20_[1] gets the table entries for bytes 1, 5, 9 and 13.
  for (int g = 0; g < 16; g += 4)
    for (int j = 0; j < 4; ++j) key20_[j] ^= CrcTable[block[g + j]];
}

void ArchiveCipher::DeriveStreamKeys(const char* password) {
  if (CrcTable[1] == 0) BuildCrcTable();
  size_t length = std::strlen(password);
  uint32_t v = Crc32Update(0xFFFFFFFFu, password, length);
  key15_[0] = static_cast<uint16_t>(v);
  key15_[1] = static_cast<uint16_t>(v >> 16);
  key15_[2] = key15_[3] = 0;
  key13_[0] = key13_[1] = key13_[2] = 0;
  for (size_t i = 0; i < length; ++i) {
    uint8_t p = static_cast<uint8_t>(password[i]);
    key13_[0] = static_cast<uint8_t>(key13_[0] + p);
    key13_[1] ^= p;
    uint8_t b2 = static_cast<uint8_t>(key13_[2] + p);
    // Rotates the byte left by one: a password of the single byte 0x61 leaves 0xC2 here.
    key13_[2] = static_cast<uint8_t>((b2 << 1) | (b2 >> 7));
    key15_[2] = static_cast<uint16_t>(key15_[2] ^ p ^ static_cast<uint16_t>(CrcTable[p]));
    key15_[3] = static_cast<uint16_t>(key15_[3] + static_cast<uint16_t>(CrcTable[p] >> 16) + p);
  }
}

void ArchiveCipher::LoadFixedKeys15() { std::memcpy(key15_, kFixedKeys15, sizeof key15_); }
void ArchiveCipher::LoadFixedKeys13() { std::memcpy(key13_, kFixedKeys13, sizeof key13_); }

void ArchiveCipher::StreamCrypt(uint8_t* buffer, int length, int mode) {
  if (mode == 0) Cipher13Decrypt(buffer, length);
  else if (mode == 1) Cipher13Encrypt(buffer, length);
  else Cipher15Apply(buffer, length);
}

// The key bytes advance with each data byte but do not depend on it, so a stream may be split over
// several calls as long as they stay in order. With keys 1, 2, 3 the first step gives 5, then 6,
// and 6 is added to the byte.
void ArchiveCipher::Cipher13Encrypt(uint8_t* buffer, int length) {
  for (int i = 0; i < length; ++i) {
    key13_[1] = static_cast<uint8_t>(key13_[1] + key13_[2]);
    key13_[0] = static_cast<uint8_t>(key13_[0] + key13_[1]);
    buffer[i] = static_cast<uint8_t>(buffer[i] + key13_[0]);
  }
}

void ArchiveCipher::Cipher13Decrypt(uint8_t* buffer, int length) {
  for (int i = 0; i < length; ++i) {
    key13_[1] = static_cast<uint8_t>(key13_[1] + key13_[2]);
    key13_[0] = static_cast<uint8_t>(key13_[0] + key13_[1]);
    buffer[i] = static_cast<uint8_t>(buffer[i] - key13_[0]);
  }
}

// The data is only XORed with the high byte of w[0], so the same call encrypts and decrypts when
// started from the same keys.
void ArchiveCipher::Cipher15Apply(uint8_t* buffer, int length) {
  // Needed here as well, since LoadFixedKeys15 sets keys without building the table.
  if (CrcTable[1] == 0) BuildCrcTable();
  uint16_t* w = key15_;
  for (int i = 0; i < length; ++i) {
    w[0] = static_cast<uint16_t>(w[0] + kAddend15);
    uint32_t e = CrcTable[(w[0] >> 1) & 0xFF];
    w[1] = static_cast<uint16_t>(w[1] ^ static_cast<uint16_t>(e));
    w[2] = static_cast<uint16_t>(w[2] - static_cast<uint16_t>(e >> 16));
    w[0] = static_cast<uint16_t>(w[0] ^ w[2]);
    uint16_t r = static_cast<uint16_t>((w[3] >> 1) | (w[3] << 15));
    r = static_cast<uint16_t>(r ^ w[1]);
    w[3] = static_cast<uint16_t>((r >> 1) | (r << 15));
    w[0] = static_cast<uint16_t>(w[0] ^ w[3]);
    buffer[i] = static_cast<uint8_t>(buffer[i] ^ (w[0] >> 8));
  }
}
