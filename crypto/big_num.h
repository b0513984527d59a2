// Unsigned big numbers of 16-bit limbs for the signature arithmetic. Limbs
// are held in 32-bit words so that products and carries need no casts.
#pragma once

#include <cstdint>

constexpr uint32_t kBigNumMaxLimbs = 18;

// Limb[0] is the least significant. Normalised numbers have a non-zero top
// limb and zero has Count 0; numbers built with a fixed count may carry zero
// top limbs, which every operation accepts. One spare limb keeps a shifted
// copy of an 18-limb number in range.
struct BigNum {
  uint32_t Count = 0;
  uint32_t Limb[kBigNumMaxLimbs + 1] = {};
};

void BigNumClear(BigNum& a);
void BigNumSetSmall(BigNum& a, uint32_t value);
void BigNumTrim(BigNum& a);
// a = a + b; a's count grows to b's and by one for a final carry.
void BigNumAdd(BigNum& a, const BigNum& b);
// a = a - b, for a >= b; the count is trimmed.
void BigNumSub(BigNum& a, const BigNum& b);
// Shifts by 1 to 16 bits.
void BigNumShiftLeft(BigNum& a, uint32_t shift);
void BigNumShiftRight(BigNum& a, uint32_t shift);
// out = a * factor for factor < 2^16; -1 when a has more than 17 limbs.
int BigNumMulSmall(BigNum& out, const BigNum& a, uint32_t factor);
bool BigNumGreater(const BigNum& a, const BigNum& b);
// Value equality, whatever the counts.
bool BigNumEqual(const BigNum& a, const BigNum& b);
uint32_t BigNumBitCount(const BigNum& a);
uint32_t BigNumBit(const BigNum& a, uint32_t index);
bool BigNumIsZero(const BigNum& a);
// a = a mod n by shift and subtract; a is left alone when n is zero.
void BigNumMod(BigNum& a, const BigNum& n);
// out = a * b mod n; out may be a or b.
void BigNumMulMod(BigNum& out, const BigNum& a, const BigNum& b, const BigNum& n);
