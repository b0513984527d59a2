/*
 * Runs directory scans over small trees of real files and compares the names, messages and error
 * counts that come back. Most tests go through one helper, which drains a scanner until it reports
 * the end and returns what it gathered; two drive the scanner by hand because they need a lowered
 * descriptor limit or a wide mask. Trees are built with forward slashes for the host, while the
 * masks mostly use backslashes. The order within a directory is up to the file system, so lists of
 * several names are sorted before they are compared.
 */
#include "base/dir_scanner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/error_state.h"
#include "base/name_list.h"
#include "io_helpers.h"

namespace {

// What one complete scan produced: names in the order they were reported, the scanner's error
// count, and the text captured from both output streams.
struct ScanResult {
  std::vector<std::string> names;
  int32_t errors = 0;
  std::string out, err;
};

// Feeds the masks to one scanner in the given order and calls NextEntry until it stops returning
// 0. Capturing starts before the scanner exists, so messages from its construction are caught as
// well.
ScanResult Scan(const std::vector<std::string>& masks, int32_t recurse, int32_t scanMode) {
  NameList list;
  for (const std::string& m : masks) list.Add(m.c_str());
  ScanResult result;
  iotest::Capture capture;
  {
    // The inner block destroys the scanner before capturing stops, so output from its destructor
    // would be caught too. ErrorCount therefore has to be copied inside the block.
    DirTreeScanner scanner(&list, recurse, scanMode);
    FileEntryInfo entry;
    while (scanner.NextEntry(&entry) == 0) result.names.push_back(entry.Name);
    EXPECT_EQ(scanner.NextEntry(&entry), 1);  // stays finished
    result.errors = scanner.ErrorCount;
  }
  capture.Stop();
  result.out = capture.Out();
  result.err = capture.Err();
  return result;
}

// Takes a copy, so a caller can still check the original report order after comparing the sorted
// one.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class DirScannerTest : public ::testing::Test {
 protected:
  // The error state is global and outlives a test, so codes merged by an earlier test must be
  // dropped first.
  void SetUp() override { ErrState.Clear(); }
  iotest::ScratchDir dir;
};

TEST_F(DirScannerTest, MaskForms) {
  iotest::MakeDir("d");
  iotest::WriteFile("d/1", "");
  iotest::WriteFile("d/2", "");
  iotest::WriteFile("top", "");
  using V = std::vector<std::string>;
  EXPECT_EQ(Sorted(Scan({"d\\"}, 0, 0).names), (V{"d\\1", "d\\2"}));
  EXPECT_EQ(Sorted(Scan({"d\\*"}, 0, 0).names), (V{"d\\1", "d\\2"}));
  EXPECT_EQ(Sorted(Scan({"d/*"}, 0, 0).names), (V{"d/1", "d/2"}));
  // A mask ending in a dot name means the contents of that directory. Directory d is left out
  // because recursion is off, so only top remains.
  EXPECT_EQ(Sorted(Scan({"."}, 0, 0).names), (V{".\\top"}));
  EXPECT_EQ(Sorted(Scan({"d\\.."}, 0, 0).names), (V{"d\\..\\top"}));
  EXPECT_EQ(Sorted(Scan({"d\\?", "top"}, 0, 0).names), (V{"d\\1", "d\\2", "top"}));
}

TEST_F(DirScannerTest, RecursiveWildcardWalksDepthFirst) {
  iotest::MakeDir("a");
  iotest::MakeDir("a/b");
  iotest::MakeDir("a/b/c");
  iotest::WriteFile("a/x.txt", "");
  iotest::WriteFile("a/b/y.txt", "");
  iotest::WriteFile("a/b/c/z.txt", "");
  iotest::WriteFile("a/b/skip.dat", "");
  for (int32_t mode : {kScanFiles, kScanFilesAndDirs}) {
    // Both modes must agree here, since the directories b and c do not match *.txt and so are not
    // reported in either.
    ScanResult r = Scan({"a\\*.txt"}, kRecurseAlways, mode);
    // Of three names, x.txt can come first or last, depending on whether the listing of a meets it
    // before or after b. In the middle it would mean that b's subtree had been split.
    EXPECT_EQ(Sorted(r.names), (std::vector<std::string>{"a\\b\\c\\z.txt", "a\\b\\y.txt", "a\\x.txt"}));
    // The subtree of b comes out whole, where the listing of a meets it.
    EXPECT_NE(r.names[1], "a\\x.txt");
    EXPECT_EQ(r.errors, 0);
  }
  // -r0: only a mask with wildcards descends.
  EXPECT_EQ(Scan({"a\\*.txt"}, kRecurseWildcards, 0).names.size(), 3u);
  EXPECT_EQ(Scan({"a\\x.txt"}, kRecurseWildcards, 0).names, std::vector<std::string>{"a\\x.txt"});
  // -r with a plain name finds that name in every directory below.
  iotest::WriteFile("a/b/x.txt", "");
  EXPECT_EQ(Sorted(Scan({"a\\x.txt"}, kRecurseAlways, 0).names),
            (std::vector<std::string>{"a\\b\\x.txt", "a\\x.txt"}));
  // Directories matching the pattern are reported in scan mode 1.
  EXPECT_EQ(Sorted(Scan({"a\\b*"}, kRecurseAlways, kScanFilesAndDirs).names),
            (std::vector<std::string>{"a\\b"}));
}

