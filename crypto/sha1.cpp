/*
 * Computes SHA-1 over data that arrives in pieces. Sha1Init sets the start state, Sha1Update
 * gathers input into 64-byte blocks for Sha1Compress, and Sha1Final pads and gives the digest. The
 * final step wipes the context, so Sha1Init must come before another use.
 */
#include "base/byte_order.h"
#include "crypto/sha1.h"

#include <cstring>

namespace {

inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }


void Wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

void Sha1Init(Sha1Context& c) {
  c.state[0] = 0x67452301u;
  c.state[1] = 0xEFCDAB89u;
  c.state[2] = 0x98BADCFEu;
  c.state[3] = 0x10325476u;
  c.state[4] = 0xC3D2E1F0u;
  c.bitCount[0] = c.bitCount[1] = 0;
}

// The message schedule lives in the 16 words of the block itself (as
// little-endian words), which is what leaves W[64..79] in the caller's bytes.
void Sha1Compress(uint32_t state[5], uint8_t block[64]) {
  uint32_t w[16];
  for (int t = 0; t < 16; ++t) {
    const uint8_t* p = block + 4 * t;
    w[t] = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t wt;
    if (t < 16) {
      wt = w[t];
    } else {
      // Only 16 words are kept: t & 15 is the slot of word t - 16, which is read and then
      // replaced.
      wt = Rol(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      w[t & 15] = wt;
    }
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t temp = Rol(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  // The words were read big-endian but go back little-endian, so the block changes even in byte
  // order.
  for (int j = 0; j < 16; ++j) StoreLe32(block + 4 * j, w[j]);
  Wipe(w, sizeof w);
}

void Sha1Update(Sha1Context& c, uint8_t* data, size_t length) {
  uint32_t j = (c.bitCount[0] >> 3) & 63;
  uint32_t lowAdd = static_cast<uint32_t>(length << 3);
  // A sum smaller than what was added means the low word wrapped.
  if ((c.bitCount[0] += lowAdd) < lowAdd) c.bitCount[1]++;
  c.bitCount[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);
  size_t i;
  if (j + length > 63) {
    i = 64 - j;
    std::memcpy(c.block + j, data, i);
    Sha1Compress(c.state, c.block);
    // Only these blocks are rewritten in the caller's buffer; the one before was compressed in the
    // context's copy. With j = 60 and length 100, 4 bytes fill the context, data + 4 is compressed
    // in place and 32 bytes wait.
    for (; i + 63 < length; i += 64) Sha1Compress(c.state, data + i);
    j = 0;
  } else {
    i = 0;
  }
  if (length > i) std::memcpy(c.block + j, data + i, length - i);
}

void Sha1Final(Sha1Context& c, uint32_t out[5]) {
  // Taken before padding, because each Sha1Update call moves the bit count.
  uint8_t count[8];
  for (int i = 0; i < 4; ++i) {
    count[i] = static_cast<uint8_t>(c.bitCount[1] >> (24 - 8 * i));
    count[4 + i] = static_cast<uint8_t>(c.bitCount[0] >> (24 - 8 * i));
  }
  uint8_t one = 0x80;
  Sha1Update(c, &one, 1);
  // Pads until 56 bytes of the block are used (0x1C0 bits), leaving room for the 8-byte count.
  while ((c.bitCount[0] & 0x1F8) != 0x1C0) {
    uint8_t zero = 0;
    Sha1Update(c, &zero, 1);
  }
  Sha1Update(c, count, 8);
  for (int i = 0; i < 5; ++i) out[i] = c.state[i];
  Wipe(&c, sizeof c);
  Wipe(count, sizeof count);
}
