/*
 * Checks the erasure coder by encoding random or patterned data, damaging the codeword and
 * comparing the corrected result with the untouched copy. A codeword is one buffer, data bytes
 * first and parity bytes directly behind them, and erased positions index into that whole buffer.
 * Setup fixes the parity count and comes before any other call on a coder.
 */
#include "recovery/reed_solomon.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(ReedSolomon, GeneratorOfTwoParityBytes) {
  ReedSolomonCoder rs;
  rs.Setup(2);
  // The coefficients stand lowest power first: (x + 2)(x + 4) gives 2 * 4 = 8 and 2 xor 4 = 6,
  // with the leading 1 not checked here.
  EXPECT_EQ(rs.Generator[0], 8);
  EXPECT_EQ(rs.Generator[1], 6);
}

// Takes the codeword by value, so the check cannot alter the caller's copy.
bool Consistent(ReedSolomonCoder& rs, std::vector<uint8_t> w) {
  // With no erasures a consistent codeword is left alone and accepted.
  return rs.CorrectErasures(w.data(), int(w.size()), nullptr, 0);
}

TEST(ReedSolomon, AnyMErasuresAreRestored) {
  std::mt19937 rng(7);
  // The last three cases total 255 bytes, the full length of such a code over bytes.
  struct Case { int n, m; } cases[] = {{1, 1}, {5, 2}, {10, 3}, {200, 55}, {254, 1}, {128, 127}};
  for (const Case& c : cases) {
    ReedSolomonCoder rs;
    rs.Setup(c.m);
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> w(size_t(c.n + c.m));
      for (int i = 0; i < c.n; ++i) w[size_t(i)] = uint8_t(rng());
      rs.ComputeParity(w.data(), c.n, w.data() + c.n);
      ASSERT_TRUE(Consistent(rs, w));
      // Erase M distinct positions anywhere, data or parity.
      std::vector<int> all(w.size());
      for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
      std::shuffle(all.begin(), all.end(), rng);
      std::vector<int> erased(all.begin(), all.begin() + c.m);
      std::vector<uint8_t> damaged = w;
      // The random byte may equal the old one, so an erased position need not be wrong.
      for (int p : erased) damaged[size_t(p)] = uint8_t(rng());
      // A new coder shows that decoding needs nothing kept from encoding.
      ReedSolomonCoder fresh;
      fresh.Setup(c.m);
      EXPECT_TRUE(fresh.CorrectErasures(damaged.data(), int(damaged.size()), erased.data(), c.m));
      EXPECT_EQ(damaged, w) << "n " << c.n << " m " << c.m;
    }
  }
}

TEST(ReedSolomon, LocatorIsReusedAcrossColumnsOfOneSet) {
  ReedSolomonCoder rs;
  rs.Setup(3);
  // Two erasures against three parity bytes: fewer than the maximum must work too.
  int erased[] = {0, 4};
  for (int column = 0; column < 10; ++column) {
    std::vector<uint8_t> w(8);
    for (int i = 0; i < 5; ++i) w[size_t(i)] = uint8_t(column * 31 + i);
    rs.ComputeParity(w.data(), 5, w.data() + 5);
    std::vector<uint8_t> damaged = w;
    damaged[0] ^= 0x5A;
    damaged[4] ^= 0xA5;
    EXPECT_TRUE(rs.CorrectErasures(damaged.data(), 8, erased, 2));
    EXPECT_EQ(damaged, w);
  }
}

TEST(ReedSolomon, DamageWithoutErasuresIsNotReportedAsRepaired) {
  ReedSolomonCoder rs;
  rs.Setup(2);
  std::vector<uint8_t> w = {1, 2, 3, 0, 0};
  rs.ComputeParity(w.data(), 3, w.data() + 3);
  std::vector<uint8_t> damaged = w;
  damaged[1] ^= 1;
  EXPECT_FALSE(rs.CorrectErasures(damaged.data(), 5, nullptr, 0));
  damaged[1] ^= 1;
  // Undoing the flip must give the old codeword back, which proves that the refused call wrote
  // nothing.
  EXPECT_EQ(damaged, w);
}

}  // namespace
