/*
 * Holds SHA-1 and AES-128 in CBC mode to published test vectors and pins down side effects on
 * buffers and contexts. Messages are fed in pieces of several sizes, since buffering across calls
 * must not change a digest, and CBC data is split over calls, since the chain value has to carry
 * over. The hash tests also fix which bytes of the caller's buffer are overwritten, so input that
 * is needed later must be copied first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/sha1.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Unhex(const std::string& s) {
  std::vector<uint8_t> v;
  // Takes two digits per byte; the i + 1 bound drops an unpaired last digit, so "abc" gives the
  // single byte 0xab.
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return v;
}

// The message is taken by value because Sha1Update may overwrite the bytes it is given. A piece of
// 0 would never advance the loop, and an empty message goes from init straight to final.
std::string DigestHex(std::string message, size_t piece) {
  Sha1Context c;
  Sha1Init(c);
  for (size_t at = 0; at < message.size(); at += piece)
    Sha1Update(c, reinterpret_cast<uint8_t*>(&message[at]), std::min(piece, message.size() - at));
  uint32_t out[5];
  Sha1Final(c, out);
  char buf[41];
  snprintf(buf, sizeof buf, "%08x%08x%08x%08x%08x", out[0], out[1], out[2], out[3], out[4]);
  return buf;
}

TEST(Sha1, StandardVectorsInAnySplit) {
  struct Case {
    std::string message, digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000001)})
      EXPECT_EQ(DigestHex(c.message, piece), c.digest) << c.message.size() << " bytes, pieces of " << piece;
}

TEST(Sha1, DigestWordsAreHostOrderAndContextIsWiped) {
  Sha1Context c;
  Sha1Init(c);
  uint8_t abc[] = {'a', 'b', 'c'};
  Sha1Update(c, abc, 3);
  uint32_t out[5];
  Sha1Final(c, out);
  EXPECT_EQ(out[0], 0xA9993E36u);
  Sha1Context zero;
  std::memset(&zero, 0, sizeof zero);
  // Compares every byte of the struct, padding included, so Sha1Final has to clear the whole
  // context and not just the digest state.
  EXPECT_EQ(std::memcmp(&c, &zero, sizeof c), 0);
}

TEST(Sha1, RewritesWholeBlocksOfTheCallersBufferInPlace) {
  // 64 bytes into a fresh context go through the context's copy: untouched.
  std::vector<uint8_t> data(200);
  // Since 7 is odd, the values repeat only after 256 steps, so all 200 bytes differ from each
  // other.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> original = data;
  Sha1Context c;
  Sha1Init(c);
  Sha1Update(c, data.data(), 64);
  EXPECT_EQ(data, original);

  // 128 bytes: the first 64 stay, the second 64 become the schedule.
  Sha1Init(c);
  Sha1Update(c, data.data(), 128);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, original.begin()));
  EXPECT_FALSE(std::equal(data.begin() + 64, data.begin() + 128, original.begin() + 64));

  // 10 waiting, then 200: bytes 54..181 rewritten, 0..53 and 182..199 kept.
  data = original;
  std::vector<uint8_t> ten(original.begin(), original.begin() + 10);
  Sha1Init(c);
  Sha1Update(c, ten.data(), 10);
  // The first 54 bytes complete the waiting 10 to a block inside the context. Whole blocks then
  // start at 54 and 118, and the last 18 bytes, from 182, wait for more.
  Sha1Update(c, data.data(), 200);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 54, original.begin()));
  EXPECT_FALSE(std::equal(data.begin() + 54, data.begin() + 118, original.begin() + 54));
  EXPECT_FALSE(std::equal(data.begin() + 118, data.begin() + 182, original.begin() + 118));
  EXPECT_TRUE(std::equal(data.begin() + 182, data.end(), original.begin() + 182));
}

TEST(Aes, Fips197BlockBothWays) {
  std::vector<uint8_t> key = Unhex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> plain = Unhex("00112233445566778899aabbccddeeff");
  uint8_t zeroIv[16] = {};
  AesCipher enc;
  enc.Init(0, key.data(), zeroIv);
  uint8_t out[16];
  enc.EncryptBlock(plain.data(), out);
  EXPECT_EQ(Hex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  AesCipher dec;
  dec.Init(1, key.data(), zeroIv);
  uint8_t back[16];
  dec.DecryptBlock(out, back);
  EXPECT_EQ(Hex(back, 16), "00112233445566778899aabbccddeeff");
}

const char* kCbcKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kCbcIv = "000102030405060708090a0b0c0d0e0f";
const char* kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kCbcCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

TEST(Aes, Sp80038aCbcInPiecesAndInPlace) {
  std::vector<uint8_t> key = Unhex(kCbcKey), iv = Unhex(kCbcIv), buf = Unhex(kCbcPlain);
  AesCipher enc;
  enc.Init(0, key.data(), iv.data());
  EXPECT_EQ(enc.EncryptCbc(buf.data(), 16, buf.data()), 16);
  // Must chain from the last ciphertext block of the call before; restarting from the initial
  // value would break the match from byte 16 on.
  EXPECT_EQ(enc.EncryptCbc(buf.data() + 16, 48, buf.data() + 16), 48);
  EXPECT_EQ(Hex(buf.data(), buf.size()), kCbcCipher);

  AesCipher dec;
  dec.Init(1, key.data(), iv.data());
  // Decrypting in place needs each ciphertext block saved before it is overwritten, because the
  // next block is XORed with it. The split at 32 differs from the one used to encrypt, which must
  // not matter.
  EXPECT_EQ(dec.DecryptCbc(buf.data(), 32, buf.data()), 32);
  EXPECT_EQ(dec.DecryptCbc(buf.data() + 32, 32, buf.data() + 32), 32);
  EXPECT_EQ(Hex(buf.data(), buf.size()), kCbcPlain);
}

TEST(Aes, PartialAndEmptyLengths) {
  std::vector<uint8_t> key = Unhex(kCbcKey), iv = Unhex(kCbcIv);
  std::vector<uint8_t> buf(20, 0xAB);
  AesCipher enc;
  enc.Init(0, key.data(), iv.data());
  EXPECT_EQ(enc.EncryptCbc(buf.data(), 0, buf.data()), 0);
  EXPECT_EQ(enc.EncryptCbc(buf.data(), -5, buf.data()), 0);
  // Only whole blocks count: 20 bytes give one block of 16, and the last 4 stay as they were.
  EXPECT_EQ(enc.EncryptCbc(buf.data(), 20, buf.data()), 16);
  for (int i = 16; i < 20; ++i) EXPECT_EQ(buf[i], 0xAB);
  // The empty calls left the chain at the initial value: a fresh cipher agrees.
  std::vector<uint8_t> again(16, 0xAB);
  AesCipher fresh;
  fresh.Init(0, key.data(), iv.data());
  fresh.EncryptCbc(again.data(), 16, again.data());
  EXPECT_TRUE(std::equal(again.begin(), again.end(), buf.begin()));
  AesCipher dec;
  dec.Init(1, key.data(), iv.data());
  // A null input yields 0 even though the length is a whole block.
  EXPECT_EQ(dec.DecryptCbc(nullptr, 16, buf.data()), 0);
}

}  // namespace
