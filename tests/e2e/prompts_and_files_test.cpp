// Questions at the console, list files and the directory walk, seen from
// the outside: what is asked, what is answered at the end of input, and
// which files come out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

TEST(PromptsAndFiles, ListFileWithQuotesAndCommentsRoundTrips) {
  e2e::TempDir dir;
  dir.Write("my file.txt", "spaced");
  dir.Write("sub/g.txt", e2e::RandomBytes(5000, 3));
  // One entry for each form: a quoted name keeps its space, a line holding only a comment and an
  // empty line name nothing, and a backslash finds sub/g.txt. CRLF and LF endings are mixed on
  // purpose.
  dir.Write("list.lst", "\"my file.txt\"\r\n// nothing here\nsub\\g.txt   // second\n\n");
  e2e::RunResult add = dir.Run({"a", "x.kez", "@list.lst"});
  ASSERT_EQ(add.exitCode, 0) << add.out << add.err;
  e2e::TempDir out;
  e2e::RunResult extract = out.Run({"x", dir / "x.kez"});
  ASSERT_EQ(extract.exitCode, 0) << extract.out << extract.err;
  EXPECT_EQ(out.Read("my file.txt"), "spaced");
  EXPECT_EQ(out.Read("sub/g.txt"), e2e::RandomBytes(5000, 3));
}

// All three runs share one archive and leave f.txt in place, so each meets the same question.
TEST(PromptsAndFiles, OverwriteQuestionAtEndOfInputKeepsTheFile) {
  e2e::TempDir dir;
  dir.Write("f.txt", "new");
  ASSERT_EQ(dir.Run({"a", "x.kez", "f.txt"}).exitCode, 0);
  // Differs from the archived "new", so a read shows which copy survived.
  dir.Write("f.txt", "old");
  e2e::RunResult r = dir.Run({"x", "x.kez"});  // no input at all
  EXPECT_NE(r.err.find("f.txt already exists. Overwrite it ?"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("f.txt"), "old");
  // 255 is the code of an answered q below; end of input must not look like it.
  EXPECT_NE(r.exitCode, 255);

  e2e::RunResult renamed = dir.Run({"x", "x.kez"}, "r\nother.txt\n");
  EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
  EXPECT_EQ(dir.Read("other.txt"), "new");
  EXPECT_EQ(dir.Read("f.txt"), "old");

  e2e::RunResult quit = dir.Run({"x", "x.kez"}, "q\n");
  EXPECT_EQ(quit.exitCode, 255);
  EXPECT_EQ(dir.Read("f.txt"), "old");
}

TEST(PromptsAndFiles, PasswordQuestionAtEndOfInputMakesNoArchive) {
  e2e::TempDir dir;
  dir.Write("f.txt", "secret data");
  e2e::RunResult r = dir.Run({"a", "-p", "x.kez", "f.txt"});
  EXPECT_EQ(r.exitCode, 255) << r.err;
  EXPECT_FALSE(dir.Exists("x.kez"));
  // A mismatch is said and asked again.
  e2e::RunResult again = dir.Run({"a", "-p", "x.kez", "f.txt"}, "one\ntwo\n");
  EXPECT_NE(again.err.find("ERROR: Passwords do not match"), std::string::npos) << again.err;
  // The input holds a single mismatched pair, so the repeated question meets end of input and the
  // run fails like the first.
  EXPECT_EQ(again.exitCode, 255);
  EXPECT_FALSE(dir.Exists("x.kez"));
}

TEST(PromptsAndFiles, RecursiveAddSkipsLinksAndFindsEveryFile) {
  e2e::TempDir dir;
  dir.Write("tree/a.txt", "a");
  dir.Write("tree/deep/b.txt", "b");
  dir.Write("outside/secret.txt", "not for the archive");
  // Link targets resolve from tree/, so dirlink leads to the outside folder beside it, which the
  // mask does not name.
  ASSERT_EQ(symlink("../outside", (dir / "tree/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("a.txt", (dir / "tree/filelink").c_str()), 0);
  e2e::RunResult add = dir.Run({"a", "-r", "x.kez", "tree\\*"});
  ASSERT_EQ(add.exitCode, 0) << add.out << add.err;
  EXPECT_NE((add.out + add.err).find("filelink"), std::string::npos);
  e2e::TempDir out;
  ASSERT_EQ(out.Run({"x", dir / "x.kez"}).exitCode, 0);
  // The whole listing is compared: a followed dirlink or a stored filelink would add an entry and
  // fail here.
  EXPECT_EQ(out.List(), (std::vector<std::string>{"tree/", "tree/a.txt", "tree/deep/", "tree/deep/b.txt"}));
}

}  // namespace
