/*
 * Pins down how the text helpers treat their edge cases: bytes above 0x7F, full buffers, missing
 * terminators and input that is not a number. The tests share no state. Several output buffers are
 * prefilled with marker values, so a write past the expected end shows up as a changed marker. Two
 * kinds of limit occur: the converters may fill a buffer and leave it without a terminator, while
 * the bounded helpers in the last test give up characters to keep room for one.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Text, NarrowToWideSignExtendsAndRoundTrips) {
  // The byte 0xE9 is -23 as a signed char, so widening gives 0xFFE9 and not 0x00E9. Going back
  // keeps the low byte, which restores 0xE9.
  const char narrow[] = {0x41, char(0xE9), char(0x80), 0x7F, 0};
  WideChar wide[8];
  NarrowToWide(narrow, wide, 8);
  EXPECT_EQ(wide[0], 0x0041);
  EXPECT_EQ(wide[1], 0xFFE9);
  EXPECT_EQ(wide[2], 0xFF80);
  EXPECT_EQ(wide[3], 0x007F);
  EXPECT_EQ(wide[4], 0x0000);
  char back[8];
  WideToNarrow(wide, back, 8);
  EXPECT_EQ(std::memcmp(back, narrow, 5), 0);
}

TEST(Text, ConversionsStopAtLimitAndTerminator) {
  WideChar wide[4] = {0x1111, 0x1111, 0x1111, 0x1111};
  NarrowToWide("abcdef", wide, 3);  // exactly three units, no terminator
  EXPECT_EQ(wide[2], u'c');
  EXPECT_EQ(wide[3], 0x1111);
  NarrowToWide("a", wide, 4);
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(wide[2], u'c');  // nothing written past the terminator
}

TEST(Text, LittleEndianBytePairs) {
  const WideChar wide[] = {0x0041, 0xFFE9, 0x0000, 0x4242};
  uint8_t bytes[8];
  // The filler proves that the terminator pair is the last thing written: 0x4242 lies behind the
  // zero unit, so bytes 6 and 7 keep 0xAA although the limit is 4 units.
  std::memset(bytes, 0xAA, sizeof bytes);
  WideToLeBytes(wide, bytes, 4);
  const uint8_t expected[] = {0x41, 0x00, 0xE9, 0xFF, 0x00, 0x00, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
  WideChar back[4] = {9, 9, 9, 9};
  LeBytesToWide(bytes, back, 4);
  EXPECT_EQ(back[0], 0x0041);
  EXPECT_EQ(back[1], 0xFFE9);
  EXPECT_EQ(back[2], 0);
  EXPECT_EQ(back[3], 9);
}

TEST(Text, CaseFoldCompare) {
  // Only the sign of the result is fixed. The pair "a_b" and "aZb" shows the direction of folding:
  // '_' (0x5F) sorts above 'Z' (0x5A) but below 'z' (0x7A), so 1 is right only when letters fold
  // to upper case.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"readme.TXT", "README.txt", 0}, {"a_b", "aZb", 1}, {"abc", "abd", -1},
      {"ab", "abc", -1},               {"", "", 0},       {"\xE9", "\xC9", 1},  // high bytes are not folded
  };
  for (const Case& c : cases) {
    int r = CaseFoldCompare(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(CaseFoldCompareN("abcX", "ABCy", 3), 0);
  EXPECT_NE(CaseFoldCompareN("abcX", "ABCy", 4), 0);
  std::string longA(3000, 'a'), longB(3000, 'A');
  EXPECT_EQ(CaseFoldCompare(longA.c_str(), longB.c_str()), 0);  // cut, never overrun
}

TEST(Text, WideCompareNoCaseUsesLowBytes) {
  // Both units have the low byte 0x41, so the comparison without case calls them equal.
  // WideCompare looks at whole units and returns exactly 1 or -1.
  const WideChar a[] = {0x0141, 0};
  const WideChar b[] = {0x0041, 0};
  EXPECT_EQ(WideCompareNoCase(a, b), 0);
  EXPECT_EQ(WideCompareNoCase(u"abc", u"ABC"), 0);
  EXPECT_LT(WideCompareNoCase(u"abc", u"abd"), 0);
  EXPECT_EQ(WideCompareNoCaseN(u"abcX", u"ABCy", 3), 0);
  EXPECT_EQ(WideCompare(a, b), 1);
  EXPECT_EQ(WideCompare(b, a), -1);
  EXPECT_EQ(WideCompare(u"x", u"x"), 0);
}

TEST(Text, HexText) {
  uint8_t out[8];
  ASSERT_EQ(HexTextToBytes("0a 1B ff", out, 8), 3);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x1B);
  EXPECT_EQ(out[2], 0xFF);
  // Characters that are not hex digits still use up a pair and count as zero, so "zz" yields one
  // byte of 0x00.
  ASSERT_EQ(HexTextToBytes("zz", out, 8), 1);
  EXPECT_EQ(out[0], 0x00);
  ASSERT_EQ(HexTextToBytes("abc", out, 8), 2);  // lone last digit
  EXPECT_EQ(out[1], 0xC0);
  EXPECT_EQ(HexTextToBytes("0102030405", out, 2), 2);  // bounded output
  EXPECT_EQ(HexTextToBytes("   ", out, 8), 0);
  char text[8];
  const uint8_t bytes[] = {0x0A, 0xFF};
  BytesToHexText(bytes, text, 2);
  EXPECT_STREQ(text, "0aff");
}

TEST(Text, Decimals) {
  EXPECT_EQ(DecimalDigitCount(0), 1);
  EXPECT_EQ(DecimalDigitCount(9), 1);
  EXPECT_EQ(DecimalDigitCount(10), 2);
  EXPECT_EQ(DecimalDigitCount(4294967295u), 10);
  // The largest value has 20 digits, so the buffer needs at least 21 characters with the
  // terminator.
  char text[kDecimal64BufferSize];
  struct {
    uint64_t v;
    const char* s;
  } cases[] = {{0, "0"}, {4294967296ull, "4294967296"}, {18446744073709551615ull, "18446744073709551615"}};
  for (auto& c : cases) {
    Uint64ToDecimal(c.v, text);
    EXPECT_STREQ(text, c.s);
  }
  // Parsing stops at the first character that is not a digit, and no digits at all give 0. A minus
  // sign is such a character, so "-5" is 0.
  EXPECT_EQ(ParseDecimal64("123abc"), 123u);
  EXPECT_EQ(ParseDecimal64("abc"), 0u);
  EXPECT_EQ(ParseDecimal64("-5"), 0u);
  EXPECT_EQ(ParseDecimal64("9000000000"), 9000000000ull);
  EXPECT_EQ(WideToInt(u"42;7"), 42u);
  EXPECT_EQ(WideToInt(u"x"), 0u);
}

TEST(Text, PrintableAndTrim) {
  EXPECT_FALSE(IsPrintableText("a\tb"));
  EXPECT_FALSE(IsPrintableText("caf\xE9"));
  EXPECT_TRUE(IsPrintableText("Letters and ~"));
  EXPECT_TRUE(IsPrintableText(""));
  EXPECT_FALSE(IsPrintableAsciiW(u"\u00e9"));
  EXPECT_TRUE(IsPrintableAsciiW(u"ok ~"));
  char a[] = "name \t\r\n";
  EXPECT_STREQ(TrimTrailingBlanks(a), "name");
  // The trailing line breaks go, but trimming stops at the tab, so the blank and the tab stay.
  char b[] = "name \t\r\n";
  EXPECT_STREQ(TrimLineBreaks(b), "name \t");
  char c[] = "\r\n";
  EXPECT_STREQ(TrimTrailingBlanks(c), "");
}

TEST(Text, CaseFoldingTouchesOnlyAscii) {
  char s[] = "aZ_\xE9";
  EXPECT_STREQ(UpperCaseInPlace(s), "AZ_\xE9");
  EXPECT_STREQ(LowerCaseInPlace(s), "az_\xE9");
  WideChar w[] = {u'a', u'Z', 0x00E9, 0x0101, 0};
  WideUpperCaseInPlace(w);
  EXPECT_EQ(w[0], u'A');
  EXPECT_EQ(w[2], 0x00E9);
  EXPECT_EQ(w[3], 0x0101);
  WideLowerCaseInPlace(w);
  EXPECT_EQ(w[1], u'z');
  EXPECT_EQ(WideCharToUpper(u'q'), u'Q');
}

TEST(Text, WideFamily) {
  WideChar buffer[16];
  WideCopy(buffer, u"a.b.c");
  EXPECT_EQ(WideLength(buffer), 5);
  EXPECT_EQ(WideFindChar(buffer, u'.'), buffer + 1);
  EXPECT_EQ(WideFindLastChar(buffer, u'.'), buffer + 3);
  EXPECT_EQ(WideFindChar(buffer, 0), nullptr);
  // The earliest match in the text wins, not the first character of the set: 'b' at index 2 is
  // found before 'c' at index 4.
  EXPECT_EQ(WideFindAny(buffer, u"cb"), buffer + 2);
  EXPECT_EQ(WideFindAny(buffer, u"xy"), nullptr);
  WideAppend(buffer, u"de");
  EXPECT_EQ(WideCompare(buffer, u"a.b.cde"), 0);
  WideChar small[3] = {7, 7, 7};
  // The limit is used up by the three characters, so no terminator follows and only a single unit
  // can be checked.
  WideCopyN(small, u"xyz", 3);
  EXPECT_EQ(small[2], u'z');
  EXPECT_EQ(WideLength(EmptyIfNullW(nullptr)), 0);
  EXPECT_STREQ(EmptyIfNull(nullptr), "");
}

TEST(Text, BoundedHelpersTerminate) {
  char small[4];
  EXPECT_STREQ(CopyText(small, "abcdef", 4), "abc");
  CopyText(small, "a", 4);
  // The size is that of the whole buffer, not of the room left: "a" is already there, so "bc" and
  // the terminator fill the 4 characters.
  EXPECT_STREQ(AppendText(small, "bcdef", 4), "abc");
  EXPECT_STREQ(FormatText(small, 4, "%d", 123456), "123");
  WideChar wide[3];
  CopyWide(wide, u"abc", 3);
  EXPECT_EQ(WideCompare(wide, u"ab"), 0);
  AppendWide(wide, u"z", 3);
  EXPECT_EQ(WideCompare(wide, u"ab"), 0);
  char host[8];
  EXPECT_STREQ(ToHostCharset("name", host), "name");
  // Source and target may be the same buffer.
  EXPECT_STREQ(ToArchiveCharset(host, host), "name");
  std::string longName(2000, 'x');
  EXPECT_EQ(std::strlen(ToHostCharsetStatic(longName.c_str())), size_t(kHostCharsetBufferSize - 1));
}

}  // namespace
