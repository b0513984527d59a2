// Field arithmetic for the signature curve: GF(2^15) through logarithm
// tables (polynomial x^15 + x + 1, generator x) and GF(2^255) as
// polynomials over GF(2^15) modulo x^17 + x^3 + 1.
#pragma once

#include <cstdint>

#include "crypto/big_num.h"

constexpr uint32_t kSmallFieldSize = 0x8000;
constexpr uint32_t kSmallFieldOrder = 0x7FFF;  // multiplicative group
constexpr uint32_t kSmallFieldPoly = 0x8003;
constexpr uint32_t kFieldDegree = 17;
// Room for an unreduced product (33 coefficients) and the modulus itself.
constexpr uint32_t kFieldMaxCoeffs = 35;

// Coeff[i] belongs to degree i; normalised elements have a non-zero top
// coefficient and zero has Count 0.
struct FieldElement {
  uint32_t Count = 0;
  uint32_t Coeff[kFieldMaxCoeffs] = {};
};

// The program-wide GF(2^15) tables, alive while the reference count is
// above zero. Null while no one holds them.
extern uint32_t* FieldAntilog;
extern uint32_t* FieldLog;
// 0 when ready, 1 when out of memory (the count is left as it was).
int AcquireFieldTables();
void ReleaseFieldTables();

uint32_t SmallFieldMultiply(uint32_t u, uint32_t v);
// u / v for v != 0.
uint32_t SmallFieldDivide(uint32_t u, uint32_t v);

void FieldClear(FieldElement& a);
void FieldSetSmall(FieldElement& a, uint32_t value);
bool FieldIsZero(const FieldElement& a);
bool FieldEqual(const FieldElement& a, const FieldElement& b);
void FieldTrim(FieldElement& a);
void FieldAdd(FieldElement& out, const FieldElement& a, const FieldElement& b);
void FieldMultiply(FieldElement& out, const FieldElement& a, const FieldElement& b);
void FieldSquare(FieldElement& out, const FieldElement& a);
void FieldReduce(FieldElement& a);
// Every coefficient divided by the GF(2^15) value divisor (non-zero).
void FieldDivideScalar(FieldElement& out, const FieldElement& a, uint32_t divisor);
// 1 (out unchanged) for zero.
int FieldInvert(FieldElement& out, const FieldElement& a);
// Square root of a GF(2^15) value, as an element.
void FieldSquareRoot(FieldElement& out, uint32_t value);
uint32_t FieldTrace(const FieldElement& a);
// t with t^2 + t = a; 1 (out unchanged) when the trace of a is 1.
int FieldQuadSolve(FieldElement& out, const FieldElement& a);
BigNum FieldPack(const FieldElement& a);
// Numbers above 255 bits are reduced so the element stays in range.
FieldElement FieldUnpack(const BigNum& n);
