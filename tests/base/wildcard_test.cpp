/*
 * Checks mask matching on bare names, matching of whole paths under the different path modes, and
 * the comparisons without case. Most table rows run through both the narrow and the wide
 * functions, which must agree apart from one noted exception. Further tests use masks with many
 * stars and very long names, where a plain recursive matcher or a copy of fixed size would fail.
 */
#include "base/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Widens character by character without decoding, which is enough for the ASCII masks and names in
// the tables.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Wildcard, MatchWildcard) {
  // Dots follow the DOS habits: "*.*" also matches a name without a dot, "*." matches names
  // without an extension, and "name." matches "name". A single star may stand for nothing, but
  // "a**" needs at least one character after the a.
  struct {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "readme", true},     {"*.*", "readme.txt", true}, {"*.", "readme", true},
      {"*.", "readme.", true},     {"*.", "readme.txt", false}, {"*.txt", "a.txt", true},
      {"*.txt", "A.TXT", true},    {"*.txt", "a.b.txt", true},  {"*.txt", "a.txt2", false},
      {"*.txt", "txt", false},     {"a?c", "abc", true},        {"a?c", "ac", false},
      {"ab*", "ab", true},         {"a.*", "a", true},          {"name.", "name", true},
      {"*.txt.", "a.txt", false},  {"a**", "a", false},         {"a**", "ab", true},
      {"*", "", true},             {"", "", true},              {"", "a", false},
      {"?", "", false},            {"*b*", "abc", true},        {"*b*", "acd", false},
      {"*.t?t", "a.b.tat", true},  {"*.tx", "a.txt", false},    {"a*c", "abbbc", true},
      {"*.txt", "a.TXT", true},    {"*z", "abz", true},         {"readme", "README", true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(MatchWildcard(c.mask, c.name), c.match) << c.mask << " / " << c.name;
    EXPECT_EQ(MatchWildcardW(Wide(c.mask).c_str(), Wide(c.name).c_str()), c.match) << c.mask << " / " << c.name;
  }
  // Only ASCII letters fold; in the per-character comparison whole units count.
  const WideChar mask[] = {u'a', 0x0141, 0};
  // The second units share the low byte 0x41 but differ as a whole, so they do not match.
  const WideChar name[] = {u'A', 0x0041, 0};
  EXPECT_FALSE(MatchWildcardW(mask, name));
  EXPECT_FALSE(MatchWildcard("\xE9", "\xC9"));
}

