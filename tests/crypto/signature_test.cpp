// Signing and verification: message digests, nonces, the texts and every
// kind of tampering.
#include "crypto/signature.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "crypto/ec_curve.h"
#include "crypto/ec_field.h"

namespace {

const char kPrivate[] = "test signer private key text";

// A linear congruential generator with unsigned wraparound, so a size and seed give the same bytes
// on every run. Bits 16 to 23 are used because the low bits of such a generator have short
// periods.
std::vector<uint8_t> Data(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = uint8_t(seed >> 16);
  }
  return data;
}

// Takes a copy because signing hashes the buffer in place and can overwrite it; callers go on to
// verify the same data.
std::string Sign(std::vector<uint8_t> data) {
  char out[kSignatureTextSize];
  EXPECT_TRUE(SignData(data.data(), data.size(), nullptr, kPrivate, out));
  return out;
}

bool Verify(std::vector<uint8_t> data, const std::string& publicKey, const std::string& signature) {
  return VerifyBlock(data.data(), data.size(), publicKey.c_str(), signature.c_str());
}

std::string PublicKey() {
  char out[kKeyTextSize];
  EXPECT_TRUE(DerivePublicKey(kPrivate, out));
  return out;
}

// Replaces one hex digit at a position with another value.
std::string Flip(std::string text, size_t pos) {
  text[pos] = text[pos] == '0' ? '1' : '0';
  return text;
}

TEST(Signature, RoundTripIsDeterministic) {
  std::vector<uint8_t> data = Data(1000, 1);
  std::string key = PublicKey();
  std::string sig = Sign(data);
  EXPECT_EQ(sig, Sign(data));
  EXPECT_TRUE(Verify(data, key, sig));
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The text is two decimal digits giving the length of s in hex digits, then s, then r. Numbers
  // are written in whole 16-bit limbs of four digits, hence the multiple of 4, and 64 digits hold
  // 256 bits.
  size_t sLength = size_t(std::stoi(sig.substr(0, 2)));
  EXPECT_EQ(sLength % 4, 0u);
  EXPECT_LE(sLength, 64u);
  EXPECT_LE(sig.size() - 2 - sLength, 64u);
  // The field tables do not outlive the call.
  EXPECT_EQ(FieldAntilog, nullptr);
  // Another key text signs differently and does not verify with this key.
  char other[kSignatureTextSize];
  std::vector<uint8_t> copy = data;
  ASSERT_TRUE(SignData(copy.data(), copy.size(), nullptr, "another key", other));
  EXPECT_FALSE(Verify(data, key, other));
}

TEST(Signature, EmptyAndLongData) {
  std::string key = PublicKey();
  // The sizes include an empty block, both sides of a 64-byte block, the 127 bytes at which
  // hashing starts to rewrite the buffer, and one above 65535.
  for (size_t size : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(127), size_t(70000)}) {
    std::vector<uint8_t> data = Data(size, uint32_t(size));
    EXPECT_TRUE(Verify(data, key, Sign(data))) << size;
  }
}

TEST(Signature, TamperingFails) {
  std::vector<uint8_t> data = Data(300, 2);
  std::string key = PublicKey();
  std::string sig = Sign(data);
  ASSERT_TRUE(Verify(data, key, sig));
  size_t sLength = size_t(std::stoi(sig.substr(0, 2)));

  std::vector<uint8_t> changed = data;
  changed[150] ^= 1;
  EXPECT_FALSE(Verify(changed, key, sig));
  EXPECT_FALSE(Verify(data, key, Flip(sig, 2 + sLength - 1))) << "s";
  EXPECT_FALSE(Verify(data, key, Flip(sig, sig.size() - 1))) << "r";
  EXPECT_FALSE(Verify(data, Flip(key, key.size() - 2), sig)) << "key";
  EXPECT_FALSE(Verify(data, key, "00" + sig.substr(2 + sLength))) << "zero s";
  EXPECT_FALSE(Verify(data, key, sig.substr(0, 2 + sLength))) << "no r";
  EXPECT_FALSE(Verify(data, "", sig));
  for (const char* broken : {"", "9", "99abc", "x1abcd", "-5abcd"})
    EXPECT_FALSE(Verify(data, key, broken)) << broken;
  // A '-' ends the number there.
  std::string cut = sig;
  cut.insert(cut.size() - 4, "-");
  EXPECT_FALSE(Verify(data, key, cut));
}

