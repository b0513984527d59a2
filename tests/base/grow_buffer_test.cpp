/*
 * Unit tests for two containers: GrowBuffer, an array that grows on demand, and NameList, which
 * keeps 8-bit names with an optional wide form behind a read cursor. The buffer tests cover
 * capacity steps, reuse of memory, appending an element of the same buffer and refusal of
 * impossible sizes. The list tests add items, then read them back through the cursor. Many of
 * their expectations depend on where earlier reads left that cursor, so statements inside a test
 * cannot be reordered freely.
 */
#include "base/grow_buffer.h"

#include <gtest/gtest.h>

#include "base/name_list.h"

#include <string>

namespace {

constexpr int32_t kBuffer = 1024;

TEST(GrowBuffer, CapacityRule) {
  GrowBuffer<int32_t> b;
  EXPECT_EQ(b.Items, nullptr);
  // Each step adds a quarter of the old capacity plus 32: 0 gives 32, 32 + 8 + 32 gives 72, 72 +
  // 18 + 32 gives 122. The 300 elements end inside the sixth capacity, 359.
  int32_t expected[] = {32, 72, 122, 184, 262, 359};
  int step = 0;
  int32_t last = 0;
  for (int i = 0; i < 300; i++) {
    b.Grow(1);
    b[b.Count - 1] = i;
    if (b.Capacity != last) {
      ASSERT_LT(step, 6);
      EXPECT_EQ(b.Capacity, expected[step++]);
      last = b.Capacity;
    }
  }
  for (int i = 0; i < 300; i++) ASSERT_EQ(b[i], i);  // contents survive reallocation
  GrowBuffer<uint8_t> big;
  // A request beyond the normal growth step gets exactly the size it asks for.
  big.Grow(5000);
  EXPECT_EQ(big.Capacity, 5000);
  EXPECT_EQ(big.Count, 5000);
}

TEST(GrowBuffer, SetSizeKeepsMemoryReleaseFrees) {
  GrowBuffer<uint64_t> b(100);
  EXPECT_EQ(b.Count, 100);
  EXPECT_EQ(b.Capacity, 100);
  uint64_t* items = b.Items;
  b.SetSize(0);
  EXPECT_EQ(b.Count, 0);
  EXPECT_EQ(b.Capacity, 100);
  b.SetSize(100);
  EXPECT_EQ(b.Items, items);
  b.SetSize(101);
  EXPECT_EQ(b.Count, 101);
  EXPECT_GE(b.Capacity, 101);
  b.Release();
  EXPECT_EQ(b.Items, nullptr);
  EXPECT_EQ(b.Count, 0);
  EXPECT_EQ(b.Capacity, 0);
}

TEST(GrowBuffer, AssignAndAppendOfOwnElement) {
  GrowBuffer<char> a;
  for (char c : {'x', 'y', 'z'}) a.Append(c);
  GrowBuffer<char> b;
  b.Append('q');
  b.Assign(a);
  ASSERT_EQ(b.Count, 3);
  EXPECT_EQ(b[2], 'z');
  GrowBuffer<int32_t> c;
  // By the capacity rule 32 elements fill the first block exactly, so the Append below must
  // reallocate while its argument still refers into the old block.
  c.Grow(32);
  c[0] = 77;
  c.Append(c[0]);  // the source element moves with the reallocation
  EXPECT_EQ(c[32], 77);
}

TEST(GrowBuffer, OverflowingRequestIsFatal) {
  GrowBuffer<uint8_t> b;
  b.Grow(10);
  // 10 + INT32_MAX does not fit in an int32_t. A refused request throws an int and leaves Count as
  // it was.
  EXPECT_THROW(b.Grow(INT32_MAX), int);
  EXPECT_THROW(b.Grow(-1), int);
  EXPECT_EQ(b.Count, 10);
}

struct Item {
  const char* name;
  const WideChar* wide;
};

void Fill(NameList& list, std::initializer_list<Item> items) {
  for (const Item& item : items) list.AddPair(item.name, item.wide);
}

TEST(NameList, PairsReadBackInOrder) {
  NameList list;
  Fill(list, {{"a", nullptr}, {"b", u"B"}, {"c", nullptr}, {"d", u""}});
  EXPECT_EQ(list.ItemCount, 4);
  const char* expectedNames[] = {"a", "b", "c", "d"};
  // An empty wide form counts as none, so "d" expects null just like "a" and "c".
  const WideChar* expectedWide[] = {nullptr, u"B", nullptr, nullptr};
  const char* name = nullptr;
  const WideChar* wide = nullptr;
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(list.Next(&name, &wide));
    EXPECT_STREQ(name, expectedNames[i]);
    if (expectedWide[i] == nullptr)
      EXPECT_EQ(wide, nullptr) << i;
    else
      EXPECT_EQ(WideCompare(wide, expectedWide[i]), 0);
  }
  EXPECT_FALSE(list.Next(&name, &wide));
  EXPECT_EQ(name, nullptr);
  // Skipping the wide forms still keeps them in step with their items.
  list.ResetCursor();
  EXPECT_STREQ(list.NextName(), "a");
  EXPECT_STREQ(list.NextName(), "b");
  ASSERT_TRUE(list.Next(&name, &wide));
  EXPECT_STREQ(name, "c");
  EXPECT_EQ(wide, nullptr);
}