TEST(Wildcard, MatchFileNameByMode) {
  // NameOnly ignores the folders on both sides, so dir1 matches dir2. In Subtree a mask with
  // wildcards reaches into subfolders, while one without them means that item or what lies inside
  // it. SameFolder and ItemOrInside keep "docs\\*.txt" out of docs\\sub. Names starting with
  // __kez_ in either case are matched only by a literal mask in Subtree, never by a star; "__kez"
  // without the second underscore is an ordinary name.
  struct {
    const char* mask;
    const char* name;
    PathMode mode;
    bool match;
  } cases[] = {
      {"dir1\\*.txt", "dir2\\x.txt", PathMode::NameOnly, true},
      {"*.txt", "a\\b\\c.txt", PathMode::Subtree, true},
      {"docs\\*.txt", "docs\\sub\\a.txt", PathMode::Subtree, true},
      {"docs\\*.txt", "docs\\a.txt", PathMode::Subtree, true},
      {"docs\\*.txt", "doc\\a.txt", PathMode::Subtree, false},
      {"docs\\*.txt", "other\\docs\\a.txt", PathMode::Subtree, false},
      {"docs\\a.txt", "docs\\sub\\a.txt", PathMode::Subtree, false},
      {"docs\\a.txt", "DOCS\\A.TXT", PathMode::Subtree, true},
      {"docs\\readme.txt", "docs\\readme.txt\\inner", PathMode::Subtree, true},
      {"docs", "docs", PathMode::Subtree, true},
      {"docs", "docs\\a\\b.txt", PathMode::Subtree, true},
      {"docs", "docs/a", PathMode::Subtree, true},
      {"docs", "docsx\\a", PathMode::Subtree, false},
      {"docs\\", "docs\\a.txt", PathMode::Subtree, true},
      {"docs\\", "docs\\sub\\a.txt", PathMode::Subtree, false},
      {"d*\\*.txt", "dx\\y\\z.txt", PathMode::Subtree, true},
      {"d*\\*.txt", "ex\\z.txt", PathMode::Subtree, false},
      {"docs", "docs\\a.txt", PathMode::SameFolder, false},
      {"docs\\a.txt", "docs\\a.txt", PathMode::SameFolder, true},
      {"docs\\*.txt", "docs\\sub\\a.txt", PathMode::SameFolder, false},
      {"docs", "docs\\a.txt", PathMode::ItemOrInside, true},
      {"docs\\*.txt", "docs\\b.txt", PathMode::ItemOrInside, true},
      {"docs\\*.txt", "docs\\sub\\b.txt", PathMode::ItemOrInside, false},
      {"*", "__KEZ_abc123", PathMode::NameOnly, false},
      {"*", "dir\\__kez_abc123", PathMode::Subtree, false},
      {"__kez_abc123", "__KEZ_abc123", PathMode::Subtree, true},
      {"__kez_abc123", "__KEZ_abc123", PathMode::NameOnly, false},
      {"*", "__kez", PathMode::NameOnly, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(MatchFileName(c.mask, c.name, c.mode), c.match)
        << c.mask << " / " << c.name << " mode " << unsigned(c.mode);
    // The wide form differs only for a mask equal to the name's folder.
    if (std::string(c.mask) != "docs\\") {
      EXPECT_EQ(MatchFileNameW(Wide(c.mask).c_str(), Wide(c.name).c_str(), c.mode), c.match)
          << c.mask << " / " << c.name << " mode " << unsigned(c.mode);
    }
  }
  // The narrow function returns true for this pair, as the table says, so the loop leaves it out
  // for the wide one.
  EXPECT_FALSE(MatchFileNameW(u"docs\\", u"docs\\a.txt", PathMode::Subtree));
}

TEST(Wildcard, ManyStarsStayTractable) {
  std::string mask;
  // Twelve stars can be spread over 80 equal letters in about 6 * 10^13 ways. Plain backtracking
  // would try them before giving up on the missing b, and the test would not finish.
  for (int i = 0; i < 12; i++) mask += "*a";
  mask += "*b";
  std::string name(80, 'a');
  EXPECT_FALSE(MatchWildcard(mask.c_str(), name.c_str()));
  EXPECT_TRUE(MatchWildcard(mask.c_str(), (name + "xb").c_str()));
  std::u16string wideMask(mask.begin(), mask.end()), wideName(name.begin(), name.end());
  EXPECT_FALSE(MatchWildcardW(wideMask.c_str(), wideName.c_str()));
  std::string stars(40, '*');
  // The name has no colon, so no split of the 300 dots among the 40 stars can succeed.
  EXPECT_FALSE(MatchWildcard((stars + ".:.t").c_str(), std::string(300, '.').c_str()));
  std::string longName(5000, 'q');
  EXPECT_TRUE(MatchWildcard("*q*q*q*", longName.c_str()));  // memo larger than the stack part
  EXPECT_FALSE(MatchWildcard("*q*q*z*", longName.c_str()));
}

TEST(Wildcard, LongNamesAreNotCopied) {
  std::string longDir(5000, 'd');
  std::string name = longDir + "\\file.txt";
  EXPECT_TRUE(MatchFileName((longDir + "\\*.txt").c_str(), name.c_str(), PathMode::Subtree));
  // The folders differ only in the 5001st character. A copy cut to a shorter buffer would lose the
  // x and report a match.
  EXPECT_FALSE(MatchFileName((longDir + "x\\*.txt").c_str(), name.c_str(), PathMode::Subtree));
  EXPECT_TRUE(MatchFileName("*.txt", name.c_str(), PathMode::Subtree));
}

TEST(Wildcard, CompareWrappersGiveSigns) {
  EXPECT_EQ(CompareNoCase("abc", "ABC"), 0);
  // '_' sorts above 'Z' but below 'z', so 1 shows that letters fold to upper case. The wrappers
  // return exactly -1, 0 or 1, not just any value of that sign.
  EXPECT_EQ(CompareNoCase("a_", "aZ"), 1);
  EXPECT_EQ(CompareNoCase("a", "b"), -1);
  EXPECT_EQ(CompareNoCaseW(u"abc", u"ABD"), -1);
  EXPECT_EQ(CompareNoCaseN("abcd", "ABCe", 3), 0);
  EXPECT_EQ(CompareNoCaseNW(u"abcd", u"ABCe", 4), -1);
}

}  // namespace
