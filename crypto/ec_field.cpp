/*
 * Does the arithmetic beneath the curve points. GF(2^15) values are multiplied and divided by
 * adding and subtracting logarithms from two shared tables, and GF(2^255) elements are arrays of
 * such coefficients. Products and squares are first built at up to 33 coefficients, then folded
 * back by FieldReduce and trimmed. Multiplying, squaring, dividing and inverting read the tables,
 * so AcquireFieldTables must have succeeded before them, and each success is paired with one
 * ReleaseFieldTables.
 */
#include "crypto/ec_field.h"

#include <new>

uint32_t* FieldAntilog = nullptr;
uint32_t* FieldLog = nullptr;

namespace {

int tableUsers = 0;

constexpr uint32_t kCoeffMask = 0x7FFF;
// x^17 = x^3 + 1: a coefficient at degree d moves to d - 17 and d - 14.
constexpr uint32_t kReduceLow = 17;
constexpr uint32_t kReduceMid = 14;

// The volatile pointer keeps the compiler from dropping these writes when the element is about to
// go out of scope. The full array is cleared, whatever Count says.
void Wipe(FieldElement& a) {
  volatile uint32_t* words = a.Coeff;
  for (uint32_t i = 0; i < kFieldMaxCoeffs; ++i) words[i] = 0;
  a.Count = 0;
}

}  // namespace

// Only the first holder builds the tables; later calls just raise the count. The globals are set
// after both allocations have succeeded, so a failure leaves them null.
int AcquireFieldTables() {
  if (tableUsers > 0) {
    ++tableUsers;
    return 0;
  }
  uint32_t* antilog = new (std::nothrow) uint32_t[kSmallFieldSize];
  uint32_t* log = new (std::nothrow) uint32_t[kSmallFieldSize];
  if (antilog == nullptr || log == nullptr) {
    delete[] antilog;
    delete[] log;
    return 1;
  }
  uint32_t value = 1;
  for (uint32_t i = 0; i < kSmallFieldSize; ++i) {
    antilog[i] = value;
    value <<= 1;
    // This applies x^15 = x + 1: after 0x4000 the shift gives 0x8000, and the XOR with 0x8003
    // leaves 3, which becomes antilog[15].
    if ((value & kSmallFieldSize) != 0) value ^= kSmallFieldPoly;
  }
  log[0] = kSmallFieldOrder;  // mark of zero
  // Stops one short of the table size because antilog[0x7FFF] is 1 again; including it would
  // change log[1] from 0 to 0x7FFF.
  for (uint32_t i = 0; i < kSmallFieldOrder; ++i) log[antilog[i]] = i;
  FieldAntilog = antilog;
  FieldLog = log;
  tableUsers = 1;
  return 0;
}

void ReleaseFieldTables() {
  if (tableUsers == 0) return;
  if (--tableUsers > 0) return;
  delete[] FieldAntilog;
  delete[] FieldLog;
  FieldAntilog = nullptr;
  FieldLog = nullptr;
}

uint32_t SmallFieldMultiply(uint32_t u, uint32_t v) {
  // Zero has no logarithm. Its mark 0x7FFF would vanish in the modulo and act as a factor of 1.
  if (u == 0 || v == 0) return 0;
  return FieldAntilog[(FieldLog[u & kCoeffMask] + FieldLog[v & kCoeffMask]) % kSmallFieldOrder];
}

uint32_t SmallFieldDivide(uint32_t u, uint32_t v) {
  if (u == 0 || v == 0) return 0;
  // Adding the group order first keeps the unsigned difference from wrapping: 1 / 2 gives 0 +
  // 0x7FFF - 1 = 0x7FFE, whose antilog is 0x4001.
  return FieldAntilog[(FieldLog[u & kCoeffMask] + kSmallFieldOrder - FieldLog[v & kCoeffMask]) %
                      kSmallFieldOrder];
}

void FieldClear(FieldElement& a) { Wipe(a); }

void FieldSetSmall(FieldElement& a, uint32_t value) {
  Wipe(a);
  a.Coeff[0] = value & kCoeffMask;
  a.Count = a.Coeff[0] != 0 ? 1 : 0;
}

bool FieldIsZero(const FieldElement& a) {
  for (uint32_t i = 0; i < a.Count && i < kFieldMaxCoeffs; ++i)
    if (a.Coeff[i] != 0) return false;
  return true;
}

