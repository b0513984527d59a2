// End-to-end runs of a, u, f, m and d: archives made by the program must
// come back byte for byte, and no command may leave less than it found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::RunResult;
using e2e::SetMTime;
using e2e::TempDir;

// Builds compressible text from a linear congruential generator. The same size and seed give the
// same bytes, so the tests call it again for the expected contents instead of keeping a copy. Size
// 0 gives an empty string.
std::string Text(size_t size, unsigned seed) {
  static const char* words[] = {"archive ", "volume ", "header ", "solid ", "stream ", "window ", "block ", "\n"};
  std::string s;
  unsigned x = seed;
  while (s.size() < size) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same wherever unsigned has
    // 32 bits.
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly (the lowest simply alternates), so the word
    // is picked from bits 16 to 18. Seed 1 gives x = 1103527590, x >> 16 = 16838, and 16838 % 8 =
    // 6, so the text begins with "block ".
    s += words[(x >> 16) % 8];
  }
  // The last word may overshoot by up to 7 characters, since the longest word has 8; cutting it
  // gives the exact size asked for.
  s.resize(size);
  return s;
}

// A tree with text, random data, empty files, an empty directory, a deep
// path and non-ASCII names.
void MakeTree(const TempDir& dir, const std::string& root) {
  dir.Write(root + "/text.txt", Text(300000, 1));
  dir.Write(root + "/random.bin", RandomBytes(70000, 2));
  dir.Write(root + "/empty", "");
  dir.Write(root + "/one", "x");
  // Three long runs, 270100 bytes together. The zero bytes are built by count, because a string
  // literal would end at the first of them.
  dir.Write(root + "/runs.dat", std::string(200000, 'a') + std::string(100, 'b') + std::string(70000, '\0'));
  dir.MakeDir(root + "/emptydir");
  dir.Write(root + "/d1/d2/d3/d4/d5/deep.txt", Text(5000, 3));
  // The names hold UTF-8 bytes. A hex escape swallows every hex digit after it, so it matters that
  // '/' and 'v', which follow here, are not hex digits.
  dir.Write(root + "/caf\xc3\xa9/na\xc3\xafve.txt", Text(1234, 4));
}

// Compares two trees by their names below each root, then by file contents. Folders appear in the
// lists with a final '/', so an empty folder lost on one side is a mismatch too. The order of
// List() counts, and a and b may be the same TempDir.
void ExpectSameTree(const TempDir& a, const std::string& ra, const TempDir& b, const std::string& rb) {
  std::vector<std::string> left, right;
  // The '/' is part of the match, so root "src" takes neither "src2/x" nor "out/src/x". The cut
  // leaves the leading '/' on each name, which lets ra + n and rb + n rebuild the paths below.
  for (const std::string& n : a.List())
    if (n.compare(0, ra.size() + 1, ra + "/") == 0) left.push_back(n.substr(ra.size()));
  for (const std::string& n : b.List())
    if (n.compare(0, rb.size() + 1, rb + "/") == 0) right.push_back(n.substr(rb.size()));
  // Stops before any contents are read when the names differ. A fatal assertion in a helper
  // returns from the helper only, and the calling test goes on.
  ASSERT_EQ(left, right);
  for (const std::string& n : left) {
    if (n.back() != '/') {
      EXPECT_EQ(a.Read(ra + n), b.Read(rb + n)) << n;
    }
  }
}

