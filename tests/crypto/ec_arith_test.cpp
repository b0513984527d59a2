// Field, curve and big-number arithmetic behind the signatures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "crypto/big_num.h"
#include "crypto/ec_curve.h"
#include "crypto/ec_field.h"

namespace {

// Holds one reference to the log tables for the length of each test, since the field arithmetic
// reads them.
class EcArith : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AcquireFieldTables(), 0); }
  void TearDown() override { ReleaseFieldTables(); }

  // Seventeen coefficients of 15 bits each. The trim drops zero coefficients at the top, so that
  // Count ends at the highest nonzero one.
  FieldElement RandomElement() {
    FieldElement a;
    for (uint32_t i = 0; i < kFieldDegree; ++i) a.Coeff[i] = rng_() & 0x7FFF;
    a.Count = kFieldDegree;
    FieldTrim(a);
    return a;
  }
  // Fifteen 16-bit limbs give at most 240 bits, and the order has 241, so the number is below the
  // order without a comparison.
  BigNum RandomBelowOrder() {
    BigNum k;
    for (uint32_t i = 0; i < 15; ++i) k.Limb[i] = rng_() & 0xFFFF;
    k.Count = 15;
    BigNumTrim(k);
    return k;
  }
  // The fixed seed, in a fixture built anew for each test, gives every test the same numbers
  // whichever tests run with it.
  std::mt19937 rng_{12345};
};

// Carry-less GF(2^15) product without the tables, as a reference.
uint32_t SlowSmallMultiply(uint32_t a, uint32_t b) {
  // Shift and add, with XOR as the addition. Whenever a reaches bit 15, the polynomial clears that
  // bit and folds it back: for 0x4000 times 2, a becomes 0x8000 and then 3, which is the result.
  uint32_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    b >>= 1;
    a <<= 1;
    if (a & 0x8000) a ^= kSmallFieldPoly;
  }
  return r;
}

FieldElement SlowFieldMultiply(const FieldElement& a, const FieldElement& b) {
  uint32_t wide[2 * kFieldDegree] = {};
  for (uint32_t i = 0; i < a.Count; ++i)
    for (uint32_t j = 0; j < b.Count; ++j) wide[i + j] ^= SlowSmallMultiply(a.Coeff[i], b.Coeff[j]);
  // Reduces with X^17 = X^3 + 1, so degree d folds into d - 17 and d - 14. It must go from the top
  // down: degree 32 folds into 18, which is itself still too high and is dealt with later in the
  // loop.
  for (uint32_t d = 2 * kFieldDegree - 1; d >= kFieldDegree; --d) {
    wide[d - 17] ^= wide[d];
    wide[d - 14] ^= wide[d];
    wide[d] = 0;
  }
  FieldElement out;
  for (uint32_t i = 0; i < kFieldDegree; ++i) out.Coeff[i] = wide[i];
  out.Count = kFieldDegree;
  FieldTrim(out);
  return out;
}

bool OnCurve(const CurvePoint& p) {
  // y^2 + xy = x^3 + b
  FieldElement left, xy, right, b;
  FieldSquare(left, p.Y);
  FieldMultiply(xy, p.X, p.Y);
  FieldAdd(left, left, xy);
  FieldSquare(right, p.X);
  FieldMultiply(right, right, p.X);
  FieldSetSmall(b, kCurveB);
  FieldAdd(right, right, b);
  return FieldEqual(left, right);
}

// Splits the value into 16-bit limbs, lowest first: 0x10000 becomes limbs 0 and 1.
BigNum Num(uint64_t v) {
  BigNum n;
  for (uint32_t i = 0; i < 4; ++i) n.Limb[i] = uint32_t(v >> (16 * i)) & 0xFFFF;
  n.Count = 4;
  BigNumTrim(n);
  return n;
}

// The reverse of Num. It is exact only for numbers below 2^64, as higher limbs are shifted out.
uint64_t Value(const BigNum& n) {
  uint64_t v = 0;
  for (uint32_t i = n.Count; i-- > 0;) v = (v << 16) | n.Limb[i];
  return v;
}

TEST_F(EcArith, SmallFieldTables) {
  EXPECT_EQ(FieldAntilog[0], 1u);
  EXPECT_EQ(FieldAntilog[15], 3u);  // x^15 = x + 1
  EXPECT_EQ(FieldLog[3], 15u);
  // The nonzero elements form a cycle of 0x7FFF powers, so this exponent comes back to 1. Zero has
  // no logarithm, and its entry holds 0x7FFF.
  EXPECT_EQ(FieldAntilog[0x7FFF], 1u);
  EXPECT_EQ(FieldLog[0], 0x7FFFu);
  for (uint32_t v = 1; v < kSmallFieldSize; v += 97) {
    EXPECT_EQ(FieldAntilog[FieldLog[v]], v);
    uint32_t w = (v * 31 + 7) & 0x7FFF;
    EXPECT_EQ(SmallFieldMultiply(v, w), SlowSmallMultiply(v, w));
    // w can come out as 0, and division by it is not tested.
    if (w != 0) {
      EXPECT_EQ(SmallFieldMultiply(SmallFieldDivide(v, w), w), v);
    }
  }
  EXPECT_EQ(SmallFieldMultiply(0, 5), 0u);
}