TEST_F(DirScannerTest, WithoutRecursionSubdirectoriesAreSkipped) {
  iotest::MakeDir("d");
  // The directory's own name matches *.*, so its absence from the result is due to recursion being
  // off and not to the pattern.
  iotest::MakeDir("d/sub.x");
  iotest::WriteFile("d/f.x", "");
  iotest::WriteFile("d/sub.x/g.x", "");
  for (int32_t mode : {kScanFiles, kScanFilesAndDirs})
    EXPECT_EQ(Scan({"d\\*.*"}, kRecurseNever, mode).names, std::vector<std::string>{"d\\f.x"});
}

TEST_F(DirScannerTest, PlainDirectoryNameGivesItselfAndEverythingBelow) {
  iotest::MakeDir("d");
  iotest::MakeDir("d/e");
  iotest::WriteFile("d/f", "");
  iotest::WriteFile("d/e/g", "");
  // A plain directory name brings in the whole tree even with recursion set to never. The
  // directory itself must come first; the order of what lies below is not fixed, hence the sorted
  // comparison.
  ScanResult r = Scan({"d"}, kRecurseNever, kScanFilesAndDirs);
  ASSERT_FALSE(r.names.empty());
  EXPECT_EQ(r.names[0], "d");
  EXPECT_EQ(Sorted(r.names), (std::vector<std::string>{"d", "d\\e", "d\\e\\g", "d\\f"}));
  // In file mode d and d\e are still walked but not reported themselves.
  EXPECT_EQ(Sorted(Scan({"d"}, kRecurseNever, kScanFiles).names),
            (std::vector<std::string>{"d\\e\\g", "d\\f"}));
}

TEST_F(DirScannerTest, MissingNameIsReportedAndScanGoesOn) {
  iotest::WriteFile("here", "");
  ScanResult r = Scan({"gone", "here"}, kRecurseNever, kScanFiles);
  EXPECT_EQ(r.names, std::vector<std::string>{"here"});
  // A missing name yields a message but does not raise the scanner's count, unlike a path that is
  // too long or a directory that cannot be listed.
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.err, "\nCannot open gone");
}

TEST_F(DirScannerTest, TooLongPathIsReportedCountedAndSkipped) {
  std::string deep = "t";
  iotest::MakeDir(deep);
  iotest::WriteFile("t/keep.txt", "");
  // Each round adds a separator and 200 characters, so the path grows from 1 to 1 + 5 * 201 =
  // 1006. Splitting it up keeps each component below the usual limit of 255 for a single name.
  for (int i = 0; i < 5; i++) {
    deep += "/" + std::string(200, static_cast<char>('a' + i));
    iotest::MakeDir(deep);
  }
  iotest::WriteFile(deep + "/near.txt", "");  // 1015 characters: still fits
  deep += "/" + std::string(13, 'f');         // 1020 + "\*.txt" does not
  iotest::MakeDir(deep);
  iotest::WriteFile(deep + "/lost.txt", "");
  iotest::WriteFile("t/zz.txt", "");
  ScanResult r = Scan({"t\\*.txt"}, kRecurseAlways, kScanFiles);
  // The three are keep.txt, near.txt and zz.txt. The failure deep down costs only that one
  // directory, and files elsewhere in the tree are still found.
  ASSERT_EQ(r.names.size(), 3u);
  EXPECT_EQ(r.errors, 1);
  for (const std::string& name : r.names) EXPECT_EQ(name.find("lost"), std::string::npos);
  EXPECT_NE(r.err.find("ffff\\*.txt\nERROR: Path too long\n"), std::string::npos);
}

TEST_F(DirScannerTest, LinksAndSpecialFilesAreSkippedNotFollowed) {
  iotest::MakeDir("real");
  iotest::WriteFile("real/inside.txt", "");
  iotest::MakeDir("d");
  iotest::WriteFile("d/file.txt", "");
  // The target is relative to the folder holding the link, so it reaches real. If the scan
  // followed it, d\dirlink\inside.txt would show up in the names.
  ASSERT_EQ(symlink("../real", "d/dirlink"), 0);
  ASSERT_EQ(symlink("file.txt", "d/filelink"), 0);
  ASSERT_EQ(mkfifo("d/fifo", 0600), 0);
  ScanResult r = Scan({"d\\*"}, kRecurseAlways, kScanFilesAndDirs);
  EXPECT_EQ(r.names, std::vector<std::string>{"d\\file.txt"});
  // The notices about skipped entries are expected on standard output, whereas failures to open go
  // to standard error.
  EXPECT_NE(r.out.find("d\\dirlink"), std::string::npos);
  EXPECT_NE(r.out.find("d\\filelink"), std::string::npos);
  EXPECT_NE(r.out.find("d\\fifo"), std::string::npos);
  // Named directly, a link is skipped too.
  EXPECT_TRUE(Scan({"d\\filelink"}, kRecurseNever, kScanFiles).names.empty());
  // Only entries the mask selects are mentioned.
  EXPECT_EQ(Scan({"d\\*.txt"}, kRecurseAlways, kScanFiles).out, "");
}

