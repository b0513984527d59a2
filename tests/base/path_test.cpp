/*
 * Table-driven tests for the path functions: splitting names, replacing extensions, normalising
 * spellings and stripping parts that could lead outside a destination. Most tables run through
 * both the 8-bit function and its wide twin, with Wide converting the input and Narrow the result,
 * so the two forms must agree. Three normalising functions treat ".." differently, and their
 * tables record that difference. For stripped names ExpectSafe states the rule independently of
 * the tables, and a generated test applies it to every short name over a small alphabet.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps just the low byte of each unit, so it is faithful only for text that fits in 8 bits.
std::string Narrow(const WideChar* w) {
  std::string s;
  for (; *w != 0; w++) s.push_back(char(*w));
  return s;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Path, NamePartAndExtension) {
  // The name part starts after the last separator or drive colon. The extension includes its dot
  // and is looked for in the name part alone, so the dot in "arc.d\\name" does not count, while
  // ".profile" is extension from its first character.
  struct {
    const char* path;
    const char* namePart;
    const char* extension;  // null: none
  } cases[] = {
      {"C:", "", nullptr},
      {"C:file", "file", nullptr},
      {"dir/sub\\f.txt", "f.txt", ".txt"},
      {"dir\\", "", nullptr},
      {"arc.d\\name", "name", nullptr},
      {".profile", ".profile", ".profile"},
      {"a.b.c", "a.b.c", ".c"},
      {"", "", nullptr},
      {"x", "x", nullptr},
  };
  for (auto& c : cases) {
    EXPECT_STREQ(NamePartOf(c.path), c.namePart) << c.path;
    const char* ext = ExtensionOf(c.path);
    if (c.extension == nullptr)
      EXPECT_EQ(ext, nullptr) << c.path;
    else
      EXPECT_STREQ(ext, c.extension) << c.path;
    std::u16string w = Wide(c.path);
    EXPECT_EQ(Narrow(NamePartOfW(w.c_str())), c.namePart) << c.path;
    const WideChar* wext = ExtensionOfW(w.c_str());
    EXPECT_EQ(wext == nullptr, c.extension == nullptr) << c.path;
  }
  // A null wide path yields an empty string, unlike a path without an extension, which yields
  // null.
  EXPECT_EQ(ExtensionOfW(static_cast<const WideChar*>(nullptr))[0], 0);
  EXPECT_TRUE(HasExtension("ARC.KEZ", "kez"));
  EXPECT_FALSE(HasExtension("arc", "kez"));
  char empty[] = "";
  // For empty text the result is the start of the buffer, not the position before it.
  EXPECT_EQ(LastCharOf(empty), empty);
  EXPECT_EQ(*LastCharOf("ab"), 'b');
}

TEST(Path, ReplaceExtension) {
  // A null extension removes the old one together with its dot. "arc." already ends in a dot, so
  // no second one is added, and only the last extension of "arc.tar.gz" is replaced.
  struct {
    const char* name;
    const char* extension;
    const char* result;
  } cases[] = {
      {"arc", "kez", "arc.kez"},       {"arc.tar.gz", "kez", "arc.tar.kez"}, {"arc.kez", nullptr, "arc"},
      {"arc.", "kez", "arc.kez"},      {"arc", nullptr, "arc"},              {"d.x\\arc", "kez", "d.x\\arc.kez"},
      {"setup.bin", "exe", "setup.exe"},
  };
  for (auto& c : cases) {
    char buffer[kNameBufferSize];
    CopyText(buffer, c.name, kNameBufferSize);
    ReplaceExtension(buffer, c.extension);
    EXPECT_STREQ(buffer, c.result) << c.name;
    std::u16string ext = c.extension ? Wide(c.extension) : std::u16string();
    WideChar wide[kNameBufferSize];
    CopyWide(wide, Wide(c.name).c_str(), kNameBufferSize);
    ReplaceExtensionW(wide, c.extension ? ext.c_str() : nullptr);
    EXPECT_EQ(Narrow(wide), c.result) << c.name;
  }
  // Four characters, the dot and the terminator fill all 6 places, so nothing of "kez" fits and
  // the result is still terminated.
  char small[6] = "abcd";  // room for one more character only
  ReplaceExtension(small, "kez", 6);
  EXPECT_STREQ(small, "abcd.");
  char exe[kNameBufferSize] = "prog.sfx";
  MakeExeName(exe);
  EXPECT_STREQ(exe, "prog.exe");
  WideChar emptyWide[kNameBufferSize] = {0};
  MakeExeNameW(emptyWide);
  EXPECT_EQ(emptyWide[0], 0);
}

TEST(Path, DirPartCutAndBackslash) {
  // The directory part keeps its final separator, while the cut drops it unless it marks a root:
  // "C:\\d\\name" is cut to "C:\\d", but "C:\\name" to "C:\\".
  struct {
    const char* path;
    const char* dirPart;
    const char* cut;
  } cases[] = {
      {"name", "", ""},          {"\\name", "\\", "\\"},    {"a\\name", "a\\", "a"},
      {"C:name", "C:", "C:"},    {"C:\\name", "C:\\", "C:\\"}, {"C:\\d\\name", "C:\\d\\", "C:\\d"},
      {"/usr/bin/kez32", "/usr/bin/", "/usr/bin"}, {"/kez32", "/", "/"},
  };
  for (auto& c : cases) {
    char buffer[kNameBufferSize];
    CopyDirPart(c.path, buffer);
    EXPECT_STREQ(buffer, c.dirPart) << c.path;
    WideChar wide[kNameBufferSize];
    CopyDirPartW(Wide(c.path).c_str(), wide);
    EXPECT_EQ(Narrow(wide), c.dirPart) << c.path;
    CopyText(buffer, c.path, kNameBufferSize);
    CutNamePart(buffer);
    EXPECT_STREQ(buffer, c.cut) << c.path;
  }
  struct {
    const char* path;
    // Only a final backslash counts as already present, so "dir/" still gets one.
    const char* result;
  } slashes[] = {{"", ""}, {"dir", "dir\\"}, {"dir\\", "dir\\"}, {"dir/", "dir/\\"}};
  for (auto& c : slashes) {
    char buffer[kNameBufferSize];
    CopyText(buffer, c.path, kNameBufferSize);
    AppendBackslash(buffer);
    EXPECT_STREQ(buffer, c.result);
    WideChar wide[kNameBufferSize];
    CopyWide(wide, Wide(c.path).c_str(), kNameBufferSize);
    AppendBackslashW(wide);
    EXPECT_EQ(Narrow(wide), c.result);
  }
  // Two characters and the terminator fill the array, so the text must stay unchanged.
  char full[3] = "ab";
  AppendBackslash(full, 3);
  EXPECT_STREQ(full, "ab");
}

// Two spellings of one path become one: "." components and repeated
// separators go, '/' becomes the archive's '\\'.
TEST(Path, SpellingsOfOnePath) {
  // A ".." removes the component before it. At a root it vanishes, but in a relative path with
  // nothing left to remove it stays: in "a/../../s" the first ".." takes "a" and the second
  // remains, giving "..\\s". Names such as "..x" and "..." are ordinary components.
  struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"/tmp/w\\./s/f.txt", "\\tmp\\w\\s\\f.txt"},
      {"/tmp/w//s///f.txt", "\\tmp\\w\\s\\f.txt"},
      {"/tmp/w/.", "\\tmp\\w"},
      {"/tmp/w/./", "\\tmp\\w"},
      {"/tmp/.hidden/..x", "\\tmp\\.hidden\\..x"},
      {"/", "\\"},
      {"s", "s"},
      {"/tmp/w/../s/f.txt", "\\tmp\\s\\f.txt"},
      {"/tmp/w/x/../../s", "\\tmp\\s"},
      {"/..", "\\"},
      {"/../tmp", "\\tmp"},
      {"w/../s/f.txt", "s\\f.txt"},
      {"../s", "..\\s"},
      {"../../s", "..\\..\\s"},
      {"a/../../s", "..\\s"},
      {"./s/f.txt", "s\\f.txt"},
      {"s/..x/../f", "s\\f"},
      {"...//f", "...\\f"},
  };
  for (auto& c : cases) {
    char buffer[kNameBufferSize];
    CopyText(buffer, c.path, kNameBufferSize);
    DropDotComponents(buffer);
    UseArchiveSeparators(buffer);
    EXPECT_STREQ(buffer, c.result) << c.path;
  }
  WideChar wide[kNameBufferSize];
  CopyWide(wide, Wide("a/b\\c/").c_str(), kNameBufferSize);
  UseArchiveSeparatorsW(wide);
  EXPECT_EQ(Narrow(wide), "a\\b\\c\\");
}

// Every spelling of a typed name gives the one stored form, and nothing in
// it can lead above the destination.
TEST(Path, CanonicalName) {
  // Here a ".." with nothing before it is dropped, so "a/../../b" gives "b". Stripping has to
  // repeat until nothing changes: "\\C:./x" loses its root, then the drive "C:", then the "./"
  // this uncovers, leaving "x".
  struct {
    const char* name;
    const char* result;
  } cases[] = {
      {"s/f.txt", "s/f.txt"},       {"./s/f.txt", "s/f.txt"},     {"s//f.txt", "s/f.txt"},
      {"s/./f.txt", "s/f.txt"},     {"w/../s/f.txt", "s/f.txt"},  {"../s/f.txt", "s/f.txt"},
      {"/tmp/s/f.txt", "tmp/s/f.txt"}, {"s/", "s"},                  {"s//*.txt", "s/*.txt"},
      {"pre//x/", "pre/x"},         {"../../etc/x", "etc/x"},     {"a/../../b", "b"},
      {"*", "*"},                   {".", ""},
      // A root or drive taken away bares a "." or a drive (found by fuzzing).
      {"\\C:.", ""},                {"./C:y", "y"},               {"\\C:./x", "x"},
  };
  for (auto& c : cases) {
    char buffer[kNameBufferSize];
    MakeCanonicalName(c.name, buffer);
    EXPECT_STREQ(buffer, c.result) << c.name;
    WideChar wide[kNameBufferSize];
    MakeCanonicalNameW(Wide(c.name).c_str(), wide);
    EXPECT_EQ(Narrow(wide), c.result) << c.name;
  }
}

TEST(Path, Tests) {
  EXPECT_TRUE(IsSeparator('\\'));
  EXPECT_TRUE(IsSeparator('/'));
  EXPECT_FALSE(IsSeparator(':'));
  EXPECT_TRUE(HasDriveSpec("c:x"));
  EXPECT_FALSE(HasDriveSpec("1:x"));
  // Drives count from 0 for A in either case, so "d" is 3, and -1 means the path has no drive.
  EXPECT_EQ(DriveNumberOf("d:\\x"), 3);
  EXPECT_EQ(DriveNumberOf("Z:"), 25);
  EXPECT_EQ(DriveNumberOf("\\x"), -1);
  // A wide form that is not empty decides alone. The 8-bit mask is consulted only when there is
  // none.
  EXPECT_FALSE(HasWildcards("a*", u"ab"));
  EXPECT_TRUE(HasWildcards("ab", u"a?"));
  EXPECT_TRUE(HasWildcards("a*", u""));
  EXPECT_FALSE(HasWildcards(nullptr, nullptr));
  struct {
    // True for a wildcard in the directory part, a network prefix, or a drive followed by a
    // separator. A plain directory, or a drive without a separator, is not enough.
    const char* mask;
    bool hasPath;
  } masks[] = {{"d*r\\*.txt", true}, {"\\\\srv\\sh\\x", true}, {"C:\\x", true}, {"C:/x", true},
               {"C:x", false},       {"dir\\x", false},         {"*.txt", false}};
  for (auto& c : masks) EXPECT_EQ(MaskHasPath(c.mask), c.hasPath) << c.mask;
  struct {
    // A colon is accepted only as the second character, where it ends a drive.
    const char* name;
    bool ok;
  } names[] = {{"C:name", true}, {"ab:c", false}, {"a?b", false}, {"", false}, {"a|b", false}, {"plain", true}};
  for (auto& c : names) EXPECT_EQ(IsAcceptableName(c.name), c.ok) << c.name;
}

TEST(Path, SanitizeAndVersionSuffix) {
  // The drive colon survives. The later colon, "=", "<", the control byte, the byte above ASCII
  // and the quote each become one underscore, so the length is unchanged.
  char name[] = "C:a:b=c<d\x01\xE9\"";
  SanitizeName(name);
  EXPECT_STREQ(name, "C:a_b_c_d___");
  char versioned[] = "file.txt;3";
  WideChar wide[] = {u'f', u';', u'7', 0};
  // The 8-bit suffix wins over the wide 7, and with true the suffix is cut from both forms.
  EXPECT_EQ(SplitVersionSuffix(versioned, wide, true), 3);
  EXPECT_STREQ(versioned, "file.txt");
  EXPECT_EQ(wide[1], 0);
  char plain[] = "file.txt";
  EXPECT_EQ(SplitVersionSuffix(plain, nullptr, true), 0);
  // Blanks and a sign are accepted before the number, and with false the text is left as it is.
  char signedVersion[] = "a; -12";
  EXPECT_EQ(SplitVersionSuffix(signedVersion, nullptr, false), -12);
  EXPECT_STREQ(signedVersion, "a; -12");
  WideChar wideOnly[] = {u'f', u';', u'9', 0};
  // With no suffix in the 8-bit name, the number comes from the wide one.
  char noVersion[] = "f";
  EXPECT_EQ(SplitVersionSuffix(noVersion, wideOnly, false), 9);
}

// The invariant every stripped name keeps: no root, drive, network share or
// parent step remains anywhere in it.
void ExpectSafe(const std::string& s) {
  // A failed ASSERT returns from this helper only, and the calling test carries on with its next
  // case.
  ASSERT_FALSE(!s.empty() && IsSeparator(s[0])) << s;
  ASSERT_FALSE(s.size() >= 2 && s[1] == ':') << s;
  ASSERT_NE(s, "..");
  // The bound means i + 2 <= size, written without a subtraction that would wrap for short
  // strings. A ".." counts only when a separator or an end of the text stands on both sides, so
  // "a..\\b" passes.
  for (size_t i = 0; i + 2 < s.size() + 1; i++) {
    bool startOk = i == 0 || IsSeparator(s[i - 1]);
    bool endOk = i + 2 == s.size() || (i + 2 < s.size() && IsSeparator(s[i + 2]));
    ASSERT_FALSE(startOk && endOk && s.compare(i, 2, "..") == 0) << s;
  }
}

TEST(Path, StripUnsafePath) {
  // Everything up to and including the last parent step goes, not just the component before it:
  // "a\\b\\.." becomes empty, where resolving it would leave "a". A network prefix loses server
  // and share, but "\\\\server" without a share keeps its name. A "." inside the remaining path
  // stays.
  struct {
    const char* name;
    const char* safe;
  } cases[] = {
      {"..\\..\\etc\\passwd", "etc\\passwd"},
      {"../../etc/passwd", "etc/passwd"},
      {"a\\..\\b", "b"},
      {"a/..\\b", "b"},
      {"C:\\Windows\\x", "Windows\\x"},
      {"\\\\server\\share\\dir\\f", "dir\\f"},
      {"\\\\server", "server"},
      {"/abs/path", "abs/path"},
      {".\\.\\a", "a"},
      {"c:d:\\x", "x"},
      {"a..\\b", "a..\\b"},
      {"...", "..."},
      {"...\\x", "x"},
      {"..", ""},
      {"a\\b\\..", ""},
      {"..\\", ""},
      {"x\\..\\..\\..\\", ""},
      {"1:\\x", "x"},
      {"C:..\\..\\x", "x"},
      {"\\\\s\\sh\\..\\..\\x", "x"},
      {"/\\/\\\\//a", "a"},
      {"dir\\file", "dir\\file"},
      {"a\\.\\b", "a\\.\\b"},
      {"", ""},
  };
  for (auto& c : cases) {
    char output[kNameBufferSize];
    const char* p = StripUnsafePath(c.name, output);
    EXPECT_STREQ(p, c.safe) << c.name;
    EXPECT_STREQ(output, c.safe) << c.name;
    ExpectSafe(output);
    WideChar wide[kNameBufferSize];
    // Held in a variable so that wp stays valid even if it points into the source name.
    std::u16string wideName = Wide(c.name);
    const WideChar* wp = StripUnsafePathW(wideName.c_str(), wide);
    EXPECT_EQ(Narrow(wp), c.safe) << c.name;
    EXPECT_EQ(Narrow(wide), c.safe) << c.name;
  }
  // Source and output may be the same buffer.
  char inPlace[kNameBufferSize] = "..\\x\\y";
  StripUnsafePath(inPlace, inPlace);
  EXPECT_STREQ(inPlace, "x\\y");
  std::string longName(3000, 'a');
  char output[kNameBufferSize];
  StripUnsafePath(longName.c_str(), output);
  EXPECT_EQ(std::string(output).size(), size_t(kMaxNameLength));
  // A cut that lands just after a parent step must not leave it at the end.
  std::string cutAtParent = std::string(kMaxNameLength - 3, 'a') + "\\...x";
  // The name is 3 short of the limit before "\\...x", so the cut keeps "\\.." and turns the
  // harmless component "...x" into a parent step.
  StripUnsafePath(cutAtParent.c_str(), output);
  ExpectSafe(output);
  EXPECT_EQ(StripUnsafePath("x", nullptr), std::string("x"));
}

TEST(Path, StripUnsafePathOnGeneratedNames) {
  // Every name over a small alphabet of the characters that matter.
  const char alphabet[] = {'.', '\\', '/', ':', 'a', 'C'};
  std::string name;
  for (int length = 1; length <= 6; length++) {
    int total = 1;
    for (int i = 0; i < length; i++) total *= 6;
    // Reads n as a base-6 number, one digit per character and lowest first, which gives each name
    // of this length exactly once. For length 2, n = 8 has the digits 2 and 1 and gives "/\\".
    for (int n = 0; n < total; n++) {
      name.clear();
      for (int i = 0, v = n; i < length; i++, v /= 6) name.push_back(alphabet[v % 6]);
      char output[kNameBufferSize];
      StripUnsafePath(name.c_str(), output);
      ExpectSafe(output);
    }
  }
}

TEST(Path, WideNameOrConverted) {
  WideChar out[kNameBufferSize];
  WideNameOrConverted("a\xE9", nullptr, out);
  // The byte 0xE9 is widened with its sign, not looked up in a character set, hence 0xFFE9.
  EXPECT_EQ(out[1], 0xFFE9);
  WideNameOrConverted("a", u"", out);
  EXPECT_EQ(Narrow(out), "a");
  WideNameOrConverted("a", u"wide", out);
  EXPECT_EQ(Narrow(out), "wide");
  // The output may also be the wide source, and is then returned as it stands.
  EXPECT_EQ(WideNameOrConverted("a", out, out), out);
  std::string longName(2000, 'n');
  WideNameOrConverted(longName.c_str(), nullptr, out);
  EXPECT_EQ(WideLength(out), kMaxNameLength);
}

TEST(Path, ProgramDirectory) {
  char buffer[kNameBufferSize] = "/some/where/kez32";
  // Only argument index 0 is accepted. The path placed in the buffer beforehand must not influence
  // the result, which comes without a final separator.
  EXPECT_FALSE(ProgramDirectory(buffer, -1));
  EXPECT_FALSE(ProgramDirectory(buffer, 1));
  ASSERT_TRUE(ProgramDirectory(buffer, 0));  // this test binary's own directory
  EXPECT_EQ(buffer[0], '/');
  EXPECT_STRNE(buffer, "/some/where");
  EXPECT_NE(std::string(buffer).back(), '/');
}

}  // namespace