TEST_F(EcArith, TablesFollowTheirReferenceCount) {
  ASSERT_EQ(AcquireFieldTables(), 0);
  ReleaseFieldTables();
  EXPECT_NE(FieldAntilog, nullptr);  // the fixture still holds them
}

// Uses TEST and not the fixture, whose own reference would keep the tables alive after the
// release.
TEST(EcArithTables, FreedWhenLastUserLeaves) {
  ASSERT_EQ(AcquireFieldTables(), 0);
  ReleaseFieldTables();
  EXPECT_EQ(FieldAntilog, nullptr);
  EXPECT_EQ(FieldLog, nullptr);
}

TEST_F(EcArith, ReduceOfX17IsX3PlusOne) {
  FieldElement a;
  a.Coeff[17] = 1;
  a.Count = 18;
  FieldReduce(a);
  ASSERT_EQ(a.Count, 4u);
  EXPECT_EQ(a.Coeff[0], 1u);
  EXPECT_EQ(a.Coeff[1], 0u);
  EXPECT_EQ(a.Coeff[2], 0u);
  EXPECT_EQ(a.Coeff[3], 1u);
}

TEST_F(EcArith, MultiplyAndSquareMatchReference) {
  for (int i = 0; i < 50; ++i) {
    FieldElement a = RandomElement();
    FieldElement b = RandomElement();
    FieldElement product, square;
    FieldMultiply(product, a, b);
    EXPECT_TRUE(FieldEqual(product, SlowFieldMultiply(a, b)));
    FieldSquare(square, a);
    EXPECT_TRUE(FieldEqual(square, SlowFieldMultiply(a, a)));
    FieldMultiply(a, a, b);  // result over an operand
    EXPECT_TRUE(FieldEqual(a, product));
  }
  FieldElement zero, a = RandomElement(), out;
  FieldMultiply(out, a, zero);
  EXPECT_EQ(out.Count, 0u);
}

TEST_F(EcArith, AddTrimsEqualTops) {
  FieldElement a = RandomElement(), b = a, sum;
  // Only coefficient 0 differs, so the other sixteen cancel in the sum and Count must fall to 1.
  // Adding an element to itself leaves nothing, as addition is XOR.
  b.Coeff[0] ^= 5;
  FieldAdd(sum, a, b);
  EXPECT_EQ(sum.Count, 1u);
  EXPECT_EQ(sum.Coeff[0], 5u);
  FieldAdd(sum, a, a);
  EXPECT_EQ(sum.Count, 0u);
}

TEST_F(EcArith, InverseTimesElementIsOne) {
  FieldElement one;
  FieldSetSmall(one, 1);
  for (int i = 0; i < 50; ++i) {
    FieldElement a = i == 0 ? one : RandomElement();
    if (i == 1) FieldSetSmall(a, 0x1234);  // a GF(2^15) value
    FieldElement inverse, product;
    ASSERT_EQ(FieldInvert(inverse, a), 0);
    FieldMultiply(product, inverse, a);
    EXPECT_TRUE(FieldEqual(product, one));
  }
  FieldElement zero, out = RandomElement(), before = out;
  // Zero has no inverse: the call returns 1 and must leave the output as it was.
  EXPECT_EQ(FieldInvert(out, zero), 1);
  EXPECT_TRUE(FieldEqual(out, before));
}

