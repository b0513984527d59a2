/*
 * Signs files or memory blocks and checks such signatures, with keys and signatures held as text.
 * A shared hash state carries the work: word 0 says how many words feed the nonce generator, word
 * 1 is a counter, words 2 to 6 hold the digest of the private text and words 7 to 16 two digests
 * of the message. Signing derives the private number from the text, then hashes the message, then
 * draws nonces until SignNumbers accepts one. Verifying rebuilds the message number and compares
 * it with the one recovered from the signature.
 */
#include "crypto/signature.h"

#include <cstring>
#include <vector>

#include "base/console.h"
#include "base/file.h"
#include "crypto/ec_curve.h"
#include "crypto/ec_field.h"
#include "crypto/sha1.h"

namespace {

// The counter and the five words of the text digest.
constexpr uint32_t kSeededWords = 6;
// The same six words plus the ten words of the two message digests.
constexpr uint32_t kHashedWords = 16;
constexpr uint32_t kNonceLimbs = 15;
constexpr uint32_t kMessageLimbs = 15;
// Keys and signatures have at most 16 limbs; the hex parser refuses more.
constexpr uint32_t kMaxTextLimbs = 16;
constexpr char kHexDigits[] = "0123456789abcdef";

void WipeBytes(void* data, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void WipeState(SignHashState& state) { WipeBytes(state, sizeof(SignHashState)); }

void WipeNumber(BigNum& n) { WipeBytes(&n, sizeof n); }

void FinishDigests(SignHashState& state, Sha1Context contexts[2]) {
  Sha1Final(contexts[0], &state[7]);
  Sha1Final(contexts[1], &state[12]);
  state[0] = kHashedWords;
}

void StartDigests(Sha1Context contexts[2]) {
  Sha1Init(contexts[0]);
  Sha1Init(contexts[1]);
  uint8_t one = 0x01;
  // The leading byte makes the second digest differ from the first and shifts its block boundaries
  // by one byte.
  Sha1Update(contexts[1], &one, 1);
}

// The two numbers of a signature text; false when it is too short for its
// own length prefix.
bool ParseSignature(const char* text, BigNum& s, BigNum& r) {
  BigNumClear(s);
  BigNumClear(r);
  size_t length = std::strlen(text);
  if (length < 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
  // The text is two decimal digits, then that many characters of s, then r: in "03abc12" s is abc
  // and r is 12. Two digits give at most 99, which fits sText with its terminator.
  size_t sLength = size_t(10 * (text[0] - '0') + (text[1] - '0'));
  if (sLength + 2 > length) return false;
  char sText[100];
  std::memcpy(sText, text + 2, sLength);
  sText[sLength] = 0;
  BigNumFromHex(sText, s);
  BigNumFromHex(text + 2 + sLength, r);
  return true;
}

}  // namespace

// Leaves the counter in state[1] alone, so callers start from a zeroed state to get the same
// numbers from the same text.
void HashTextSeed(SignHashState& state, const char* text) {
  // SHA-1 rewrites what it is given, so it works on a copy of the text.
  std::vector<uint8_t> bytes(text, text + std::strlen(text));
  Sha1Context context;
  Sha1Init(context);
  Sha1Update(context, bytes.data(), bytes.size());
  Sha1Final(context, &state[2]);
  WipeBytes(bytes.data(), bytes.size());
  state[0] = kSeededWords;
}

uint16_t NextNonceWord(SignHashState& state) {
  // Raising the counter first gives each call a different input, though the rest of the state
  // stays the same.
  state[1]++;
  uint8_t buffer[4 * kHashedWords];
  uint32_t words = state[0] > kHashedWords ? kHashedWords : state[0];
  for (uint32_t i = 0; i < words; ++i) {
    uint32_t word = state[1 + i];
    buffer[4 * i] = uint8_t(word);
    buffer[4 * i + 1] = uint8_t(word >> 8);
    buffer[4 * i + 2] = uint8_t(word >> 16);
    buffer[4 * i + 3] = uint8_t(word >> 24);
  }
  Sha1Context context;
  Sha1Init(context);
  Sha1Update(context, buffer, 4 * words);
  uint32_t digest[5];
  Sha1Final(context, digest);
  uint16_t result = uint16_t(digest[0]);
  WipeBytes(buffer, sizeof buffer);
  WipeBytes(digest, sizeof digest);
  return result;
}

// Count stays at 15 even if the top limbs are zero, so users that need a normalised number must
// trim it.
void MakeNonce(SignHashState& state, BigNum& out) {
  BigNumClear(out);
  for (uint32_t i = 0; i < kNonceLimbs; ++i) out.Limb[i] = NextNonceWord(state);
  out.Count = kNonceLimbs;
}

// Hashing starts at the file's current position and ends at the bound, at a short read or at the
// end.
void HashFileInto(SignHashState& state, File& file, uint64_t bound) {
  Sha1Context contexts[2];
  StartDigests(contexts);
  std::vector<uint8_t> chunk(kHashChunkSize);
  bool unbounded = bound == kNoFileBound;
  for (;;) {
    int32_t want = kHashChunkSize;
    if (!unbounded && bound < uint64_t(kHashChunkSize)) want = int32_t(bound);
    int32_t got = want > 0 ? file.Read(chunk.data(), want) : 0;
    if (got <= 0) break;
    // Context 1 hashes the chunk as context 0 leaves it.
    Sha1Update(contexts[0], chunk.data(), size_t(got));
    Sha1Update(contexts[1], chunk.data(), size_t(got));
    if (got < kHashChunkSize) break;
    IdleHook();
    // Reached only after a full chunk, so bound is at least the chunk size and cannot wrap. If it
    // drops to exactly 0, the next pass reads nothing and stops.
    if (!unbounded) bound -= uint64_t(kHashChunkSize);
  }
  FinishDigests(state, contexts);
  file.Seek(0);
}

void HashFileToNumber(SignHashState& state, File& file, uint64_t bound) {
  HashFileInto(state, file, bound);
}

// SHA-1 writes into the caller's block once it is 127 bytes or longer, so hashing the same buffer
// a second time would give another number.
void HashBlockToNumber(SignHashState& state, uint8_t* block, size_t length) {
  Sha1Context contexts[2];
  StartDigests(contexts);
  Sha1Update(contexts[0], block, length);
  Sha1Update(contexts[1], block, length);
  FinishDigests(state, contexts);
}

BigNum MessageNumber(const SignHashState& state) {
  BigNum m;
  for (uint32_t j = 0; j < 8; ++j) {
    uint32_t word = state[7 + j];
    if (2 * j < kMessageLimbs) m.Limb[2 * j] = word & 0xFFFF;
    // Eight words give 16 halves but only 15 are kept, so the upper half of state[14] is dropped
    // and the number has at most 240 bits.
    if (2 * j + 1 < kMessageLimbs) m.Limb[2 * j + 1] = word >> 16;
  }
  m.Count = kMessageLimbs;
  return m;
}

// Characters up to the space are skipped, and another unknown character ends the number. The
// returned pointer is just past that character, or at the terminating zero.
const char* BigNumFromHex(const char* text, BigNum& out) {
  BigNumClear(out);
  bool overflow = false;
  const char* p = text;
  while (*p != 0) {
    unsigned char c = static_cast<unsigned char>(*p++);
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'z')
      digit = 10 + (c - 'a');
    else if (c >= 'A' && c <= 'Z')
      digit = 10 + (c - 'A');
    else if (c < 33)
      continue;
    else
      break;
    // After an overflow the rest is still read, so the returned pointer is right, but the number
    // comes out as zero.
    if (overflow) continue;
    BigNum small;
    BigNumSetSmall(small, digit);
    if (BigNumMulSmall(out, out, 16) != 0) overflow = true;
    BigNumAdd(out, small);
    BigNumTrim(out);
    if (out.Count > kMaxTextLimbs) overflow = true;
  }
  if (overflow) BigNumClear(out);
  return p;
}

void BigNumToHex(const BigNum& number, char* out, size_t outSize) {
  if (outSize == 0) return;
  size_t pos = 0;
  for (uint32_t i = number.Count; i-- > 0;) {
    // Writes whole limbs from the top and stops when the next four digits and the terminator no
    // longer fit: a size of 9 takes two limbs. A number with Count 0 gives an empty text.
    if (pos + 4 >= outSize) break;
    uint32_t limb = number.Limb[i];
    for (int shift = 12; shift >= 0; shift -= 4) out[pos++] = kHexDigits[(limb >> shift) & 0xF];
  }
  out[pos] = 0;
}

// Computes r = x(k·G) + m and s = k - a·r, both modulo n. False means r came out as zero and the
// caller has to try another k.
bool SignNumbers(const BigNum& a, const BigNum& k, const BigNum& m, BigNum& r, BigNum& s) {
  const BigNum& n = CurveOrder();
  CurvePoint point = CurveBasePoint();
  PointMultiply(point, k);
  r = FieldPack(point.X);
  PointClear(point);
  BigNumAdd(r, m);
  BigNumMod(r, n);
  if (BigNumIsZero(r)) return false;
  BigNum t;
  BigNumMulMod(t, a, r, n);
  s = k;
  BigNumTrim(s);
  // BigNum subtraction needs the larger number first, so n is added when t exceeds s: with n = 7,
  // 3 - 5 becomes 10 - 5 = 5.
  if (BigNumGreater(t, s)) BigNumAdd(s, n);
  BigNumSub(s, t);
  WipeNumber(t);
  return true;
}

bool VerifyNumbers(const BigNum& publicNumber, const BigNum& r, const BigNum& s, const BigNum& m) {
  // Text that is empty or too long parses to zero, so it is refused here too.
  if (BigNumIsZero(r) || BigNumIsZero(s) || BigNumIsZero(publicNumber)) return false;
  const BigNum& n = CurveOrder();
  CurvePoint q;
  if (!PointUnpack(q, publicNumber)) return false;
  CurvePoint p = CurveBasePoint();
  if (!PointMultiply(p, s) || !PointMultiply(q, r)) return false;
  // With the public point a·G, s·G + r·(a·G) is k·G again. Its x is what signing added to m, so
  // taking it from r gives m back.
  PointAdd(p, q);
  BigNum v = FieldPack(p.X);
  BigNumMod(v, n);
  BigNum w = r;
  BigNumTrim(w);
  if (BigNumGreater(v, w)) BigNumAdd(w, n);
  BigNumSub(w, v);
  // Compared by value: m keeps a fixed count of 15 and may have zero top
  // limbs, which the trimmed difference does not.
  return BigNumEqual(w, m);
}

bool SignData(uint8_t* block, size_t length, File* file, const char* privateText, char* out) {
  out[0] = 0;
  SignHashState state = {};
  HashTextSeed(state, privateText);
  BigNum a;
  // Must come before the message is hashed: FinishDigests raises state[0] to 16, and the private
  // number would then depend on the message.
  MakeNonce(state, a);
  if (file != nullptr)
    HashFileToNumber(state, *file, kNoFileBound);
  else
    HashBlockToNumber(state, block, length);
  BigNum m = MessageNumber(state);
  bool done = false;
  if (AcquireFieldTables() == 0) {
    BigNum k, r, s;
    do {
      // The input now includes the message digests, so k depends on both the key text and the
      // data. The counter runs on, so a retry gets a new k.
      MakeNonce(state, k);
    } while (!SignNumbers(a, k, m, r, s));
    char sText[kKeyTextSize];
    char rText[kKeyTextSize];
    BigNumToHex(s, sText, sizeof sText);
    BigNumToHex(r, rText, sizeof rText);
    size_t sLength = std::strlen(sText);
    // The length of s goes in front as two decimal digits, the form ParseSignature reads; r needs
    // none because it runs to the end.
    out[0] = char('0' + sLength / 10);
    out[1] = char('0' + sLength % 10);
    std::memcpy(out + 2, sText, sLength);
    size_t rLength = std::strlen(rText);
    std::memcpy(out + 2 + sLength, rText, rLength);
    out[2 + sLength + rLength] = 0;
    ReleaseFieldTables();
    WipeNumber(k);
    done = true;
  }
  WipeState(state);
  WipeNumber(a);
  return done;
}

// With a null file, bound is the length of block. No seed is needed, because MessageNumber reads
// only the digest words.
bool VerifyData(uint8_t* block, File* file, uint64_t bound, const char* publicText,
                const char* signatureText) {
  SignHashState state = {};
  BigNum publicNumber;
  BigNumFromHex(publicText, publicNumber);
  if (file != nullptr)
    HashFileToNumber(state, *file, bound);
  else
    HashBlockToNumber(state, block, size_t(bound));
  BigNum m = MessageNumber(state);
  WipeState(state);
  // Without the tables nothing can be checked, and that is a failure.
  if (AcquireFieldTables() != 0) return false;
  BigNum s, r;
  bool good = ParseSignature(signatureText, s, r) && VerifyNumbers(publicNumber, r, s, m);
  ReleaseFieldTables();
  return good;
}

bool SignFile(File& file, const char* privateText, char* out) {
  return SignData(nullptr, 0, &file, privateText, out);
}

// The bound and the file position must cover the same bytes that were signed, or the digests
// differ.
bool VerifyFile(File& file, uint64_t bound, const char* publicText, const char* signatureText) {
  return VerifyData(nullptr, &file, bound, publicText, signatureText);
}

bool VerifyBlock(uint8_t* block, size_t length, const char* publicText, const char* signatureText) {
  return VerifyData(block, nullptr, length, publicText, signatureText);
}

bool DerivePublicKey(const char* privateText, char* out) {
  out[0] = 0;
  SignHashState state = {};
  HashTextSeed(state, privateText);
  BigNum a;
  // The same steps on a zeroed state as in SignData, so both arrive at the same private number.
  // Changing one alone would part the public key from its signatures.
  MakeNonce(state, a);
  WipeState(state);
  if (AcquireFieldTables() != 0) {
    WipeNumber(a);
    return false;
  }
  BigNum packed = BasePointMultiply(a);
  // out must have room for kKeyTextSize characters. On failure it holds the empty text set at the
  // start.
  BigNumToHex(packed, out, kKeyTextSize);
  ReleaseFieldTables();
  WipeNumber(a);
  return true;
}
