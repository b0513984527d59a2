/*
 * Does unsigned arithmetic on little-endian arrays of 16-bit limbs, each held in a 32-bit word so
 * that carries collect in the upper half. Shifts, comparison and subtraction are the base for
 * BigNumMod, and BigNumMulMod builds on that with addition to multiply bit by bit. Limbs must stay
 * below 2^16 between calls, since the carry handling and comparisons depend on it.
 */
#include "crypto/big_num.h"

namespace {

constexpr uint32_t kLimbMask = 0xFFFF;
constexpr uint32_t kStorageLimbs = kBigNumMaxLimbs + 1;

// Count of a number as if trimmed; callers with fixed counts stay untouched.
uint32_t UsedLimbs(const BigNum& a) {
  uint32_t count = a.Count;
  while (count > 0 && a.Limb[count - 1] == 0) --count;
  return count;
}

}  // namespace

void BigNumClear(BigNum& a) {
  a.Count = 0;
  for (uint32_t& limb : a.Limb) limb = 0;
}

void BigNumSetSmall(BigNum& a, uint32_t value) {
  BigNumClear(a);
  a.Limb[0] = value & kLimbMask;
  a.Limb[1] = value >> 16;
  a.Count = 2;
  BigNumTrim(a);
}

void BigNumTrim(BigNum& a) { a.Count = UsedLimbs(a); }

// Once all nineteen storage limbs are in use, a final carry is not stored.
void BigNumAdd(BigNum& a, const BigNum& b) {
  while (a.Count < b.Count) a.Limb[a.Count++] = 0;
  uint32_t carry = 0;
  for (uint32_t i = 0; i < a.Count; ++i) {
    uint32_t sum = a.Limb[i] + (i < b.Count ? b.Limb[i] : 0) + carry;
    a.Limb[i] = sum & kLimbMask;
    carry = sum >> 16;
  }
  if (carry != 0 && a.Count < kStorageLimbs) a.Limb[a.Count++] = carry;
}

// For 0x10000 - 1, limb 0 borrows and becomes 0xFFFF, limb 1 drops to 0, and the trim leaves one
// limb.
void BigNumSub(BigNum& a, const BigNum& b) {
  uint32_t borrow = 0;
  for (uint32_t i = 0; i < a.Count; ++i) {
    uint32_t sub = (i < b.Count ? b.Limb[i] : 0) + borrow;
    if (a.Limb[i] >= sub) {
      a.Limb[i] -= sub;
      borrow = 0;
    } else {
      a.Limb[i] = a.Limb[i] + 0x10000 - sub;
      borrow = 1;
    }
  }
  BigNumTrim(a);
}

// A shift of 16 moves each limb up one whole place; 0 or more than 16 leaves the number unchanged.
void BigNumShiftLeft(BigNum& a, uint32_t shift) {
  if (shift == 0 || shift > 16 || a.Count == 0) return;
  uint32_t carry = 0;
  for (uint32_t i = 0; i < a.Count; ++i) {
    uint32_t wide = (a.Limb[i] << shift) | carry;
    a.Limb[i] = wide & kLimbMask;
    carry = wide >> 16;
  }
  if (carry != 0 && a.Count < kStorageLimbs) a.Limb[a.Count++] = carry;
}

void BigNumShiftRight(BigNum& a, uint32_t shift) {
  if (shift == 0 || shift > 16) return;
  for (uint32_t i = 0; i < a.Count; ++i) {
    uint32_t next = i + 1 < a.Count ? a.Limb[i + 1] : 0;
    a.Limb[i] = ((a.Limb[i] >> shift) | (next << (16 - shift))) & kLimbMask;
  }
  BigNumTrim(a);
}

int BigNumMulSmall(BigNum& out, const BigNum& a, uint32_t factor) {
  if (a.Count > kBigNumMaxLimbs - 1) return -1;
  BigNum result;
  uint32_t carry = 0;
  for (uint32_t i = 0; i < a.Count; ++i) {
    // The largest case, 0xFFFF * 0xFFFF + 0xFFFF, is 0xFFFF0000 and still fits in 32 bits.
    uint32_t product = a.Limb[i] * (factor & kLimbMask) + carry;
    result.Limb[i] = product & kLimbMask;
    carry = product >> 16;
  }
  result.Count = a.Count;
  if (carry != 0) result.Limb[result.Count++] = carry;
  BigNumTrim(result);
  // Working in a local result lets out be the same object as a, and a refused call leaves out
  // untouched.
  out = result;
  return 0;
}

bool BigNumGreater(const BigNum& a, const BigNum& b) {
  // Counts may include zero top limbs, so compare the used parts.
  uint32_t countA = UsedLimbs(a);
  uint32_t countB = UsedLimbs(b);
  if (countA != countB) return countA > countB;
  for (uint32_t i = countA; i-- > 0;) {
    if (a.Limb[i] != b.Limb[i]) return a.Limb[i] > b.Limb[i];
  }
  return false;
}

bool BigNumEqual(const BigNum& a, const BigNum& b) {
  return !BigNumGreater(a, b) && !BigNumGreater(b, a);
}

uint32_t BigNumBitCount(const BigNum& a) {
  uint32_t count = UsedLimbs(a);
  if (count == 0) return 0;
  uint32_t top = a.Limb[count - 1];
  uint32_t bits = 0;
  while (top != 0) {
    ++bits;
    top >>= 1;
  }
  // Limbs {0, 1} give 16 * 1 + 1 = 17 bits.
  return 16 * (count - 1) + bits;
}

uint32_t BigNumBit(const BigNum& a, uint32_t index) {
  uint32_t limb = index / 16;
  if (limb >= a.Count) return 0;
  return (a.Limb[limb] >> (index % 16)) & 1;
}

bool BigNumIsZero(const BigNum& a) { return UsedLimbs(a) == 0; }

// Doubles the modulus until it is no longer below a, then halves it back, subtracting wherever it
// fits. For 13 mod 3, step grows 3, 6, 12, 24; on the way down only 12 is subtracted, leaving 1.
void BigNumMod(BigNum& a, const BigNum& n) {
  if (BigNumIsZero(n)) return;
  BigNum step = n;
  BigNumTrim(step);
  uint32_t shifts = 0;
  while (BigNumGreater(a, step) && step.Count < kStorageLimbs) {
    BigNumShiftLeft(step, 1);
    ++shifts;
  }
  for (;;) {
    // Equality must subtract too, or a multiple of n would end as n instead of 0.
    if (!BigNumGreater(step, a)) BigNumSub(a, step);
    if (shifts == 0) break;
    BigNumShiftRight(step, 1);
    --shifts;
  }
  BigNumTrim(a);
}

// Adds t for each set bit of a, lowest first, while t doubles modulo n. For 5 * 7 mod 9, t runs 7,
// 5, 1; bits 0 and 2 add 7 and 1, giving 8. The copies allow out to alias an input.
void BigNumMulMod(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& n) {
  BigNum bits = a;
  BigNum t = b;
  BigNum result;
  uint32_t bitCount = 16 * bits.Count;
  for (uint32_t i = 0; i < bitCount; ++i) {
    if (BigNumBit(bits, i) != 0) {
      BigNumAdd(result, t);
      BigNumMod(result, n);
    }
    BigNumShiftLeft(t, 1);
    BigNumMod(t, n);
  }
  BigNumTrim(result);
  out = result;
  BigNumClear(bits);
  BigNumClear(t);
  BigNumClear(result);
}