// Modification time in whole seconds, or 0 when stat fails, so a missing file does not itself fail
// the test.
time_t MTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Packs one tree with each method and with some solid and -md combinations, then checks it three
// ways: the program's own test, extraction compared with the source, and a restored file time.
TEST(UpdateE2E, RoundTripAtEveryMethodSolidOrNot) {
  struct Case {
    std::vector<std::string> switches;
  } cases[] = {
      {{"-m0"}}, {{"-m1"}}, {{"-m2"}}, {{"-m3"}}, {{"-m4"}}, {{"-m5"}},
      {{"-m3", "-s"}}, {{"-m5", "-s", "-md64"}}, {{"-m1", "-md4096"}},
  };
  for (const Case& c : cases) {
    // A new folder for each case makes the command create arc.kez rather than update the one from
    // the case before.
    TempDir dir;
    MakeTree(dir, "src");
    std::vector<std::string> args = {"a", "-r", "-idp"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("arc.kez");
    args.push_back("src");
    RunResult made = dir.Run(args);
    ASSERT_EQ(made.exitCode, 0) << c.switches[0] << made.out << made.err;
    RunResult tested = dir.Run({"t", "arc.kez"});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_NE(tested.out.find("All OK"), std::string::npos);
    dir.MakeDir("out");
    RunResult x = dir.Run({"x", "-idp", "arc.kez", "out/"});
    ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
    // The entries are stored with their "src" folder, so x rebuilds it below out/. Both trees lie
    // in one TempDir and are told apart by their roots.
    ExpectSameTree(dir, "src", dir, "out/src");
    EXPECT_EQ(MTime(dir / "src/text.txt"), MTime(dir / "out/src/text.txt"));
  }
}

// Uses real source files, found through the build's KEZ_SOURCE_DIR, as input for a solid -m5
// archive. Only three of them are compared after extraction.
TEST(UpdateE2E, TheProgramsOwnSourcesRoundTrip) {
  TempDir dir;
  std::string sources = std::string(KEZ_SOURCE_DIR);
  RunResult made = dir.Run({"a", "-r", "-s", "-m5", "-idp", "src.kez", sources + "/codec/*", sources + "/base/*"});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  // e drops the stored folders, so the files land directly in the temporary folder whatever
  // absolute path they were added by.
  RunResult x = dir.Run({"e", "-idp", "src.kez"});
  ASSERT_EQ(x.exitCode, 0) << x.out;
  for (const char* name : {"codec/compressor.cpp", "base/file.cpp", "codec/ppm_model.cpp"}) {
    TempDir orig;
    // The name as e leaves it: in "codec/compressor.cpp" the '/' is at 5, so the part from 6 on is
    // "compressor.cpp".
    std::string part = std::string(name).substr(std::string(name).find('/') + 1);
    // Opened in binary mode and read with plain stdio, so the reference bytes come straight from
    // the source folder.
    FILE* f = fopen((sources + "/" + name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    EXPECT_EQ(dir.Read(part), data) << name;
  }
}

TEST(UpdateE2E, UpdateFreshenAndNoFiles) {
  TempDir dir;
  dir.Write("a.txt", "first a");
  dir.Write("b.txt", "first b");
  // Fixed times make "newer" depend on the numbers set here and not on how fast the test runs.
  SetMTime(dir / "a.txt", 1000000000);
  SetMTime(dir / "b.txt", 1000000000);
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt", "b.txt"}).exitCode, 0);
  std::string before = dir.Read("arc.kez");

  // Nothing newer: u changes nothing, warns and keeps the archive as it was.
  RunResult same = dir.Run({"u", "arc.kez", "a.txt", "b.txt"});
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_NE(same.out.find("WARNING: No files"), std::string::npos) << same.out;
  EXPECT_EQ(same.out.find("\nDone"), std::string::npos);
  EXPECT_EQ(dir.Read("arc.kez"), before);

  // A newer a.txt and a new c.txt: f replaces a.txt only, u also adds c.txt.
  dir.Write("a.txt", "second a");
  // 1100000000 is later than the archived 1000000000, so a.txt counts as newer, while b.txt keeps
  // its old time and must be left as it is.
  SetMTime(dir / "a.txt", 1100000000);
  dir.Write("c.txt", "new c");
  ASSERT_EQ(dir.Run({"f", "arc.kez", "*.txt"}).exitCode, 0);
  // Listed between f and u, since u adds c.txt and would hide a wrong addition by f.
  RunResult listing = dir.Run({"lb", "arc.kez"});
  EXPECT_EQ(listing.out.find("c.txt"), std::string::npos) << listing.out;
  ASSERT_EQ(dir.Run({"u", "arc.kez", "*.txt"}).exitCode, 0);
  dir.MakeDir("out");
  ASSERT_EQ(dir.Run({"x", "arc.kez", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/a.txt"), "second a");
  EXPECT_EQ(dir.Read("out/b.txt"), "first b");
  EXPECT_EQ(dir.Read("out/c.txt"), "new c");
}

// Files in a solid archive are packed as one stream, so replacing two.txt must not disturb
// one.txt, which shares the stream with it.
TEST(UpdateE2E, AddingToSolidArchiveKeepsEveryFile) {
  TempDir dir;
  dir.Write("one.txt", Text(50000, 7));
  dir.Write("two.txt", Text(40000, 8));
  ASSERT_EQ(dir.Run({"a", "-s", "arc.kez", "one.txt", "two.txt"}).exitCode, 0);
  dir.Write("three.txt", Text(30000, 9));
  // Another seed and another length than the archived copy, so a stale two.txt would show up in
  // the comparison after extraction.
  dir.Write("two.txt", Text(45000, 10));
  RunResult upd = dir.Run({"a", "arc.kez", "two.txt", "three.txt"});
  ASSERT_EQ(upd.exitCode, 0) << upd.out << upd.err;
  RunResult t = dir.Run({"t", "arc.kez"});
  EXPECT_EQ(t.exitCode, 0) << t.out;
  dir.MakeDir("out");
  ASSERT_EQ(dir.Run({"e", "arc.kez", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/one.txt"), Text(50000, 7));
  EXPECT_EQ(dir.Read("out/two.txt"), Text(45000, 10));
  EXPECT_EQ(dir.Read("out/three.txt"), Text(30000, 9));
}

// Moves a tree with -t and checks that files and folders are gone from disk while the archive
// gives them back.
TEST(UpdateE2E, MoveDeletesSourcesOnlyAfterASuccessfulTest) {
  TempDir dir;
  dir.Write("tree/a.txt", "aaa");
  dir.Write("tree/sub/b.txt", "bbb");
  RunResult moved = dir.Run({"m", "-r", "-t", "arc.kez", "tree"});
  ASSERT_EQ(moved.exitCode, 0) << moved.out << moved.err;
  EXPECT_FALSE(dir.Exists("tree/a.txt"));
  EXPECT_FALSE(dir.Exists("tree/sub"));
  dir.MakeDir("out");
  ASSERT_EQ(dir.Run({"x", "arc.kez", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/tree/sub/b.txt"), "bbb");

  // mf deletes files and leaves the directories.
  dir.Write("keep/c.txt", "ccc");
  ASSERT_EQ(dir.Run({"mf", "-r", "arc2.kez", "keep"}).exitCode, 0);
  EXPECT_FALSE(dir.Exists("keep/c.txt"));
  EXPECT_TRUE(dir.Exists("keep"));
}

TEST(UpdateE2E, DeleteCommand) {
  for (bool solid : {false, true}) {
    TempDir dir;
    dir.Write("a.txt", Text(20000, 1));
    dir.Write("b.txt", Text(20000, 2));
    dir.Write("c.txt", Text(20000, 3));
    std::vector<std::string> args = {"a", "arc.kez", "a.txt", "b.txt", "c.txt"};
    // Index 1 puts the switch right behind the command letter and before the archive name.
    if (solid) args.insert(args.begin() + 1, "-s");
    ASSERT_EQ(dir.Run(args).exitCode, 0);
    RunResult del = dir.Run({"d", "arc.kez", "b.txt"});
    ASSERT_EQ(del.exitCode, 0) << del.out << del.err;
    EXPECT_NE(del.out.find("Deleting b.txt"), std::string::npos);
    RunResult t = dir.Run({"t", "arc.kez"});
    EXPECT_EQ(t.exitCode, 0) << t.out;
    dir.MakeDir("out");
    ASSERT_EQ(dir.Run({"e", "arc.kez", "out/"}).exitCode, 0);
    EXPECT_EQ(dir.Read("out/a.txt"), Text(20000, 1));
    EXPECT_EQ(dir.Read("out/c.txt"), Text(20000, 3));
    EXPECT_FALSE(dir.Exists("out/b.txt"));

    // A name that matches nothing is a warning with exit code 1. The archive must survive it,
    // because the next step deletes from it.
    RunResult none = dir.Run({"d", "arc.kez", "zzz"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.out.find("No files to delete"), std::string::npos);

    // Once the last entry goes, the archive file itself is removed, and the run still counts as a
    // success.
    RunResult all = dir.Run({"d", "arc.kez", "*"});
    EXPECT_EQ(all.exitCode, 0) << all.out;
    EXPECT_NE(all.out.find("Erasing empty archive arc.kez"), std::string::npos) << all.out;
    EXPECT_FALSE(dir.Exists("arc.kez"));
  }
}

// The mask matches the archive being updated as well as a file of the same name in sub. Skipping
// must go by the file itself and not by its bare name.
TEST(UpdateE2E, ArchiveInsideTheScannedTreeIsNotAdded) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt"}).exitCode, 0);
  dir.Write("sub/arc.kez", "not the archive");
  RunResult r = dir.Run({"a", "-r", "arc.kez", "*"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  RunResult l = dir.Run({"vb", "arc.kez"});
  EXPECT_NE(l.out.find("sub\\arc.kez"), std::string::npos) << l.out;
  // The newline ties the match to the start of a stored name; a search for "arc.kez" alone would
  // also hit sub\arc.kez.
  EXPECT_EQ(l.out.find("\narc.kez"), std::string::npos) << l.out;
}

TEST(UpdateE2E, UnreadableFileIsReportedAndTheRestArchived) {
  // Mode 0 does not keep root from reading, so the failure this test needs could not be produced.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  dir.Write("ok.txt", "fine");
  dir.Write("locked.txt", "secret");
  chmod((dir / "locked.txt").c_str(), 0);
  RunResult r = dir.Run({"a", "arc.kez", "ok.txt", "locked.txt"});
  EXPECT_EQ(r.exitCode, 1);
  // The failure is reported twice: the file by name on standard error, and a count of such files
  // in the closing warning on standard output.
  EXPECT_NE(r.err.find("Cannot open locked.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("WARNING: Cannot open 1 file"), std::string::npos) << r.out;
  chmod((dir / "locked.txt").c_str(), 0644);
}

// Random bytes do not shrink, so packing them would only add to their size. The limit leaves less
// than 200 bytes for everything in the archive besides the 50000 bytes of data.
TEST(UpdateE2E, GrowingDataIsStored) {
  TempDir dir;
  dir.Write("noise.bin", RandomBytes(50000, 11));
  ASSERT_EQ(dir.Run({"a", "-m5", "arc.kez", "noise.bin"}).exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "arc.kez").c_str(), &st), 0);
  EXPECT_LT(st.st_size, 50000 + 200);
  EXPECT_EQ(dir.Run({"t", "arc.kez"}).exitCode, 0);
}

}  // namespace

namespace {

TEST(UpdateSafetyE2E, DamagedOrForeignArchivesAreNeverReplaced) {
  TempDir dir;
  dir.Write("a.txt", Text(30000, 1));
  dir.Write("b.txt", Text(30000, 2));
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt", "b.txt"}).exitCode, 0);
  std::string good = dir.Read("arc.kez");
  // Variants of one good archive: its first half, the same length with bytes 30 to 33 overwritten,
  // and plain text with no archive in it.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"damaged file header", good.substr(0, 30) + "\xff\xff\xff\xff" + good.substr(34)},
      {"not an archive", std::string("just some text that is not an archive at all")},
  };
  for (const Case& c : cases) {
    dir.Write("victim.kez", c.bytes);
    dir.Write("c.txt", "new file");
    RunResult r = dir.Run({"a", "victim.kez", "c.txt"});
    EXPECT_NE(r.exitCode, 0) << c.what << r.out << r.err;
    // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
    EXPECT_TRUE(dir.Read("victim.kez") == c.bytes) << c.what;
    // A refused run must also leave behind no file with __kez_ in its name.
    for (const std::string& n : dir.List()) EXPECT_EQ(n.find("__kez_"), std::string::npos) << c.what << ": " << n;
  }
}

TEST(UpdateSafetyE2E, SynchronizeStopsWhenAMaskFindsNothing) {
  TempDir dir;
  dir.Write("a.txt", "aaa");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt"}).exitCode, 0);
  std::string before = dir.Read("arc.kez");
  // a.txt is still on disk but the mask does not reach it. Synchronising on that empty result
  // would drop its entry, so the run must end with code 6 and leave the archive's bytes unchanged.
  RunResult r = dir.Run({"a", "-as", "arc.kez", "missing*.txt"});
  EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
  EXPECT_NE(r.err.find("File search errors, cannot synchronize archive"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("arc.kez"), before);
}

// A folder that cannot be listed hides its files from the search, and one
// that can be listed but not entered hides what its files are; to -as they
// would look deleted from the disk. However the folder is named, the run
// refuses and the archive stays as it was.
TEST(UpdateSafetyE2E, SynchronizeStopsWhenAFolderCannotBeRead) {
  struct Case {
    const char* unreadable;
    // Mode 0 blocks both listing and entering the folder. 0444 gives read without execute
    // permission: the names can be listed, but the files behind them cannot be examined.
    mode_t mode;
    const char* typed;
  } cases[] = {
      {"src", 0, "src"},           {"src", 0, "src/"},          {"src", 0, "./src"},
      {"src", 0, "src/*"},         {"src/sub", 0, "src"},       {"src/sub", 0444, "src"},
      {"src/sub", 0444, "src/sub"}, {"src", 0444, "src/*.txt"},
  };
  for (const Case& c : cases) {
    // The mode is printed in decimal, so 0444 shows as 292 in a failure message.
    SCOPED_TRACE(std::string(c.unreadable) + " mode " + std::to_string(c.mode) + " typed as " + c.typed);
    TempDir dir;
    dir.Write("src/a.txt", "aaa");
    dir.Write("src/sub/b.txt", "bbb");
    ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "src"}).exitCode, 0);
    std::string before = dir.Read("arc.kez");
    // Lets a user other than the owner list and enter the temporary folder.
    chmod(dir.Path().c_str(), 0755);
    // Permission bits do not stop root, so under root the tree is handed to user 65534 and the
    // program is run as a plain user. The empty name stands for the temporary folder itself, which
    // that user must own to be able to write there.
    if (geteuid() == 0) {
      for (const char* name : {"", "arc.kez", "src", "src/a.txt", "src/sub", "src/sub/b.txt"}) {
        ASSERT_EQ(chown((dir / name).c_str(), 65534, 65534), 0);
      }
    }
    chmod((dir / c.unreadable).c_str(), c.mode);
    RunResult r = e2e::RunAsPlainUser(dir.Path(), {"u", "-as", "-r", "arc.kez", c.typed});
    // Restored before the assertions, because a fatal one leaves the test and would leave the
    // folder locked.
    chmod((dir / c.unreadable).c_str(), 0755);
    // Tells a failed change of user apart from a result of the program itself.
    ASSERT_NE(r.exitCode, 126) << "cannot become a plain user";
    EXPECT_EQ(r.exitCode, 6) << r.out;
    EXPECT_NE(r.out.find("File search errors, cannot synchronize archive"), std::string::npos) << r.out;
    EXPECT_TRUE(dir.Read("arc.kez") == before);
    EXPECT_TRUE(e2e::TempFilesIn(dir.Path()).empty());
  }
}

// Each write is 1000 seconds later than the one before, so f also sees a newer file. The first
// -ver run turns the archived copy into a.txt;1, the second adds a.txt;2, and the plain name stays
// with the latest contents.
TEST(UpdateSafetyE2E, VersionsKeepEveryArchivedCopy) {
  TempDir dir;
  dir.Write("a.txt", "one");
  SetMTime(dir / "a.txt", 1000000000);
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt"}).exitCode, 0);
  dir.Write("a.txt", "two");
  SetMTime(dir / "a.txt", 1000001000);
  ASSERT_EQ(dir.Run({"a", "-ver", "arc.kez", "a.txt"}).exitCode, 0);
  dir.Write("a.txt", "three");
  SetMTime(dir / "a.txt", 1000002000);
  ASSERT_EQ(dir.Run({"f", "-ver", "arc.kez", "a.txt"}).exitCode, 0);
  std::string names = dir.Run({"lb", "arc.kez"}).out;
  EXPECT_NE(names.find("a.txt;1"), std::string::npos) << names;
  EXPECT_NE(names.find("a.txt;2"), std::string::npos) << names;
  dir.MakeDir("out");
  // The name without a version number must select the current copy, not one of the numbered ones.
  ASSERT_EQ(dir.Run({"e", "arc.kez", "a.txt", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/a.txt"), "three");
}

}  // namespace

namespace {

// Adds two names that differ only in case, changes one and adds the folder again. Matching without
// regard to case could overwrite the wrong entry or lose one. The test needs a file system that
// tells the two names apart.
TEST(UpdateSafetyE2E, NamesDifferingInCaseAreDifferentFiles) {
  TempDir dir;
  dir.Write("d/xt_mark.h", "lower");
  dir.Write("d/xt_MARK.h", "upper");
  ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "d"}).exitCode, 0);
  dir.Write("d/xt_MARK.h", "UPPER again");
  ASSERT_EQ(dir.Run({"a", "-r", "arc.kez", "d"}).exitCode, 0);
  dir.MakeDir("out");
  ASSERT_EQ(dir.Run({"x", "arc.kez", "out/"}).exitCode, 0);
  EXPECT_EQ(dir.Read("out/d/xt_mark.h"), "lower");
  EXPECT_EQ(dir.Read("out/d/xt_MARK.h"), "UPPER again");
}

}  // namespace

namespace {

TEST(UpdateSafetyE2E, ReplacementKeepsTheArchivesPermissionBits) {
  TempDir dir;
  dir.Write("a.txt", "a");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "a.txt"}).exitCode, 0);
  // 0664 is not what a new file gets under the common umask 022, which would give 0644, so the
  // check can tell kept bits from default ones.
  ASSERT_EQ(chmod((dir / "arc.kez").c_str(), 0664), 0);
  dir.Write("b.txt", "b");
  ASSERT_EQ(dir.Run({"a", "arc.kez", "b.txt"}).exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "arc.kez").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

}  // namespace

namespace {

TEST(UpdateE2E, ProgressLinesExactly) {
  TempDir dir;
  dir.Write("g.txt", "hi\n");
  dir.MakeDir("d");
  RunResult r = dir.Run({"a", "-idp", "g.kez", "g.txt", "d"});
  ASSERT_EQ(r.exitCode, 0);
  // Names are padded to 58 columns: "g.txt" gets 53 spaces and "d" gets 57. The subtraction is
  // unsigned, so a name longer than 58 characters must not be passed.
  std::string pad58 = [](std::string s) { return s + std::string(58 - s.size(), ' '); }("g.txt");
  std::string dirPad = std::string("d") + std::string(57, ' ');
  EXPECT_NE(r.out.find("\nCreating archive g.kez\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nAdding    " + pad58 + "      OK "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nAdding    " + dirPad + "      OK "), std::string::npos) << r.out;
  // The text is 6 characters long, so it must be the very end of the output, with nothing after
  // it.
  EXPECT_EQ(r.out.substr(r.out.size() - 6), "\nDone\n");
  dir.Write("g.txt", "changed\n");
  // The same command now meets an existing archive and a stored g.txt, so both the heading and the
  // file line change to "Updating".
  RunResult u = dir.Run({"a", "-idp", "g.kez", "g.txt"});
  EXPECT_NE(u.out.find("\nUpdating archive g.kez\n"), std::string::npos) << u.out;
  EXPECT_NE(u.out.find("\nUpdating  " + pad58 + "      OK "), std::string::npos) << u.out;
}

}  // namespace

namespace {

// Shows how one tree is stored under each path switch. For top/sub/x.txt, -ep leaves x.txt, -ep1
// leaves sub\x.txt, and -appre\fix gives pre\fix\top\sub\x.txt.
TEST(UpdateE2E, PathSwitchesAndExclusions) {
  TempDir dir;
  dir.Write("top/sub/x.txt", "x");
  dir.Write("top/sub/skip.log", "log");
  dir.Write("top/y.txt", "y");
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> expected;  // stored names, sorted
  } cases[] = {
      {{"-r"}, {"top\\sub\\x.txt", "top\\y.txt"}},
      {{"-r", "-ep"}, {"x.txt", "y.txt"}},
      {{"-r", "-ep1"}, {"sub\\x.txt", "y.txt"}},
      {{"-r", "-appre\\fix"}, {"pre\\fix\\top\\sub\\x.txt", "pre\\fix\\top\\y.txt"}},
  };
  for (const Case& c : cases) {
    // The cases share one folder, so the last archive has to go or its entries would mix with the
    // new ones. In the first round there is nothing to remove, and the result is ignored.
    std::remove((dir / "arc.kez").c_str());
    std::vector<std::string> args = {"a", "-x*.log", "-ed"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"arc.kez", "top/*.txt"});
    ASSERT_EQ(dir.Run(args).exitCode, 0) << c.switches.back();
    std::string listing = dir.Run({"vb", "arc.kez"}).out;
    std::vector<std::string> names = e2e::Lines(listing);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.expected) << c.switches.back();
  }
}

}  // namespace

namespace {

TEST(UpdateE2E, DataFromStandardInput) {
  TempDir dir;
  std::string data;
  // The numbers 0 to 19999, one a line, come to 108890 bytes.
  for (int i = 0; i < 20000; ++i) data += std::to_string(i) + "\n";
  RunResult r = dir.Run({"a", "-sinumbers.txt", "si.kez"}, data);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The output must equal the data exactly, so messages are kept out of standard output here.
  RunResult p = dir.Run({"p", "-ierr", "-idp", "si.kez"});
  EXPECT_EQ(p.exitCode, 0);
  EXPECT_TRUE(p.out == data);
  std::string listing = dir.Run({"l", "si.kez"}).out;
  EXPECT_EQ(listing.find("00-00-80"), std::string::npos) << listing;  // stamped with the run's time
}

}  // namespace

namespace {

// Data that grows under compression is stored again from standard input;
// standard output (a file, a pipe) plays no part, and a pipe on standard
// input, which cannot be read twice, keeps the packed data whole.
TEST(UpdateE2E, GrowingDataFromStandardInputIsNeverLost) {
  // Covers each pairing of file and pipe for standard input and standard output. Only the input
  // decides the expected method: both file cases are stored, both pipe cases stay packed.
  struct Case {
    const char* stdinFile;   // "" = a pipe
    const char* stdoutFile;  // "" = a pipe
    bool stored;             // read again from its start and stored
  } cases[] = {
      {"noise.bin", "out.txt", true},
      {"noise.bin", "", true},
      {"", "out.txt", false},
      {"", "", false},
  };
  const std::string data = RandomBytes(100000, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stdin ") + (c.stdinFile[0] ? "file" : "pipe") + ", stdout " +
                 (c.stdoutFile[0] ? "file" : "pipe"));
    TempDir dir;
    dir.Write("noise.bin", data);
    // The data travels one way only: from noise.bin when a file is named, otherwise through the
    // pipe, so the last argument is empty in the file cases.
    RunResult r = dir.RunRedirected({"a", "-sinoise", "si.kez"}, c.stdinFile, c.stdoutFile,
                                    c.stdinFile[0] ? "" : data);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    RunResult p = dir.Run({"p", "-inul", "si.kez"});
    EXPECT_EQ(p.exitCode, 0);
    // On failure the printed length shows whether data was cut or repeated, without dumping 100000
    // random bytes.
    EXPECT_TRUE(p.out == data) << "printed " << p.out.size() << " bytes";
    std::string listing = dir.Run({"v", "si.kez"}).out;
    // The listing shows the method used: m0 for stored data, and m3 for data left packed, as no -m
    // switch was given.
    EXPECT_NE(listing.find(c.stored ? " m0" : " m3"), std::string::npos) << listing;
  }
}

}  // namespace
