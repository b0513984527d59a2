/*
 * Encrypts and decrypts 16-byte AES blocks through lookup tables shared by every object, and
 * chains them in CBC mode. A constructor that finds the tables empty fills them. Init then stores
 * the chaining value, expands the key and, for mode 1, converts the round keys for decryption. The
 * CBC methods need that setup first; they pass one block at a time through EncryptBlock or
 * DecryptBlock and leave the last ciphertext block in iv_, where the next call picks up the chain.
 */
#include "base/byte_order.h"
#include "crypto/aes.h"

#include <cstring>

namespace {

uint8_t Sbox[256];
uint8_t InvSbox[256];
// Te and Td merge the S-box step and the column mix into one lookup. Table k serves byte k of a
// little-endian column word and equals table 0 rotated left by 8 * k bits.
uint32_t Te[4][256];
uint32_t Td[4][256];
uint32_t InvMix[4][256];  // InvMixColumns of one byte position, for round keys
uint8_t Rcon[10];

inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint8_t B(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

}  // namespace

// Products are formed by adding logarithms to base 3 modulo 255. Zero has no logarithm, so mul and
// the inverse below treat it separately.
void AesBuildTables() {
  uint8_t exp[256], log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    // multiply by the generator 3 modulo 0x11B
    x = static_cast<uint8_t>(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  exp[255] = exp[0];
  auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
    if (!a || !b) return 0;
    return exp[(log[a] + log[b]) % 255];
  };
  for (int i = 0; i < 256; ++i) {
    // An S-box entry is the field inverse XORed with its four left rotations and 0x63. For i = 1
    // the inverse is 1, the rotations are 2, 4, 8 and 16, their XOR is 0x1F, and the entry becomes
    // 0x7C.
    uint8_t inv = i ? exp[(255 - log[i]) % 255] : 0;
    uint8_t s = inv;
    uint8_t r = inv;
    for (int k = 0; k < 4; ++k) {
      r = static_cast<uint8_t>((r << 1) | (r >> 7));
      s ^= r;
    }
    s ^= 0x63;
    Sbox[i] = s;
    InvSbox[s] = static_cast<uint8_t>(i);
  }
  for (int i = 0; i < 256; ++i) {
    uint8_t s = Sbox[i];
    uint32_t te = mul(s, 2) | static_cast<uint32_t>(s) << 8 | static_cast<uint32_t>(s) << 16 |
                  static_cast<uint32_t>(mul(s, 3)) << 24;
    uint8_t v = InvSbox[i];
    uint32_t td = mul(v, 14) | static_cast<uint32_t>(mul(v, 9)) << 8 |
                  static_cast<uint32_t>(mul(v, 13)) << 16 | static_cast<uint32_t>(mul(v, 11)) << 24;
    uint8_t b = static_cast<uint8_t>(i);
    uint32_t im = mul(b, 14) | static_cast<uint32_t>(mul(b, 9)) << 8 |
                  static_cast<uint32_t>(mul(b, 13)) << 16 | static_cast<uint32_t>(mul(b, 11)) << 24;
    for (int k = 0; k < 4; ++k) {
      // Rotl by 0 would shift a 32-bit word by 32, which is undefined, so table 0 takes the value
      // unrotated.
      Te[k][i] = k ? Rotl(te, 8 * k) : te;
      Td[k][i] = k ? Rotl(td, 8 * k) : td;
      InvMix[k][i] = k ? Rotl(im, 8 * k) : im;
    }
  }
  uint8_t rc = 1;
  for (int i = 0; i < 10; ++i) {
    Rcon[i] = rc;
    rc = static_cast<uint8_t>((rc << 1) ^ ((rc & 0x80) ? 0x1B : 0));
  }
}

AesCipher::AesCipher() {
  // In a built S-box entry 0 is 0x63.
  if (Sbox[0] == 0) AesBuildTables();
}

// Mode 1 leaves round keys that suit DecryptBlock only; without the conversion they suit
// EncryptBlock only.
void AesCipher::Init(int mode, const uint8_t key[16], const uint8_t iv[16]) {
  mode_ = mode;
  std::memcpy(iv_, iv, 16);
  ExpandKey(key);
  if (mode_ == 1) MakeDecryptionKeys();
}

void AesCipher::ExpandKey(const uint8_t key[16]) {
  uint32_t w[44];
  for (int i = 0; i < 4; ++i) w[i] = LoadLe32(key + 4 * i);
  for (int i = 4; i < 44; ++i) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      t = (t >> 8) | (t << 24);  // RotWord on little-endian words
      t = Sbox[B(t, 0)] | static_cast<uint32_t>(Sbox[B(t, 1)]) << 8 |
          static_cast<uint32_t>(Sbox[B(t, 2)]) << 16 | static_cast<uint32_t>(Sbox[B(t, 3)]) << 24;
      t ^= Rcon[i / 4 - 1];
    }
    w[i] = w[i - 4] ^ t;
  }
  for (int r = 0; r < 11; ++r)
    for (int c = 0; c < 4; ++c) roundKeys_[r][c] = w[4 * r + c];
  // Volatile stores keep the compiler from dropping this clearing of a local array that is not
  // read again.
  volatile uint32_t* vw = w;
  for (int i = 0; i < 44; ++i) vw[i] = 0;
}