void FieldTrim(FieldElement& a) {
  if (a.Count > kFieldMaxCoeffs) a.Count = kFieldMaxCoeffs;
  while (a.Count > 0 && a.Coeff[a.Count - 1] == 0) --a.Count;
}

// Leading zeros do not matter, since trimmed copies are compared. Nothing is reduced, so both
// elements must already be in reduced form.
bool FieldEqual(const FieldElement& a, const FieldElement& b) {
  FieldElement x = a;
  FieldElement y = b;
  FieldTrim(x);
  FieldTrim(y);
  if (x.Count != y.Count) return false;
  for (uint32_t i = 0; i < x.Count; ++i)
    if (x.Coeff[i] != y.Coeff[i]) return false;
  return true;
}

void FieldAdd(FieldElement& out, const FieldElement& a, const FieldElement& b) {
  // The sum is built apart from the arguments, so out may be a or b. XOR serves as subtraction
  // too.
  FieldElement result;
  uint32_t count = a.Count > b.Count ? a.Count : b.Count;
  if (count > kFieldMaxCoeffs) count = kFieldMaxCoeffs;
  for (uint32_t i = 0; i < count; ++i)
    result.Coeff[i] = (i < a.Count ? a.Coeff[i] : 0) ^ (i < b.Count ? b.Coeff[i] : 0);
  result.Count = count;
  FieldTrim(result);
  out = result;
}

void FieldReduce(FieldElement& a) {
  FieldTrim(a);
  // Must run from the top down, because a fold can land at degree 17 or above: degree 33 goes to
  // 16 and 19, and 19 is folded later to 2 and 5.
  for (uint32_t degree = a.Count; degree-- > kFieldDegree;) {
    uint32_t c = a.Coeff[degree];
    if (c == 0) continue;
    a.Coeff[degree - kReduceLow] ^= c;
    a.Coeff[degree - kReduceMid] ^= c;
    a.Coeff[degree] = 0;
  }
  if (a.Count > kFieldDegree) a.Count = kFieldDegree;
  FieldTrim(a);
}

void FieldMultiply(FieldElement& out, const FieldElement& a, const FieldElement& b) {
  FieldElement x = a;
  FieldElement y = b;
  FieldReduce(x);
  FieldReduce(y);
  // Reduced factors have at most 17 coefficients, so the highest index written is 16 + 16 = 32.
  FieldElement result;
  if (x.Count != 0 && y.Count != 0) {
    uint32_t logY[kFieldDegree];
    for (uint32_t j = 0; j < y.Count; ++j) logY[j] = FieldLog[y.Coeff[j] & kCoeffMask];
    for (uint32_t i = 0; i < x.Count; ++i) {
      if (x.Coeff[i] == 0) continue;
      uint32_t logX = FieldLog[x.Coeff[i] & kCoeffMask];
      for (uint32_t j = 0; j < y.Count; ++j) {
        if (y.Coeff[j] == 0) continue;
        result.Coeff[i + j] ^= FieldAntilog[(logX + logY[j]) % kSmallFieldOrder];
      }
    }
    result.Count = x.Count + y.Count - 1;
    FieldReduce(result);
  }
  out = result;
  Wipe(x);
  Wipe(y);
}

void FieldSquare(FieldElement& out, const FieldElement& a) {
  FieldElement x = a;
  FieldReduce(x);
  FieldElement result;
  // In characteristic 2 the cross terms cancel, so the coefficient of degree i is squared and
  // lands alone at degree 2i.
  for (uint32_t i = 0; i < x.Count; ++i)
    result.Coeff[2 * i] = SmallFieldMultiply(x.Coeff[i], x.Coeff[i]);
  result.Count = x.Count == 0 ? 0 : 2 * x.Count - 1;
  FieldReduce(result);
  out = result;
  Wipe(x);
}

void FieldDivideScalar(FieldElement& out, const FieldElement& a, uint32_t divisor) {
  FieldElement result = a;
  FieldTrim(result);
  for (uint32_t i = 0; i < result.Count; ++i)
    result.Coeff[i] = SmallFieldDivide(result.Coeff[i], divisor);
  FieldTrim(result);
  out = result;
}

