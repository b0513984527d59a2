// The bit reader and the canonical decoding table: the one-lookup path for
// short codes must decode exactly as the limits do, for any set of lengths,
// over-subscribed hostile ones included.
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(CanonicalTable, QuickLookupAgreesWithTheLimitsForAnyLengths) {
  std::mt19937 random(12);
  for (int trial = 0; trial < 300; ++trial) {
    uint32_t count = 2 + random() % 298;
    std::vector<uint8_t> lengths(count);
    const int spread = 1 + trial % 15;
    for (auto& l : lengths) l = static_cast<uint8_t>(trial % 7 == 0 ? random() : random() % (spread + 1));
    CanonicalTable table;
    BuildCanonicalTable(lengths.data(), table, count);
    BitReader reader;
    for (uint32_t v = 0; v < 0x10000; v += 2) {
      reader.InBuffer[0] = static_cast<uint8_t>(v >> 8);
      reader.InBuffer[1] = static_cast<uint8_t>(v);
      reader.InBuffer[2] = 0;
      reader.ResetBits();
      uint32_t symbol = DecodeCanonicalSymbol(reader, table);
      uint32_t length = CanonicalCodeLength(table, v);
      ASSERT_EQ(static_cast<uint32_t>(reader.InAddr * 8 + reader.InBit), length) << trial << " " << v;
      ASSERT_EQ(symbol, CanonicalSymbol(table, v, length)) << trial << " " << v;
      ASSERT_LT(symbol, count);
    }
  }
}

TEST(CanonicalTable, DecodesCanonicalCodes) {
  // Lengths 2, 1, 3, 3: codes 10, 0, 110, 111.
  const uint8_t lengths[] = {2, 1, 3, 3};
  CanonicalTable table;
  BuildCanonicalTable(lengths, table, 4);
  BitReader reader;
  reader.InBuffer[0] = 0x5B;  // 0 10 110 11 | 1
  reader.InBuffer[1] = 0x80;
  const uint32_t expected[] = {1, 0, 2, 3};
  for (uint32_t symbol : expected) EXPECT_EQ(DecodeCanonicalSymbol(reader, table), symbol);
  EXPECT_EQ(reader.InAddr * 8 + reader.InBit, 9);
}

}  // namespace