// Must run exactly once after each ExpandKey, since a second pass would transform the keys again.
// Rounds 0 and 10 stay as they are because no column mix applies to them.
void AesCipher::MakeDecryptionKeys() {
  for (int r = 1; r < 10; ++r)
    for (int c = 0; c < 4; ++c) {
      uint32_t k = roundKeys_[r][c];
      roundKeys_[r][c] = InvMix[0][B(k, 0)] ^ InvMix[1][B(k, 1)] ^ InvMix[2][B(k, 2)] ^ InvMix[3][B(k, 3)];
    }
}

void AesCipher::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadLe32(in + 4 * c) ^ roundKeys_[0][c];
  for (int r = 1; r < 10; ++r) {
    for (int c = 0; c < 4; ++c)
      t[c] = Te[0][B(s[c], 0)] ^ Te[1][B(s[(c + 1) & 3], 1)] ^ Te[2][B(s[(c + 2) & 3], 2)] ^
             Te[3][B(s[(c + 3) & 3], 3)] ^ roundKeys_[r][c];
    std::memcpy(s, t, sizeof s);
  }
  // The last round has no column mix, so it uses the plain S-box instead of Te.
  for (int c = 0; c < 4; ++c) {
    uint32_t v = Sbox[B(s[c], 0)] | static_cast<uint32_t>(Sbox[B(s[(c + 1) & 3], 1)]) << 8 |
                 static_cast<uint32_t>(Sbox[B(s[(c + 2) & 3], 2)]) << 16 |
                 static_cast<uint32_t>(Sbox[B(s[(c + 3) & 3], 3)]) << 24;
    StoreLe32(out + 4 * c, v ^ roundKeys_[10][c]);
  }
}

// The equivalent inverse cipher: round keys 1..9 are in InvMixColumns form.
void AesCipher::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint32_t s[4], t[4];
  for (int c = 0; c < 4; ++c) s[c] = LoadLe32(in + 4 * c) ^ roundKeys_[10][c];
  for (int r = 9; r >= 1; --r) {
    for (int c = 0; c < 4; ++c)
      t[c] = Td[0][B(s[c], 0)] ^ Td[1][B(s[(c + 3) & 3], 1)] ^ Td[2][B(s[(c + 2) & 3], 2)] ^
             Td[3][B(s[(c + 1) & 3], 3)] ^ roundKeys_[r][c];
    std::memcpy(s, t, sizeof s);
  }
  for (int c = 0; c < 4; ++c) {
    uint32_t v = InvSbox[B(s[c], 0)] | static_cast<uint32_t>(InvSbox[B(s[(c + 3) & 3], 1)]) << 8 |
                 static_cast<uint32_t>(InvSbox[B(s[(c + 2) & 3], 2)]) << 16 |
                 static_cast<uint32_t>(InvSbox[B(s[(c + 1) & 3], 3)]) << 24;
    StoreLe32(out + 4 * c, v ^ roundKeys_[0][c]);
  }
}

int AesCipher::EncryptCbc(const uint8_t* input, int length, uint8_t* output) {
  if (length <= 0) return 0;
  int blocks = length >> 4;
  for (int i = 0; i < blocks; ++i) {
    uint8_t block[16];
    for (int k = 0; k < 16; ++k) block[k] = static_cast<uint8_t>(input[16 * i + k] ^ iv_[k]);
    // The ciphertext goes straight into iv_, ready to be XORed into the next plaintext block.
    EncryptBlock(block, iv_);
    std::memcpy(output + 16 * i, iv_, 16);
  }
  // A length of 40 gives two blocks and returns 32; the last 8 bytes are neither read nor written.
  return length & ~15;
}

int AesCipher::DecryptCbc(const uint8_t* input, int length, uint8_t* output) {
  if (input == nullptr || length <= 0) return 0;
  int blocks = length >> 4;
  for (int i = 0; i < blocks; ++i) {
    uint8_t cipherBlock[16], plain[16];
    // The ciphertext is saved first because in-place output overwrites it, and it is still needed
    // as the next chaining value.
    std::memcpy(cipherBlock, input + 16 * i, 16);
    DecryptBlock(cipherBlock, plain);
    for (int k = 0; k < 16; ++k) output[16 * i + k] = static_cast<uint8_t>(plain[k] ^ iv_[k]);
    std::memcpy(iv_, cipherBlock, 16);
  }
  return length & ~15;
}

void AesCipher::Wipe() {
  volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(roundKeys_);
  for (size_t i = 0; i < sizeof roundKeys_; ++i) p[i] = 0;
  volatile uint8_t* q = iv_;
  for (int i = 0; i < 16; ++i) q[i] = 0;
}
