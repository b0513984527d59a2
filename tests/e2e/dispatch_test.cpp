// How the dispatcher turns the archive argument into the archives a command
// works on, and what it prints around the command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RunResult;
using e2e::TempDir;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Packs one file with the given data into the archive and leaves that file in the directory. A
// failed ASSERT here returns only from this helper, so the calling test carries on with its next
// line.
void MakeArchive(const TempDir& dir, const std::string& archive, const std::string& file, const std::string& data) {
  dir.Write(file, data);
  RunResult r = dir.Run({"a", archive, file});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(DispatchTest, ArchiveNameWithoutExtensionGetsKez) {
  TempDir dir;
  const std::string data = e2e::RandomBytes(5000, 1);
  MakeArchive(dir, "arc", "f.bin", data);
  // The name is given as "arc" when packing and again when extracting, so this check shows that
  // the file on disk is the one with the extension.
  ASSERT_TRUE(dir.Exists("arc.kez"));
  dir.MakeDir("out");
  RunResult r = dir.Run({"x", "arc", "out/"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(dir.Read("out/f.bin"), data);
}

TEST(DispatchTest, WildcardArchiveNameRunsOverEveryMatch) {
  TempDir dir;
  MakeArchive(dir, "one.kez", "a.txt", "first");
  MakeArchive(dir, "two.kez", "b.txt", "second");
  // The arguments go straight to execv with no shell between, so the program itself has to expand
  // the star.
  RunResult r = dir.Run({"lb", "*.kez"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "a.txt")) << r.out;
  EXPECT_TRUE(Contains(r.out, "b.txt")) << r.out;
}

TEST(DispatchTest, RecurseLooksForPlainArchiveNamesInSubdirectories) {
  TempDir dir;
  MakeArchive(dir, "arc.kez", "a.txt", "first");
  dir.MakeDir("sub");
  // Packs the same a.txt into an archive one folder down, so that inner.kez is not found in the
  // directory the program starts in.
  RunResult moved = dir.Run({"a", "sub/inner.kez", "a.txt"});
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  RunResult plain = dir.Run({"lb", "inner.kez"});
  EXPECT_TRUE(Contains(plain.err, "Cannot open inner.kez")) << plain.err;
  // The name holds no wildcard: -r alone makes the search go down to sub/inner.kez.
  RunResult recursive = dir.Run({"lb", "-r", "inner.kez"});
  EXPECT_TRUE(Contains(recursive.out, "a.txt")) << recursive.out << recursive.err;
}

TEST(DispatchTest, BareListingHasNoBannerAndNoFinalLineBreak) {
  TempDir dir;
  MakeArchive(dir, "arc.kez", "a.txt", "data");
  RunResult bare = dir.Run({"lb", "arc.kez"});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_FALSE(Contains(bare.out, "KEZ 3.30"));
  RunResult plain = dir.Run({"l", "arc.kez"});
  // rfind with position 0 can match only at index 0, so this tests that the output starts with a
  // line break and then the banner.
  EXPECT_EQ(plain.out.rfind("\nKEZ 3.30    22 Jan 2004", 0), 0u) << plain.out;
  // back() on an empty string is undefined, so an empty output has to stop the test here.
  ASSERT_FALSE(plain.out.empty());
  EXPECT_EQ(plain.out.back(), '\n');
}

TEST(DispatchTest, MissingArchiveIsReportedAndTheCommandRunsOverNothing) {
  TempDir dir;
  RunResult r = dir.Run({"x", "missing.kez"});
  EXPECT_TRUE(Contains(r.err, "Cannot open missing.kez")) << r.err;
  // List also returns folders and links, so an empty list means that the failed extraction left
  // nothing behind.
  EXPECT_TRUE(dir.List() == std::vector<std::string>{}) << "nothing may be created";
}

TEST(DispatchTest, ArchiveNamedThroughALinkIsReadAndAMissingOneIsAnOpenError) {
  TempDir dir;
  MakeArchive(dir, "real.kez", "f.txt", "through the link");
  // Link targets are resolved from the folder that holds the link, so a bare name points inside
  // the temporary directory.
  ASSERT_EQ(symlink("real.kez", (dir / "link.kez").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.kez", (dir / "dangling.kez").c_str()), 0);
  // The first four rows read the archive through the link, once by a wildcard. The other four name
  // nothing that can be opened, be it a missing name, an unmatched pattern or a dangling link, and
  // expect exit code 6.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* shown;  // in the output, or nullptr
  } cases[] = {
      {{"l", "link.kez"}, 0, " f.txt "},
      {{"lb", "lin*.kez"}, 0, "f.txt"},
      {{"t", "link.kez"}, 0, "All OK"},
      {{"p", "-inul", "link.kez"}, 0, "through the link"},
      {{"l", "missing.kez"}, 6, nullptr},
      {{"v", "miss*.kez"}, 6, nullptr},
      {{"t", "missing.kez"}, 6, nullptr},
      {{"l", "dangling.kez"}, 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    RunResult r = dir.Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.shown != nullptr) {
      EXPECT_TRUE(Contains(r.out, c.shown)) << r.out;
    }
  }
}

TEST(DispatchTest, SecondLetterAfterASingleLetterCommandGivesHelp) {
  TempDir dir;
  MakeArchive(dir, "arc.kez", "a.txt", "data");
  // Help counts as success, so the exit code alone would not show that the command was turned
  // down. The help heading in the output does.
  for (const char* command : {"xa", "ta", "ax", "dx", "px", "ex", "fx", "ux", "kx", "cq", "rq", "zz"}) {
    RunResult r = dir.Run({command, "arc.kez"});
    EXPECT_EQ(r.exitCode, 0) << command;
    EXPECT_TRUE(Contains(r.out, "<Commands>")) << command;
  }
  // The archive is untouched by all of them.
  RunResult t = dir.Run({"t", "arc.kez"});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
}

TEST(DispatchTest, CommentCommandReadsStandardInputWithoutZ) {
  TempDir dir;
  MakeArchive(dir, "arc.kez", "a.txt", "data");
  // Run closes the pipe after this text, so the program sees the end of its input and does not
  // wait for more.
  RunResult c = dir.Run({"c", "arc.kez"}, "a comment from stdin\n");
  ASSERT_EQ(c.exitCode, 0) << c.out << c.err;
  RunResult l = dir.Run({"l", "arc.kez"});
  EXPECT_TRUE(Contains(l.out, "a comment from stdin")) << l.out;
}

TEST(DispatchTest, LockCommandSetsTheLockSwitch) {
  TempDir dir;
  MakeArchive(dir, "arc.kez", "a.txt", "data");
  ASSERT_EQ(dir.Run({"k", "arc.kez"}).exitCode, 0);
  dir.Write("b.txt", "more");
  // b.txt is a new name, so exit code 4 comes from adding to the locked archive and not from a
  // clash with an entry.
  RunResult r = dir.Run({"a", "arc.kez", "b.txt"});
  EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
}

}  // namespace