TEST(Signature, CaseAndWhitespaceDoNotMatter) {
  std::vector<uint8_t> data = Data(200, 3);
  std::string key = PublicKey();
  std::string sig = Sign(data);
  std::string upper = sig;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string upperKey = key;
  for (char& c : upperKey) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(Verify(data, upperKey, upper));
  std::string spaced = sig;
  // Falls inside r, so the length prefix, which counts the digits of s, still finds where r
  // starts.
  spaced.insert(sig.size() - 3, " \t\r\n");
  std::string spacedKey = "  " + key.substr(0, 10) + "\n" + key.substr(10) + " ";
  EXPECT_TRUE(Verify(data, spacedKey, spaced));
}

TEST(Signature, HexParser) {
  struct Case {
    const char* text;
    uint32_t value;
    size_t stop;  // characters consumed
  };
  // The stopping character counts as consumed, so "12-34" ends at 3 and not 2. Letters are not
  // limited to f: 'g' continues the sequence and gives 16.
  const Case cases[] = {
      {"ff", 0xff, 2},    {"FF", 0xff, 2}, {"g", 16, 1},      {" 1 2\t3\n", 0x123, 7},
      {"12-34", 0x12, 3}, {"", 0, 0},      {"0000a", 0xa, 5},
  };
  for (const Case& c : cases) {
    BigNum n;
    const char* end = BigNumFromHex(c.text, n);
    EXPECT_EQ(size_t(end - c.text), c.stop) << c.text;
    // Limbs hold 16 bits, lowest first, and a count of 0 means zero.
    uint32_t value = n.Count > 0 ? n.Limb[0] | (n.Count > 1 ? n.Limb[1] << 16 : 0) : 0;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_LE(n.Count, 2u);
  }
  // Numbers too long for any key or signature parse as zero.
  BigNum n;
  BigNumFromHex(std::string(65, 'f').c_str(), n);
  EXPECT_TRUE(BigNumIsZero(n));
  BigNumFromHex(std::string(64, 'f').c_str(), n);
  EXPECT_EQ(n.Count, 16u);

  char text[kKeyTextSize];
  BigNum small;
  // Output is padded to whole limbs, so three digits become four, while zero has no limbs and
  // gives an empty text.
  BigNumSetSmall(small, 0xabc);
  BigNumToHex(small, text, sizeof text);
  EXPECT_STREQ(text, "0abc");
  BigNum zero;
  BigNumToHex(zero, text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(Signature, BlockHashingRewritesFromOffset63) {
  // The first block hashed in place starts at offset 63 and needs 64 bytes, so 63 + 64 = 127 is
  // the smallest size that changes the buffer.
  for (size_t size : {size_t(126), size_t(127), size_t(300)}) {
    std::vector<uint8_t> data = Data(size, 4);
    std::vector<uint8_t> before = data;
    SignHashState state = {};
    HashBlockToNumber(state, data.data(), data.size());
    EXPECT_EQ(state[0], 16u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 63, before.begin()));
    if (size <= 126)
      EXPECT_EQ(data, before);
    else
      EXPECT_NE(data, before);
  }
}

TEST(Signature, ZeroRDrawsAnotherNonce) {
  // Curve and field arithmetic is called directly here, so the test holds the tables itself until
  // the release at the end; 0 means success.
  ASSERT_EQ(AcquireFieldTables(), 0);
  BigNum a, k, r, s;
  BigNumSetSmall(a, 12345);
  BigNumSetSmall(k, 777);
  CurvePoint p = CurveBasePoint();
  PointMultiply(p, k);
  BigNum x = FieldPack(p.X);
  BigNumMod(x, CurveOrder());
  BigNum m = CurveOrder();
  BigNumSub(m, x);  // x + m = n, so r = 0
  // A false result tells the caller to retry with a new k. With m2 = 1 the same k gives r = (x +
  // 1) mod n, which is usable.
  EXPECT_FALSE(SignNumbers(a, k, m, r, s));
  BigNum m2;
  BigNumSetSmall(m2, 1);
  ASSERT_TRUE(SignNumbers(a, k, m2, r, s));
  // The public number of a verifies (r, s) for m2.
  CurvePoint q = CurveBasePoint();
  PointMultiply(q, a);
  EXPECT_TRUE(VerifyNumbers(PointPack(q), r, s, m2));
  EXPECT_FALSE(VerifyNumbers(PointPack(q), r, s, m));
  ReleaseFieldTables();
}

TEST(Signature, NonceGeneratorCountsOn) {
  SignHashState a = {}, b = {};
  HashTextSeed(a, kPrivate);
  HashTextSeed(b, kPrivate);
  EXPECT_EQ(a[0], 6u);
  EXPECT_EQ(a[1], 0u);
  // Word 1 is a counter that goes up by one for each word drawn, and two states with the same seed
  // text give the same first word.
  uint16_t first = NextNonceWord(a);
  EXPECT_EQ(a[1], 1u);
  EXPECT_EQ(first, NextNonceWord(b));
  BigNum n;
  MakeNonce(a, n);
  EXPECT_EQ(n.Count, 15u);
  // One word was drawn above and 15 more for the nonce's 15 limbs: 1 + 15 = 16.
  EXPECT_EQ(a[1], 16u);
}

// Gives each test its own file: mkstemp creates it under a unique name, the descriptor is closed,
// and the tests reopen it by path. TearDown deletes it even after a failed assertion in the test
// body.
class SignatureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kez_sig_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void WriteFile(const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  std::string path_;
};

TEST_F(SignatureFile, FileAndBlockAgreeUpToTheBound) {
  std::vector<uint8_t> data = Data(0x5000, 5);
  WriteFile(data);
  std::string key = PublicKey();
  std::vector<uint8_t> head(data.begin(), data.begin() + 0x4000);
  // A bound of 0x4000 is one chunk, and there file hashing agrees with block hashing, so a block
  // signature of the head verifies against the file. One byte more, or no bound, hashes different
  // data.
  std::string sig = Sign(head);
  File file;
  ASSERT_TRUE(file.Open(path_.c_str()));
  EXPECT_TRUE(VerifyFile(file, 0x4000, key.c_str(), sig.c_str()));
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_FALSE(VerifyFile(file, 0x4001, key.c_str(), sig.c_str()));
  EXPECT_FALSE(VerifyFile(file, kNoFileBound, key.c_str(), sig.c_str()));

  // Signing the whole file from its start verifies without a bound.
  char whole[kSignatureTextSize];
  ASSERT_TRUE(SignFile(file, kPrivate, whole));
  EXPECT_TRUE(VerifyFile(file, kNoFileBound, key.c_str(), whole));
  EXPECT_TRUE(VerifyFile(file, 0x5000, key.c_str(), whole));
  // Chunked hashing leaves each chunk's first 64 bytes to the context's own
  // block, so a file signs differently from the same bytes in one block.
  EXPECT_NE(std::string(whole), Sign(data));
  file.Close();
}

TEST_F(SignatureFile, ExactChunkBound) {
  std::vector<uint8_t> data = Data(0x4000, 6);
  WriteFile(data);
  SignHashState fromFile = {}, fromBlock = {};
  File file;
  ASSERT_TRUE(file.Open(path_.c_str()));
  // The data ends exactly where the bound and the chunk do, so no second, empty chunk may alter
  // the state.
  HashFileToNumber(fromFile, file, 0x4000);
  file.Close();
  HashBlockToNumber(fromBlock, data.data(), data.size());
  EXPECT_EQ(0, std::memcmp(fromFile, fromBlock, sizeof fromFile));
}

}  // namespace