TEST_F(DirScannerTest, NamesHoldingABackslashAreReportedAndSkipped) {
  iotest::MakeDir("d");
  // To the host a backslash is an ordinary character, so this makes one file in d. In scanner
  // names it separates directories, and d\a\b would read as file b in directory a.
  iotest::WriteFile("d/a\\b", "");
  iotest::WriteFile("d/ok", "");
  ScanResult r = Scan({"d\\*"}, kRecurseNever, kScanFiles);
  EXPECT_EQ(r.names, std::vector<std::string>{"d\\ok"});
  EXPECT_EQ(r.err, "\nCannot open d\\a\\b");
}

// Running out of descriptors makes the subdirectory unlistable; unlike
// permissions, that also binds root.
TEST_F(DirScannerTest, UnreadableDirectoryIsReportedAndCounted) {
  iotest::MakeDir("d");
  iotest::MakeDir("d/locked");
  iotest::WriteFile("d/locked/hidden", "");
  iotest::WriteFile("d/f", "");
  // The scanner is driven by hand because the descriptor limit has to drop after its construction
  // and before the first NextEntry.
  NameList list;
  list.Add("d\\*");
  std::vector<std::string> names;
  int32_t errors = 0;
  iotest::Capture capture;
  // The console's standard-handle files are made before descriptors run out
  // (the sanitizers need one to check a new object).
  ConsolePrintErr("%s", "");
  {
    DirTreeScanner scanner(&list, kRecurseAlways, kScanFiles);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int next = open("/dev/null", O_RDONLY);  // the lowest free descriptor: the top level gets it
    ASSERT_GE(next, 0);
    close(next);
    struct rlimit tight = saved;
    // The limit is one above the highest usable descriptor. If next is 7, the limit becomes 8:
    // listing d takes 7, and d\locked would need 8 and cannot be opened.
    tight.rlim_cur = static_cast<rlim_t>(next + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    FileEntryInfo entry;
    while (scanner.NextEntry(&entry) == 0) names.push_back(entry.Name);
    // Restored before the capture is stopped and read, as later steps may need descriptors again.
    setrlimit(RLIMIT_NOFILE, &saved);
    errors = scanner.ErrorCount;
  }
  capture.Stop();
  EXPECT_EQ(names, std::vector<std::string>{"d\\f"});
  EXPECT_EQ(errors, 1);
  EXPECT_NE(capture.Err().find("\nCannot read contents of d\\locked\\*"), std::string::npos);
}

TEST_F(DirScannerTest, WideMaskGivesWideNames) {
  iotest::MakeDir("d");
  iotest::MakeDir("d/e");
  iotest::WriteFile("d/e/f.txt", "");
  NameList list;
  const WideChar wideMask[] = {'d', '\\', '*', '.', 't', 'x', 't', 0};
  // Both forms spell the same mask. The wide one makes the scanner fill WideName next to Name,
  // with the directories found on the way included.
  list.AddPair("d\\*.txt", wideMask);
  DirTreeScanner scanner(&list, kRecurseAlways, kScanFiles);
  FileEntryInfo entry;
  ASSERT_EQ(scanner.NextEntry(&entry), 0);
  EXPECT_STREQ(entry.Name, "d\\e\\f.txt");
  const WideChar expected[] = {'d', '\\', 'e', '\\', 'f', '.', 't', 'x', 't', 0};
  // Wrapped in strings so that the characters up to the closing zero are compared and not two
  // addresses.
  EXPECT_EQ(std::u16string(entry.WideName), std::u16string(expected));
  EXPECT_EQ(scanner.NextEntry(&entry), 1);
}

TEST_F(DirScannerTest, MaskSearchSkipsDotsAndTemporaryArchives) {
  iotest::WriteFile("__kez_abc123", "");
  iotest::WriteFile("a.kez", "");
  MaskSearch search;
  // The star matches the temporary name as well, so its absence from the result comes from the
  // search itself.
  search.SetPattern("*");
  FileEntryInfo entry;
  std::vector<std::string> found;
  while (search.NextMatch(&entry)) found.push_back(entry.Name);
  EXPECT_EQ(found, std::vector<std::string>{"a.kez"});

  // StatFileEntry does not expand wildcards: as a mask a?kez would match a.kez, yet no entry is
  // found. A missing name returns false with Error left unset.
  EXPECT_FALSE(StatFileEntry("a?kez", nullptr, &entry));
  EXPECT_FALSE(entry.Error);
  ASSERT_TRUE(StatFileEntry("a.kez", nullptr, &entry));
  EXPECT_FALSE(entry.IsDirectory);
  EXPECT_EQ(entry.Size, 0);
  EXPECT_NE(entry.DosTime, 0u);
}

}  // namespace
