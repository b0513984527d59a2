#include "crypto/ec_curve.h"

namespace {

// Chosen so that the curve's group over GF(2^255) is a small cofactor times
// a 241-bit prime. The points over GF(2^15) were counted by brute force
// (x = 0 gives one, every other x two or none by the trace of x + b/x^2),
// giving 32736 points and the trace t = 33; the Lucas sequence V0 = 2,
// V1 = t, Vk = t·Vk-1 - 2^15·Vk-2 gives #E(GF(2^255)) = 2^255 + 1 - V17,
// and b = 14 is the smallest value for which #E / 32736 is prime
// (Miller-Rabin). G is 32736·P for the point P whose x has the single
// coefficient 2 at degree 1 and whose y bit is 0, so its order is that
// prime; the tests check n·G = infinity.
constexpr uint32_t kCurveBValue = 0x000E;

// Order n, least significant limb first.
constexpr uint32_t kOrderLimbs[16] = {0x3111, 0x5c25, 0x86d6, 0x4a2f, 0x8d25, 0xce9b,
                                      0x6b68, 0x00fd, 0x1004, 0x0040, 0x0401, 0x4010,
                                      0x0100, 0x1004, 0x0040, 0x0001};

// Coefficients of G from degree 0.
constexpr uint32_t kBaseX[kFieldDegree] = {0x12c4, 0x2ea8, 0x0481, 0x68de, 0x1a9d, 0x707b,
                                           0x2efb, 0x7140, 0x48bb, 0x6404, 0x6efe, 0x17fb,
                                           0x179e, 0x0e39, 0x09ba, 0x1153, 0x4181};
constexpr uint32_t kBaseY[kFieldDegree] = {0x00c5, 0x66d3, 0x3553, 0x58c9, 0x6673, 0x07b1,
                                           0x4f7b, 0x7a3a, 0x1e21, 0x4bd0, 0x30e1, 0x65f6,
                                           0x03a2, 0x40ef, 0x07f3, 0x2001, 0x18bd};

void Wipe(FieldElement& a) { FieldClear(a); }

}  // namespace

const uint32_t kCurveB = kCurveBValue;

const BigNum& CurveOrder() {
  static const BigNum order = [] {
    BigNum n;
    for (uint32_t i = 0; i < 16; ++i) n.Limb[i] = kOrderLimbs[i];
    n.Count = 16;
    BigNumTrim(n);
    return n;
  }();
  return order;
}

const CurvePoint& CurveBasePoint() {
  static const CurvePoint base = [] {
    CurvePoint g;
    for (uint32_t i = 0; i < kFieldDegree; ++i) {
      g.X.Coeff[i] = kBaseX[i];
      g.Y.Coeff[i] = kBaseY[i];
    }
    g.X.Count = kFieldDegree;
    g.Y.Count = kFieldDegree;
    FieldTrim(g.X);
    FieldTrim(g.Y);
    return g;
  }();
  return base;
}

void PointClear(CurvePoint& p) {
  FieldClear(p.X);
  FieldClear(p.Y);
}

bool PointIsInfinity(const CurvePoint& p) { return FieldIsZero(p.X) && FieldIsZero(p.Y); }

bool PointEqual(const CurvePoint& p, const CurvePoint& q) {
  return FieldEqual(p.X, q.X) && FieldEqual(p.Y, q.Y);
}

void PointDouble(CurvePoint& p) {
  // x = 0 is the point of order two (and infinity doubles to itself).
  if (FieldIsZero(p.X)) {
    PointClear(p);
    return;
  }
  FieldElement inverse, lambda, t, x3, y3;
  FieldInvert(inverse, p.X);
  FieldMultiply(lambda, p.Y, inverse);
  FieldAdd(lambda, lambda, p.X);  // λ = x + y/x
  FieldSquare(x3, lambda);
  FieldAdd(x3, x3, lambda);  // x3 = λ^2 + λ
  FieldSquare(y3, p.X);
  FieldMultiply(t, lambda, x3);
  FieldAdd(y3, y3, t);
  FieldAdd(y3, y3, x3);  // y3 = x^2 + λ·x3 + x3
  p.X = x3;
  p.Y = y3;
  Wipe(inverse);
  Wipe(lambda);
  Wipe(t);
  Wipe(x3);
  Wipe(y3);
}