TEST(NameList, AddWhileReading) {
  NameList list;
  EXPECT_EQ(list.AddPair("one", nullptr), 0);
  EXPECT_STREQ(list.NextName(), "one");
  EXPECT_EQ(list.NextName(), nullptr);
  // The result is a position in the stored text, not an item index: "one" and its terminator take
  // 4 characters. Having hit the end, the cursor still finds the new item.
  EXPECT_EQ(list.AddPair("two", u"Two"), 4);
  const char* name;
  const WideChar* wide;
  ASSERT_TRUE(list.Next(&name, &wide));
  EXPECT_STREQ(name, "two");
  EXPECT_EQ(WideCompare(wide, u"Two"), 0);
  list.Clear();
  EXPECT_EQ(list.ItemCount, 0);
  EXPECT_EQ(list.NextName(), nullptr);
}

TEST(NameList, CopiesAndBounds) {
  NameList list;
  Fill(list, {{"first", nullptr}, {"second", u"Second"}});
  char buffer[kBuffer];
  WideChar wide[kBuffer];
  // A nonzero start value proves that the copy really writes the empty text.
  wide[0] = u'x';
  ASSERT_TRUE(list.CopyNextPair(buffer, wide, kBuffer));
  EXPECT_STREQ(buffer, "first");
  EXPECT_EQ(wide[0], 0);  // no wide form: empty, not widened
  EXPECT_TRUE(list.CopyAt(buffer, wide, kBuffer, 1));
  EXPECT_STREQ(buffer, "second");
  EXPECT_EQ(WideCompare(wide, u"Second"), 0);
  EXPECT_FALSE(list.CopyAt(buffer, wide, kBuffer, 2));
  EXPECT_FALSE(list.CopyAt(buffer, wide, kBuffer, -1));
  // CopyAt left the cursor after the first item.
  EXPECT_STREQ(list.NextName(), "second");
  EXPECT_FALSE(list.CopyNextPair(buffer, nullptr, kBuffer));
  EXPECT_FALSE(list.CopyNextPair(nullptr, nullptr, kBuffer));
  // An item longer than the buffer is cut and terminated.
  char small[4] = {'z', 'z', 'z', 'z'};
  WideChar smallWide[4];
  list.ResetCursor();
  list.NextName();
  ASSERT_TRUE(list.CopyNextPair(small, smallWide, 4));
  EXPECT_STREQ(small, "sec");
  EXPECT_EQ(WideCompare(smallWide, u"Sec"), 0);
}

TEST(NameList, Contains) {
  NameList list;
  Fill(list, {{"abc", nullptr}, {"dir", u"Dir"}});
  // Moves the cursor past "abc", so the last check can tell a kept cursor from a reset one.
  list.NextName();
  EXPECT_TRUE(list.Contains("ABC", nullptr, false));
  EXPECT_FALSE(list.Contains("ABC", nullptr, true));
  EXPECT_TRUE(list.Contains("dir", u"DIR", false));
  EXPECT_FALSE(list.Contains("dir", u"DIR", true));
  EXPECT_TRUE(list.Contains("dir", u"Dir", true));
  EXPECT_TRUE(list.Contains("abc", u"whatever", true));  // the item has no wide form
  EXPECT_STREQ(list.NextName(), "dir");                   // cursor kept
}

TEST(NameList, SaveStackHoldsSixteen) {
  NameList list;
  for (int i = 0; i < 20; i++) list.Add(std::to_string(i).c_str());
  // Push i saves the cursor before item i. The stack is full after i = 15, so the seventeenth push
  // is dropped although its read still advances.
  for (int i = 0; i < 17; i++) {
    list.PushCursor();
    list.NextName();
  }
  EXPECT_EQ(list.SaveDepth, 16);
  list.PopCursor();  // restores the cursor of the sixteenth push: before item 15
  EXPECT_STREQ(list.NextName(), "15");
  for (int i = 0; i < 15; i++) list.PopCursor();
  EXPECT_EQ(list.SaveDepth, 0);
  EXPECT_STREQ(list.NextName(), "0");
  list.PopCursor();  // at depth 0: nothing
  EXPECT_STREQ(list.NextName(), "1");
}

}  // namespace
