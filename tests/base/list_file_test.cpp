/*
 * Tests for reading list files into a NameList, and for the check that recognises UTF-16 text.
 * Each fixture test writes its input into a fresh scratch directory, calls ReadListFile and
 * compares the items that come back. The cases cover line ends, quotes, comments, embedded zeros,
 * wide text, standard input, absent files and overlong lines.
 */
#include "base/list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_state.h"
#include "base/name_list.h"
#include "io_helpers.h"

namespace {

// Rewinds first, so it returns the whole list wherever the cursor was, and leaves the cursor at
// the end.
std::vector<std::string> Items(NameList& list) {
  std::vector<std::string> items;
  list.ResetCursor();
  const char* name;
  while (list.Next(&name, nullptr)) items.push_back(name);
  return items;
}

// UTF-16LE bytes of ASCII text.
std::string Utf16(const std::string& text) {
  std::string bytes;
  for (char c : text) {
    bytes.push_back(c);
    bytes.push_back(0);
  }
  return bytes;
}

class ListFileTest : public ::testing::Test {
 protected:
  // The error state is shared by the whole process, so whatever an earlier test left there is
  // cleared.
  void SetUp() override { ErrState.Clear(); }
  iotest::ScratchDir dir;
};

TEST_F(ListFileTest, EightBitLines) {
  struct Case {
    const char* what;
    // Contents with embedded zeros are built with an explicit length, since a plain literal would
    // stop at the first zero.
    std::string content;
    bool quotes, comments;
    std::vector<std::string> expected;
  } cases[] = {
      {"blank lines vanish", "a.txt\n\n  \t\nb.txt  \n", true, true, {"a.txt", "b.txt"}},
      {"line ends", "a\r\nb\rc\nd", true, true, {"a", "b", "c", "d"}},
      {"leading blanks stay", "  lead\n", true, true, {"  lead"}},
      {"quotes stripped; an item left empty is skipped", "\"my file.txt\"\n\"\n", true, true, {"my file.txt"}},
      {"quotes kept", "\"q\"\n", false, false, {"\"q\""}},
      {"comments", "*.c // sources\n// nothing\nx\t//y\n", true, true, {"*.c", "x"}},
      // Within a name "//" is a doubled separator: the name stays whole.
      {"paths", "s//f.txt\n/tmp//s/ // the folder\n", true, true, {"s//f.txt", "/tmp//s/"}},
      {"no comments", "switches=-w//srv\n", false, false, {"switches=-w//srv"}},
      {"zero ends a line", std::string("a\0b\nc", 5), true, true, {"a", "b", "c"}},
      {"zero after a break ends the list", std::string("a\n\0b\n", 5), true, true, {"a"}},
      {"mark without control bytes", "\xFF\xFE" "ab", false, false, {"\xFF\xFE" "ab"}},
      {"empty file", "", true, true, {}},
  };
  for (const Case& c : cases) {
    iotest::WriteFile("list.lst", c.content);
    NameList list;
    EXPECT_TRUE(ReadListFile("list.lst", &list, false, true, c.quotes, c.comments));
    EXPECT_EQ(Items(list), c.expected) << c.what;
  }
}

TEST_F(ListFileTest, Utf16WithByteOrderMark) {
  // The last four bytes are the unit 0x0441 and a lone carriage return, with the length given
  // because the literal holds a zero.
  iotest::WriteFile("w.lst", std::string("\xFF\xFE", 2) + Utf16("a\r\nb\r\n") + std::string("\x41\x04\r\0", 4));
  NameList list;
  ASSERT_TRUE(ReadListFile("w.lst", &list, false, true, true, true));
  list.ResetCursor();
  const char* name;
  const WideChar* wide;
  ASSERT_TRUE(list.Next(&name, &wide));
  EXPECT_STREQ(name, "a");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], u'a');
  ASSERT_TRUE(list.Next(&name, &wide));
  EXPECT_STREQ(name, "b");
  // A unit above 0xFF has no 8-bit form: the item is reported and skipped
  // rather than turned into the name of its low bytes.
  EXPECT_FALSE(list.Next(&name, &wide));

  // The same units without the mark read as 8-bit text: only "a".
  iotest::WriteFile("n.lst", Utf16("a\r\nb\r\n"));
  NameList narrow;
  // The zero after "a" ends that line, the carriage return is a break, and the zero following it
  // ends the list before "b" is reached.
  ASSERT_TRUE(ReadListFile("n.lst", &narrow, false, true, true, true));
  EXPECT_EQ(Items(narrow), std::vector<std::string>{"a"});
}

TEST_F(ListFileTest, StandardInputAndMissingFiles) {
  iotest::FeedStdin("x\ny\n");
  NameList list;
  EXPECT_TRUE(ReadListFile("", &list, false, true, true, true));
  EXPECT_EQ(Items(list), (std::vector<std::string>{"x", "y"}));

  // With the fourth argument false a missing file only returns false. With true it prints a
  // message and throws kExitOpen.
  EXPECT_FALSE(ReadListFile("absent.lst", &list, false, false, true, true));
  iotest::Capture capture;
  try {
    ReadListFile("absent.lst", &list, false, true, true, true);
    ADD_FAILURE();
  } catch (int code) {
    EXPECT_EQ(code, kExitOpen);
  }
  capture.Stop();
  EXPECT_EQ(capture.Err(), "\nCannot open absent.lst");
  // Neither failed read touched the two items already in the list.
  EXPECT_EQ(Items(list).size(), 2u);
}

TEST_F(ListFileTest, OverlongItemsAreSkippedNotCut) {
  // 1023 characters is the longest item accepted. The line of 1024 is dropped whole, and reading
  // goes on with the next one.
  iotest::WriteFile("long.lst", "short\n" + std::string(1024, 'x') + "\n" + std::string(1023, 'y') + "\n");
  NameList list;
  ASSERT_TRUE(ReadListFile("long.lst", &list, false, true, true, true));
  std::vector<std::string> items = Items(list);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "short");
  EXPECT_EQ(items[1], std::string(1023, 'y'));
}

TEST(IsUtf16Text, NeedsMarkAndAControlByte) {
  const uint8_t yes[] = {0xFF, 0xFE, 'a', 0};
  // This has the mark and a zero byte, but three bytes are too few.
  const uint8_t shortText[] = {0xFF, 0xFE, 0};
  const uint8_t noControl[] = {0xFF, 0xFE, 'a', 'b'};
  EXPECT_TRUE(IsUtf16Text(yes, 4));
  EXPECT_FALSE(IsUtf16Text(shortText, 3));
  EXPECT_FALSE(IsUtf16Text(noControl, 4));
}

}  // namespace