int FieldInvert(FieldElement& out, const FieldElement& a) {
  // Extended Euclid: keeps b1·a = u and b2·a = v modulo the field polynomial
  // while the degree of u falls to 0.
  FieldElement u = a;
  FieldReduce(u);
  if (u.Count == 0) return 1;
  FieldElement v;
  v.Coeff[0] = 1;
  v.Coeff[3] = 1;
  v.Coeff[kFieldDegree] = 1;
  v.Count = kFieldDegree + 1;
  FieldElement b1;
  FieldSetSmall(b1, 1);
  FieldElement b2;
  while (u.Count > 1) {
    // u and b1 must change places together with v and b2, or the invariant breaks. The first pass
    // swaps, as u has at most 17 coefficients and v has 18.
    if (u.Count < v.Count) {
      FieldElement swap = u;
      u = v;
      v = swap;
      swap = b1;
      b1 = b2;
      b2 = swap;
      Wipe(swap);
    }
    uint32_t shift = u.Count - v.Count;
    // Chosen so that the shifted v cancels the leading term of u, which makes u shorter on each
    // pass.
    uint32_t factor = SmallFieldDivide(u.Coeff[u.Count - 1], v.Coeff[v.Count - 1]);
    for (uint32_t i = 0; i < v.Count; ++i)
      u.Coeff[i + shift] ^= SmallFieldMultiply(factor, v.Coeff[i]);
    FieldTrim(u);
    // The degrees of b1 and b2 stay below the field degree, so the shifted
    // product fits without reduction.
    for (uint32_t i = 0; i < b2.Count && i + shift < kFieldMaxCoeffs; ++i)
      b1.Coeff[i + shift] ^= SmallFieldMultiply(factor, b2.Coeff[i]);
    if (b2.Count + shift > b1.Count) b1.Count = b2.Count + shift;
    if (b1.Count > kFieldMaxCoeffs) b1.Count = kFieldMaxCoeffs;
    FieldTrim(b1);
  }
  FieldReduce(b1);
  // At this point b1·a equals the constant u.Coeff[0], so dividing by it leaves the inverse.
  FieldDivideScalar(out, b1, u.Coeff[0]);
  Wipe(u);
  Wipe(v);
  Wipe(b1);
  Wipe(b2);
  return 0;
}

void FieldSquareRoot(FieldElement& out, uint32_t value) {
  FieldElement root;
  FieldSetSmall(root, value);
  // In GF(2^255) squaring 254 times is the inverse of squaring once.
  for (int i = 0; i < 254; ++i) FieldSquare(root, root);
  out = root;
  Wipe(root);
}

// Of all the basis elements only the constant 1 has trace 1, so one bit decides. The element must
// be reduced: a term at degree 17 would still fold into degree 0.
uint32_t FieldTrace(const FieldElement& a) {
  if (a.Count == 0) return 0;
  return a.Coeff[0] & 1;
}

int FieldQuadSolve(FieldElement& out, const FieldElement& a) {
  if (FieldTrace(a) != 0) return 1;
  // The half-trace: the sum of a^(4^i) for i = 0..127.
  FieldElement t = a;
  FieldReduce(t);
  // Each pass turns t into t^4 + a, so 127 passes give the 128 terms. The other solution is t + 1.
  for (int i = 0; i < 127; ++i) {
    FieldSquare(t, t);
    FieldSquare(t, t);
    FieldAdd(t, t, a);
  }
  out = t;
  Wipe(t);
  return 0;
}

BigNum FieldPack(const FieldElement& a) {
  FieldElement x = a;
  FieldReduce(x);
  BigNum result;
  for (uint32_t i = x.Count; i-- > 0;) {
    // Degree 0 ends up in the lowest 15 bits: coefficients 1 and 2 at degrees 0 and 1 pack to
    // 2·2^15 + 1 = 0x10001.
    BigNumShiftLeft(result, 15);
    BigNum coeff;
    BigNumSetSmall(coeff, x.Coeff[i] & kCoeffMask);
    BigNumAdd(result, coeff);
  }
  BigNumTrim(result);
  Wipe(x);
  return result;
}

FieldElement FieldUnpack(const BigNum& n) {
  FieldElement result;
  BigNum rest = n;
  BigNumTrim(rest);
  uint32_t count = 0;
  while (!BigNumIsZero(rest) && count < kFieldMaxCoeffs) {
    result.Coeff[count++] = rest.Limb[0] & kCoeffMask;
    BigNumShiftRight(rest, 15);
  }
  result.Count = count;
  FieldReduce(result);
  return result;
}
