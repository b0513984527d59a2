#include "recovery/recovery_record.h"

#include <gtest/gtest.h>

namespace {

TEST(RecoveryRecord, ParitySectorCounts) {
  struct Case {
    int32_t value;
    int64_t size;
    uint32_t sectors;
  } cases[] = {
      {6, 3072, 7},            // counts above 4 are made odd
      {6, 1000, 2},            // no more than the archive's sectors + 1
      {4, 100000, 4},
      {-1, 512000, 9},         // 1 %: 6 + 2, made odd
      {-10, 512000, 99},       // 10 %: 96 + 2, made odd
      {0, 100000, 0},
      {2000000, 1LL << 40, 0x80000},  // capped
  };
  for (const Case& c : cases) EXPECT_EQ(RecoverySectorsFor(c.value, c.size), c.sectors) << c.value << " " << c.size;
}

}  // namespace