TEST_F(EcArith, SquareRootAndQuadraticSolve) {
  FieldElement root, square, v;
  FieldSquareRoot(root, kCurveB);
  FieldSquare(square, root);
  FieldSetSmall(v, kCurveB);
  EXPECT_TRUE(FieldEqual(square, v));

  // t^2 + t = a has a solution only if the trace of a is 0, which holds for half of the elements.
  // A refusal must leave t untouched. The two counters make sure that both outcomes really
  // occurred in the sample.
  int solved = 0, refused = 0;
  for (int i = 0; i < 20; ++i) {
    FieldElement a = RandomElement(), t, check;
    FieldElement before = t;
    if (FieldTrace(a) == 1) {
      EXPECT_EQ(FieldQuadSolve(t, a), 1);
      EXPECT_TRUE(FieldEqual(t, before));
      ++refused;
      continue;
    }
    ASSERT_EQ(FieldQuadSolve(t, a), 0);
    FieldSquare(check, t);
    FieldAdd(check, check, t);
    EXPECT_TRUE(FieldEqual(check, a));
    ++solved;
  }
  EXPECT_GT(solved, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(EcArith, PackUnpackField) {
  FieldElement a = RandomElement();
  BigNum packed = FieldPack(a);
  // 17 coefficients of 15 bits make 255 bits.
  EXPECT_LE(BigNumBitCount(packed), 255u);
  EXPECT_TRUE(FieldEqual(FieldUnpack(packed), a));
  FieldElement zero;
  EXPECT_EQ(FieldPack(zero).Count, 0u);
  // A number above 255 bits still unpacks to a reduced element.
  BigNum big;
  for (uint32_t i = 0; i < kBigNumMaxLimbs; ++i) big.Limb[i] = 0xFFFF;
  big.Count = kBigNumMaxLimbs;
  EXPECT_LE(FieldUnpack(big).Count, kFieldDegree);
}

TEST_F(EcArith, BasePointIsOnCurveWithOrderN) {
  const CurvePoint& g = CurveBasePoint();
  EXPECT_TRUE(OnCurve(g));
  EXPECT_FALSE(PointIsInfinity(g));
  EXPECT_EQ(BigNumBitCount(CurveOrder()), 241u);
  CurvePoint p = g;
  ASSERT_TRUE(PointMultiply(p, CurveOrder()));
  EXPECT_TRUE(PointIsInfinity(p));
  // (n - 1)·G = -G
  BigNum nMinus1 = CurveOrder();
  BigNum one = Num(1);
  BigNumSub(nMinus1, one);
  p = g;
  // (n - 1)·G + G is n·G, the point at infinity, so this also checks the addition of a point and
  // its negative.
  PointMultiply(p, nMinus1);
  PointAdd(p, g);
  EXPECT_TRUE(PointIsInfinity(p));
}

TEST_F(EcArith, PointFromXGivesBothPoints) {
  int found = 0;
  for (int i = 0; i < 10; ++i) {
    CurvePoint p0, p1;
    p0.X = RandomElement();
    p1.X = p0.X;
    bool ok0 = PointFromX(p0, 0);
    bool ok1 = PointFromX(p1, 1);
    // Whether a point exists depends on X alone, so both calls must agree; the bit only picks one
    // of the two. The Y values differ by X, which is why X + Y of one point is Y of the other.
    ASSERT_EQ(ok0, ok1);
    if (!ok0) continue;
    ++found;
    EXPECT_TRUE(OnCurve(p0));
    EXPECT_TRUE(OnCurve(p1));
    FieldElement other;
    FieldAdd(other, p0.X, p0.Y);
    EXPECT_TRUE(FieldEqual(other, p1.Y));
    EXPECT_EQ(PointYBit(p0), 0u);
    EXPECT_EQ(PointYBit(p1), 1u);
  }
  EXPECT_GT(found, 0);
  // With X = 0 the two solutions fall together into the single point whose Y is the square root of
  // b.
  CurvePoint zeroX;
  EXPECT_TRUE(PointFromX(zeroX, 0));
  EXPECT_TRUE(OnCurve(zeroX));
}

TEST_F(EcArith, PackUnpackPoints) {
  CurvePoint infinity;
  EXPECT_EQ(PointPack(infinity).Count, 0u);
  CurvePoint back;
  ASSERT_TRUE(PointUnpack(back, PointPack(infinity)));
  EXPECT_TRUE(PointIsInfinity(back));

  CurvePoint order2;
  PointFromX(order2, 0);  // (0, sqrt b)
  ASSERT_TRUE(PointUnpack(back, PointPack(order2)));
  EXPECT_TRUE(PointEqual(back, order2));

  for (int i = 0; i < 8; ++i) {
    CurvePoint p = CurveBasePoint();
    PointMultiply(p, RandomBelowOrder());
    ASSERT_TRUE(PointUnpack(back, PointPack(p)));
    EXPECT_TRUE(PointEqual(back, p));
  }
}

TEST_F(EcArith, GroupLaws) {
  const CurvePoint& g = CurveBasePoint();
  CurvePoint p = g;
  PointMultiply(p, Num(0));
  EXPECT_TRUE(PointIsInfinity(p));
  p = g;
  PointMultiply(p, Num(1));
  EXPECT_TRUE(PointEqual(p, g));

  // Adding a point to itself has to give the same result as doubling, though the usual slope
  // formula would divide by zero there.
  CurvePoint doubled = g, sum = g;
  PointDouble(doubled);
  PointAdd(sum, g);
  EXPECT_TRUE(PointEqual(doubled, sum));
  EXPECT_TRUE(OnCurve(doubled));

  // Multiplication by small factors against repeated addition.
  CurvePoint running;
  for (uint32_t k = 1; k <= 12; ++k) {
    PointAdd(running, g);
    CurvePoint multiplied = g;
    PointMultiply(multiplied, Num(k));
    EXPECT_TRUE(PointEqual(multiplied, running)) << k;
  }
  // a·G + b·G = (a + b)·G, and P - P = infinity.
  BigNum a = RandomBelowOrder(), b = RandomBelowOrder(), ab = a;
  BigNumAdd(ab, b);
  CurvePoint pa = g, pb = g, pab = g;
  PointMultiply(pa, a);
  PointMultiply(pb, b);
  PointMultiply(pab, ab);
  PointAdd(pa, pb);
  EXPECT_TRUE(PointEqual(pa, pab));
  PointNegateAdd(pab, pab);
  EXPECT_TRUE(PointIsInfinity(pab));
}

TEST(BigNumOps, ShiftLeftGrowsCount) {
  BigNum a = Num(0x8000);
  BigNumShiftLeft(a, 1);
  ASSERT_EQ(a.Count, 2u);
  EXPECT_EQ(a.Limb[0], 0u);
  EXPECT_EQ(a.Limb[1], 1u);
  BigNumShiftRight(a, 1);
  EXPECT_EQ(a.Count, 1u);
  EXPECT_EQ(a.Limb[0], 0x8000u);
}

TEST(BigNumOps, MatchPlainIntegers) {
  struct Case {
    uint64_t a, b, n;
  };
  // Several factors lie just below the modulus, where the results are easy to check: 6·6 mod 7 is
  // 1, and 65535·65535 mod 65537 is (-2)·(-2) = 4.
  const Case cases[] = {
      {0, 5, 7},
      {6, 6, 7},
      {123456789, 987654321, 1000000007},
      {0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF},
      {65535, 65535, 65537},
      {1, 0x7FFFFFFE, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    BigNum out;
    BigNumMulMod(out, Num(c.a), Num(c.b), Num(c.n));
    // The product is formed in 128 bits so that the reference itself cannot overflow.
    uint64_t expected = uint64_t((unsigned __int128)c.a * c.b % c.n);
    EXPECT_EQ(Value(out), expected) << c.a << "*" << c.b << " mod " << c.n;

    BigNum sum = Num(c.a);
    BigNumAdd(sum, Num(c.b));
    EXPECT_EQ(Value(sum), c.a + c.b);
    BigNum mod = Num(c.a * 1000 + c.b);
    BigNumMod(mod, Num(c.n));
    EXPECT_EQ(Value(mod), (c.a * 1000 + c.b) % c.n);
    // The numbers are unsigned, so only differences that are not negative are tested.
    if (c.a >= c.b) {
      BigNum diff = Num(c.a);
      BigNumSub(diff, Num(c.b));
      EXPECT_EQ(Value(diff), c.a - c.b);
    }
    EXPECT_EQ(BigNumGreater(Num(c.a), Num(c.b)), c.a > c.b);
    BigNum times;
    ASSERT_EQ(BigNumMulSmall(times, Num(c.a), 0xFFFF), 0);
    EXPECT_EQ(Value(times), c.a * 0xFFFF);
  }
  EXPECT_EQ(BigNumBitCount(Num(0)), 0u);
  EXPECT_EQ(BigNumBitCount(Num(0x10000)), 17u);
  EXPECT_EQ(BigNumBit(Num(0x10000), 16), 1u);
  EXPECT_EQ(BigNumBit(Num(1), 100), 0u);
}

TEST(BigNumOps, FixedCountsAndLimits) {
  BigNum padded = Num(5);
  // Count may include zero limbs at the top. Comparison must go by value and not by length, and a
  // number made only of zero limbs still counts as zero.
  padded.Count = 15;  // zero top limbs
  EXPECT_FALSE(BigNumGreater(padded, Num(5)));
  EXPECT_TRUE(BigNumEqual(padded, Num(5)));
  EXPECT_FALSE(BigNumIsZero(padded));
  BigNum zeros;
  zeros.Count = 3;
  EXPECT_TRUE(BigNumIsZero(zeros));
  BigNum wide;
  wide.Count = kBigNumMaxLimbs;
  wide.Limb[kBigNumMaxLimbs - 1] = 1;
  BigNum out;
  // The product 3 would fit into the top limb, but an operand that already uses every limb is
  // refused with -1.
  EXPECT_EQ(BigNumMulSmall(out, wide, 3), -1);
}

}  // namespace
