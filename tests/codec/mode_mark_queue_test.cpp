// Where the compressor changes coder: the order in which marks are reached.
#include <gtest/gtest.h>

#include "codec/compressor.h"

namespace {

TEST(ModeMarkQueue, NearestMarkFirstAndTheLaterOneWinsAtOnePlace) {
  ModeMarkQueue marks;
  marks.Reset(0xFFFF);
  marks.Add(100, kMarkToPpm);
  marks.Add(50, kMarkToLz);
  marks.Add(50, kMarkBlockEdge);
  marks.Add(0x10000 + 70, kMarkToFast);  // positions are taken modulo the window
  EXPECT_EQ(marks.NextPos, 50u);
  EXPECT_EQ(marks.NextMode, kMarkBlockEdge);
  // One Advance passes both marks at 50: kMarkToLz never becomes current, and the next position is
  // 70, which was added last but lies before 100.
  marks.Advance();
  EXPECT_EQ(marks.CurrentMode, kMarkBlockEdge);
  EXPECT_EQ(marks.NextPos, 70u);
  marks.Advance();
  EXPECT_EQ(marks.CurrentMode, kMarkToFast);
  EXPECT_EQ(marks.NextPos, 100u);
  marks.Advance();
  EXPECT_EQ(marks.CurrentMode, kMarkToPpm);
}

TEST(ModeMarkQueue, AFullQueueOverwritesItsLastSlot) {
  ModeMarkQueue marks;
  marks.Reset(0xFFFF);
  for (uint32_t i = 0; i < 130; ++i) marks.Add(1000 + i, kMarkBlockEdge);
  EXPECT_EQ(marks.Count, ModeMarkQueue::kMaxMarks);
  // Adds 0 to 126 each keep a slot of their own, while 127, 128 and 129 all go to the last one, so
  // 1127 and 1128 are lost and 1129 stays.
  EXPECT_EQ(marks.Positions[ModeMarkQueue::kMaxMarks - 2], 1000u + 126);
  EXPECT_EQ(marks.Positions[ModeMarkQueue::kMaxMarks - 1], 1000u + 129);
}

TEST(ModeMarkQueue, AdvanceWithoutAnotherMarkStaysPut) {
  ModeMarkQueue marks;
  marks.Reset(0xFFFF);
  marks.Add(300, kMarkDataEnd);
  marks.Advance();
  EXPECT_EQ(marks.CurrentMode, kMarkDataEnd);
  // With nothing left behind it, the passed mark is also still reported as the next one.
  EXPECT_EQ(marks.NextPos, 300u);
  EXPECT_EQ(marks.NextMode, kMarkDataEnd);
}

}  // namespace
