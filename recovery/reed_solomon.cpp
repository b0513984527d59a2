/*
 * Computes the parity bytes of one codeword at a time and restores bytes at known positions. Setup
 * must run first: it fixes the parity count and builds the field tables before the generator,
 * which multiplies through them. ComputeParity then divides the data by the generator, while
 * CorrectErasures needs only the tables and the codeword itself. The erasure locator is worked out
 * on the first inconsistent codeword and reused until the next Setup, so all codewords in between
 * must share one length and one set of positions.
 */
#include "recovery/reed_solomon.h"

#include <cstring>

void ReedSolomonCoder::Setup(int parityCount) {
  if (parityCount < 0) parityCount = 0;
  if (parityCount > kMaxCodewordLength) parityCount = kMaxCodewordLength;
  ParityCount = parityCount;
  LocatorReady = false;
  RootCount = 0;
  BuildFieldTables();
  BuildGenerator();
}

void ReedSolomonCoder::BuildFieldTables() {
  int32_t a = 1;
  for (int i = 0; i < 255; ++i) {
    Exp[i] = a;
    Log[a] = i;
    a <<= 1;
    if (a > 255) a ^= 0x11D;
  }
  // The second copy lets Mul index by the plain sum of two logs, at most 254 + 254 = 508, without
  // reducing it modulo 255.
  for (int i = 255; i < 512; ++i) Exp[i] = Exp[i - 255];
  Log[0] = 0;  // never read for a product: Mul tests for 0 first
}

void ReedSolomonCoder::MultiplyPolynomials(const int32_t* p, const int32_t* q, int32_t* result) {
  int32_t product[256] = {};
  const int m = ParityCount;
  for (int i = 0; i < m; ++i) {
    if (p[i] == 0) continue;
    for (int j = 0; i + j < m; ++j) product[i + j] ^= Mul(p[i], q[j]);
  }
  std::memcpy(result, product, sizeof(int32_t) * static_cast<size_t>(m));
}

void ReedSolomonCoder::BuildGenerator() {
  const int m = ParityCount;
  // Full coefficients including the leading 1 while building.
  int32_t g[257] = {};
  g[0] = 1;
  // Multiplies in the roots alpha^1 to alpha^M, lowest degree stored first; for M = 2 this gives
  // 8, 6 and 1. Going down in t keeps g[t - 1] unchanged until it is used.
  for (int i = 1; i <= m; ++i) {
    int32_t root = Exp[i];
    for (int t = i; t >= 1; --t) g[t] = g[t - 1] ^ Mul(g[t], root);
    g[0] = Mul(g[0], root);
  }
  for (int i = 0; i < m; ++i) Generator[i] = g[i];
}

void ReedSolomonCoder::ComputeParity(const uint8_t* data, int dataCount, uint8_t* parity) {
  const int m = ParityCount;
  if (m == 0) return;
  int32_t b[256] = {};
  for (int n = 0; n < dataCount; ++n) {
    int32_t f = data[n] ^ b[m - 1];
    for (int i = m - 1; i >= 1; --i) b[i] = b[i - 1] ^ Mul(Generator[i], f);
    b[0] = Mul(Generator[0], f);
  }
  for (int i = 0; i < m; ++i) parity[i] = static_cast<uint8_t>(b[m - 1 - i]);
}

bool ReedSolomonCoder::CorrectErasures(uint8_t* codeword, int length, const int* positions, int count) {
  const int m = ParityCount;
  if (length <= 0 || length > kMaxCodewordLength) return false;
  int32_t syndromes[256] = {};
  bool consistent = true;
  for (int i = 0; i < m; ++i) {
    int32_t x = Exp[i + 1], s = 0;
    for (int p = 0; p < length; ++p) s = Mul(s, x) ^ codeword[p];
    syndromes[i] = s;
    if (s != 0) consistent = false;
  }
  if (consistent) return true;

  if (!LocatorReady) {
    LocatorReady = true;
    std::memset(Locator, 0, sizeof Locator);
    Locator[0] = 1;
    for (int e = 0; e < count; ++e) {
      int p = positions[e];
      if (p < 0 || p >= length) continue;
      // Position p stands for degree length - 1 - p: in a codeword of 10, position 3 gives Exp[6],
      // found below as the root k = 249 and degree 255 - 249 = 6.
      int32_t x = Exp[length - 1 - p];
      for (int t = m; t >= 1; --t) Locator[t] ^= Mul(x, Locator[t - 1]);
    }
    RootCount = 0;
    // k = 0 and k = 255 name the same field element; with a full-length
    // codeword starting at 0 would count the root of position L-1 twice.
    for (int k = length == kMaxCodewordLength ? 1 : 255 - length; k <= 255; ++k) {
      int32_t sum = 0;
      for (int t = 0; t <= m; ++t) sum ^= Mul(Locator[t], Exp[(t * k) % 255]);
      if (sum != 0) continue;
      int32_t denominator = 0;
      // Over GF(2^8) the formal derivative keeps only the odd terms, hence the step of 2.
      for (int t = 1; t <= m; t += 2) denominator ^= Mul(Locator[t], Exp[((t - 1) * k) % 255]);
      if (RootCount < 256) {
        ForneyDenominators[RootCount] = denominator;
        ErasureRoots[RootCount] = 255 - k;
        ++RootCount;
      }
    }
  }
  // An inconsistent codeword with nothing to correct is damage we cannot
  // repair: say so rather than report success.
  if (RootCount == 0) return false;

  int32_t omega[256];
  MultiplyPolynomials(Locator, syndromes, omega);
  if (RootCount <= m) {
    for (int r = 0; r < RootCount; ++r) {
      int d = ErasureRoots[r];
      int32_t v = 0;
      for (int t = 0; t < m; ++t) v ^= Mul(omega[t], Exp[(t * (255 - d)) % 255]);
      int p = length - d - 1;
      if (p >= 0 && p < length && ForneyDenominators[r] != 0)
        codeword[p] = static_cast<uint8_t>(codeword[p] ^ Mul(v, Inv(ForneyDenominators[r])));
    }
  }
  return RootCount <= m;
}