void PointAdd(CurvePoint& p, const CurvePoint& q) {
  if (PointIsInfinity(q)) return;
  if (PointIsInfinity(p)) {
    p = q;
    return;
  }
  if (FieldEqual(p.X, q.X)) {
    if (FieldEqual(p.Y, q.Y))
      PointDouble(p);
    else
      PointClear(p);
    return;
  }
  FieldElement sumX, sumY, inverse, lambda, x3, t, y3;
  FieldAdd(sumX, p.X, q.X);
  FieldAdd(sumY, p.Y, q.Y);
  FieldInvert(inverse, sumX);
  FieldMultiply(lambda, sumY, inverse);
  FieldSquare(x3, lambda);
  FieldAdd(x3, x3, lambda);
  FieldAdd(x3, x3, sumX);  // x3 = λ^2 + λ + x1 + x2
  FieldAdd(t, p.X, x3);
  FieldMultiply(y3, lambda, t);
  FieldAdd(y3, y3, x3);
  FieldAdd(y3, y3, p.Y);  // y3 = λ·(x1 + x3) + x3 + y1
  p.X = x3;
  p.Y = y3;
  Wipe(sumX);
  Wipe(sumY);
  Wipe(inverse);
  Wipe(lambda);
  Wipe(x3);
  Wipe(t);
  Wipe(y3);
}

void PointNegateAdd(CurvePoint& p, const CurvePoint& q) {
  CurvePoint negative = q;
  FieldAdd(negative.Y, q.X, q.Y);
  PointAdd(p, negative);
  PointClear(negative);
}

bool PointMultiply(CurvePoint& p, const BigNum& k) {
  // Signed binary method: with h = 3k, k is the sum over i of
  // (bit i of h - bit i of k)·2^(i-1).
  BigNum h;
  if (BigNumMulSmall(h, k, 3) != 0) return false;
  CurvePoint r = p;
  PointClear(p);
  uint32_t bits = BigNumBitCount(h);
  for (uint32_t i = 1; i + 1 <= bits; ++i) {
    uint32_t hBit = BigNumBit(h, i);
    uint32_t kBit = BigNumBit(k, i);
    if (hBit != 0 && kBit == 0) PointAdd(p, r);
    if (hBit == 0 && kBit != 0) PointNegateAdd(p, r);
    if (i + 1 < bits) PointDouble(r);
  }
  PointClear(r);
  BigNumClear(h);
  return true;
}

bool PointFromX(CurvePoint& p, uint32_t yBit) {
  FieldReduce(p.X);
  if (FieldIsZero(p.X)) {
    FieldSquareRoot(p.Y, kCurveB);
    return true;
  }
  FieldElement square, a, beta, inverse, t;
  FieldElement b;
  FieldSetSmall(b, kCurveB);
  FieldSquare(square, p.X);
  FieldMultiply(a, square, p.X);
  FieldAdd(a, a, b);
  bool found = true;
  if (FieldIsZero(a)) {
    FieldClear(p.Y);
  } else {
    // β = x + b/x^2, and y = x·t for t^2 + t = β.
    FieldDivideScalar(inverse, square, kCurveB);
    FieldInvert(beta, inverse);
    FieldAdd(beta, beta, p.X);
    if (FieldTrace(beta) != 0 || FieldQuadSolve(t, beta) != 0) {
      found = false;
    } else {
      uint32_t low = t.Count > 0 ? t.Coeff[0] & 1 : 0;
      if (low != (yBit & 1)) {
        FieldElement one;
        FieldSetSmall(one, 1);
        FieldAdd(t, t, one);
      }
      FieldMultiply(p.Y, p.X, t);
    }
  }
  Wipe(square);
  Wipe(a);
  Wipe(beta);
  Wipe(inverse);
  Wipe(t);
  return found;
}

uint32_t PointYBit(const CurvePoint& p) {
  if (FieldIsZero(p.X)) return 0;
  FieldElement inverse, ratio;
  FieldInvert(inverse, p.X);
  FieldMultiply(ratio, p.Y, inverse);
  uint32_t bit = ratio.Count > 0 ? ratio.Coeff[0] & 1 : 0;
  Wipe(inverse);
  Wipe(ratio);
  return bit;
}

BigNum PointPack(const CurvePoint& p) {
  BigNum result;
  if (!FieldIsZero(p.X)) {
    result = FieldPack(p.X);
    BigNumShiftLeft(result, 1);
    BigNum bit;
    BigNumSetSmall(bit, PointYBit(p));
    BigNumAdd(result, bit);
    BigNumTrim(result);
  } else if (!FieldIsZero(p.Y)) {
    BigNumSetSmall(result, 1);
  }
  return result;
}

bool PointUnpack(CurvePoint& p, const BigNum& n) {
  PointClear(p);
  uint32_t yBit = BigNumBit(n, 0);
  BigNum rest = n;
  BigNumTrim(rest);
  BigNumShiftRight(rest, 1);
  p.X = FieldUnpack(rest);
  if (!FieldIsZero(p.X) || yBit != 0) return PointFromX(p, yBit);
  FieldClear(p.Y);
  return true;
}

BigNum BasePointMultiply(const BigNum& k) {
  CurvePoint p = CurveBasePoint();
  PointMultiply(p, k);
  BigNum packed = PointPack(p);
  PointClear(p);
  return packed;
}
