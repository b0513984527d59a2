// Points of the signature curve y^2 + x·y = x^3 + b over GF(2^255).
#pragma once

#include <cstdint>

#include "crypto/big_num.h"
#include "crypto/ec_field.h"

// The point at infinity is x = 0 and y = 0.
struct CurvePoint {
  FieldElement X;
  FieldElement Y;
};

// The curve constant b (a GF(2^15) value), the base point G and its prime
// order n.
extern const uint32_t kCurveB;
const CurvePoint& CurveBasePoint();
const BigNum& CurveOrder();

void PointClear(CurvePoint& p);
bool PointIsInfinity(const CurvePoint& p);
bool PointEqual(const CurvePoint& p, const CurvePoint& q);
// P = P + Q.
void PointAdd(CurvePoint& p, const CurvePoint& q);
void PointDouble(CurvePoint& p);
// P = P - Q.
void PointNegateAdd(CurvePoint& p, const CurvePoint& q);
// P = k·P; false when k is too large for the method (above 17 limbs).
bool PointMultiply(CurvePoint& p, const BigNum& k);
// With P's x set, finds the y whose y/x has the given low bit; false when
// no point has that x.
bool PointFromX(CurvePoint& p, uint32_t yBit);
uint32_t PointYBit(const CurvePoint& p);
BigNum PointPack(const CurvePoint& p);
// False when the number names no point of the curve.
bool PointUnpack(CurvePoint& p, const BigNum& n);
BigNum BasePointMultiply(const BigNum& k);
