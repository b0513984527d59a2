// Runs that overlap: a command that changes an archive holds it until its
// result has replaced it, so a second changing run is refused and neither
// run's work is lost; readers are never held up. And extraction over a file
// that exists replaces it only with a whole, checked copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::BackgroundRun;
using e2e::RandomBytes;
using e2e::RunResult;
using e2e::TempFilesIn;
using e2e::TempDir;

const char kBusy[] = "Cannot open arc.kez: another run is changing the archive";
const char kWaitingForComment[] = "Reading comment from stdin";

bool Lists(const TempDir& dir, const std::string& archive, const std::string& name) {
  RunResult r = dir.Run({"lb", archive});
  for (const std::string& line : e2e::Lines(r.out))
    if (line == name) return true;
  return false;
}

class ConcurrentChangeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("x.txt", "archived before");
    dir.Write("one.txt", "first run's file");
    dir.Write("two.txt", "second run's file");
    ASSERT_EQ(dir.Run({"a", "arc.kez", "x.txt"}).exitCode, 0);
  }
  TempDir dir;
};

// While one update waits (for its comment on standard input) with the
// archive open, every other command that would change the archive stops at
// once and changes nothing; reading goes on. The waiting run then finishes
// whole, and the refused one can be run again: both files end up archived.
TEST_F(ConcurrentChangeE2E, SecondChangeOfABusyArchiveIsRefused) {
  dir.Write("mod.sfx", "MZ module");
  std::string saved = dir.Read("arc.kez");
  BackgroundRun first(dir, {"m", "-z", "arc.kez", "one.txt"});
  ASSERT_TRUE(first.WaitFor(kWaitingForComment)) << first.Output();

  std::vector<std::vector<std::string>> changes = {
      {"a", "arc.kez", "two.txt"},  {"u", "arc.kez", "two.txt"},
      {"f", "arc.kez", "x.txt"},    {"m", "arc.kez", "two.txt"},
      {"mf", "arc.kez", "two.txt"}, {"d", "arc.kez", "x.txt"},
      {"c", "arc.kez"},             {"k", "arc.kez"},
      {"rr", "arc.kez"},            {"rn", "arc.kez", "x.txt", "y.txt"},
      {"cf", "arc.kez"},            {"s", "-sfxmod.sfx", "arc.kez"},
      {"a", "-rr", "arc.kez", "two.txt"},
      {"a", dir / "arc.kez", "two.txt"},  // the same archive by another name
  };
  for (const std::vector<std::string>& args : changes) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = dir.Run(args, "a comment\n");
    EXPECT_EQ(r.exitCode, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("arc.kez: another run is changing the archive"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.Read("arc.kez") == saved) << "the archive changed";
    EXPECT_TRUE(dir.Exists("two.txt"));
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"l", "arc.kez"}, {"t", "arc.kez"}, {"x", "-o+", "arc.kez", "out/"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(dir.Run(args).exitCode, 0);
  }
  EXPECT_EQ(dir.Read("out/x.txt"), "archived before");

  RunResult done = first.Finish("the first run's comment");
  EXPECT_EQ(done.exitCode, 0) << done.out;
  EXPECT_FALSE(dir.Exists("one.txt"));
  ASSERT_EQ(dir.Run({"m", "arc.kez", "two.txt"}).exitCode, 0);
  EXPECT_TRUE(Lists(dir, "arc.kez", "x.txt"));
  EXPECT_TRUE(Lists(dir, "arc.kez", "one.txt"));
  EXPECT_TRUE(Lists(dir, "arc.kez", "two.txt"));
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

// Two runs that both make the same new archive: the second finds it being
// made and leaves it to the first.
TEST_F(ConcurrentChangeE2E, SecondRunMakingTheSameNewArchiveIsRefused) {
  BackgroundRun first(dir, {"m", "-z", "new.kez", "one.txt"});
  ASSERT_TRUE(first.WaitFor(kWaitingForComment)) << first.Output();
  RunResult second = dir.Run({"m", "new.kez", "two.txt"});
  EXPECT_EQ(second.exitCode, 6) << second.out << second.err;
  EXPECT_NE(second.err.find("Cannot open new.kez: another run is changing the archive"), std::string::npos)
      << second.err;
  EXPECT_TRUE(dir.Exists("two.txt"));
  EXPECT_EQ(first.Finish("comment").exitCode, 0);
  EXPECT_TRUE(Lists(dir, "new.kez", "one.txt"));
  EXPECT_FALSE(Lists(dir, "new.kez", "two.txt"));
  EXPECT_FALSE(dir.Exists("one.txt"));
}

// A rewrite that waits (for a file comment) holds the archive as an update
// does; the update is refused and the rewrite's result stands.
TEST_F(ConcurrentChangeE2E, UpdateDuringARewriteIsRefused) {
  std::string saved = dir.Read("arc.kez");
  BackgroundRun rewrite(dir, {"cf", "arc.kez", "x.txt"});
  ASSERT_TRUE(rewrite.WaitFor("from stdin")) << rewrite.Output();
  RunResult update = dir.Run({"m", "arc.kez", "two.txt"});
  EXPECT_EQ(update.exitCode, 6) << update.err;
  EXPECT_NE(update.err.find(kBusy), std::string::npos) << update.err;
  EXPECT_TRUE(dir.Read("arc.kez") == saved);
  EXPECT_TRUE(dir.Exists("two.txt"));
  EXPECT_EQ(rewrite.Finish("a note on x").exitCode, 0);
  EXPECT_NE(dir.Run({"v", "arc.kez"}).out.find("a note on x"), std::string::npos);
  EXPECT_EQ(dir.Run({"m", "arc.kez", "two.txt"}).exitCode, 0);
  RunResult listing = dir.Run({"v", "arc.kez"});
  EXPECT_NE(listing.out.find("a note on x"), std::string::npos) << listing.out;
  EXPECT_TRUE(Lists(dir, "arc.kez", "two.txt"));
}

// A run broken off or killed while it holds the archive takes its hold with
// it: the archive is as it was and the next run changes it.
TEST_F(ConcurrentChangeE2E, BrokenOffRunReleasesTheArchive) {
  for (int signalNumber : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signalNumber);
    std::string saved = dir.Read("arc.kez");
    {
      BackgroundRun first(dir, {"a", "-z", "arc.kez", "one.txt"});
      ASSERT_TRUE(first.WaitFor(kWaitingForComment)) << first.Output();
      first.Signal(signalNumber);
      EXPECT_EQ(first.Finish().exitCode, signalNumber == SIGINT ? 255 : 128 + SIGKILL);
    }
    EXPECT_TRUE(dir.Read("arc.kez") == saved);
    // A killed run cannot clean up; its lock goes all the same.
    if (signalNumber == SIGINT) {
      EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    }
    EXPECT_EQ(dir.Run({"a", "arc.kez", "two.txt"}).exitCode, 0);
    EXPECT_TRUE(Lists(dir, "arc.kez", "two.txt"));
    ASSERT_EQ(dir.Run({"d", "arc.kez", "two.txt"}).exitCode, 0);
  }
}

// rc does not replace a damaged volume that another run holds (here the
// test itself) to change; once it is free, rc rebuilds it.
TEST_F(ConcurrentChangeE2E, RebuildLeavesAVolumeAnotherRunIsChanging) {
  dir.Write("big.bin", RandomBytes(30000, 5));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v10k", "-rv1", "set.kez", "big.bin"}).exitCode, 0);
  std::string volume = dir.Read("set.part2.kez");
  volume[volume.size() / 2] ^= 0x55;
  dir.Write("set.part2.kez", volume);
  int held = open((dir / "set.part2.kez").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunResult refused = dir.Run({"rc", "set.part1.kez"});
  EXPECT_EQ(refused.exitCode, 6) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("Cannot open set.part2.kez: another run is changing the archive"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(dir.Read("set.part2.kez") == volume);
  EXPECT_FALSE(dir.Exists("set.part2.kez.bad"));
  close(held);
  EXPECT_EQ(dir.Run({"rc", "set.part1.kez"}).exitCode, 0);
  EXPECT_TRUE(dir.Exists("set.part2.kez.bad"));
  EXPECT_EQ(dir.Run({"t", "set.part1.kez"}).exitCode, 0);
}

// Two runs making the same volume set: the first holds its first volume
// until the set is made, so the second is refused before it replaces any
// volume, and the first set stays whole.
TEST_F(ConcurrentChangeE2E, SecondRunMakingTheSameVolumeSetIsRefused) {
  std::string first = RandomBytes(25000, 3);
  dir.Write("a.bin", first);
  dir.Write("b.bin", RandomBytes(25000, 4));
  BackgroundRun making(dir, {"a", "-m0", "-v10k", "-vp", "-o+", "set.kez", "a.bin"});
  ASSERT_TRUE(making.WaitFor("Create next volume ?")) << making.Output();
  std::string volume = dir.Read("set.part1.kez");
  RunResult second = dir.Run({"a", "-m0", "-v10k", "-y", "set.kez", "b.bin"});
  EXPECT_EQ(second.exitCode, 6) << second.out << second.err;
  EXPECT_NE(second.err.find("Cannot open set.part1.kez: another run is changing the archive"), std::string::npos)
      << second.err;
  EXPECT_TRUE(dir.Read("set.part1.kez") == volume);
  EXPECT_FALSE(dir.Exists("set.kez"));
  EXPECT_EQ(making.Finish("y\ny\ny\n").exitCode, 0);
  EXPECT_EQ(dir.Run({"x", "set.part1.kez", "out/"}).exitCode, 0);
  EXPECT_TRUE(dir.Read("out/a.bin") == first);
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

// An output over a file that another run (here the test itself) holds to
// change is refused: replacing it would put one run's result over the
// other's. Nor are recovery volumes made over a volume being changed. The
// held file stays as it was.
TEST_F(ConcurrentChangeE2E, OutputOverAFileAnotherRunIsChangingIsRefused) {
  dir.Write("mod.sfx", "MZ module");
  dir.Write("big.bin", RandomBytes(25000, 6));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v10k", "set.kez", "big.bin"}).exitCode, 0);
  ASSERT_EQ(dir.Run({"c", "arc.kez"}, "the comment\n").exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    const char* held;
    int exitCode;
  } cases[] = {
      {{"x", "-o+", "arc.kez"}, "x.txt", 9},
      {{"e", "-y", "arc.kez"}, "x.txt", 9},
      {{"cw", "-y", "arc.kez", "note.txt"}, "note.txt", 9},
      {{"s", "-sfxmod.sfx", "-y", "arc.kez"}, "arc.exe", 9},
      {{"rv1", "set.part1.kez"}, "set.part2.kez", 6},
      {{"a", "-m0", "-v10k", "-y", "set.kez", "big.bin"}, "set.part2.kez", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.held);
    if (!dir.Exists(c.held)) dir.Write(c.held, "the other run's file");
    std::string saved = dir.Read(c.held);
    int held = open((dir / c.held).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    RunResult r = dir.Run(c.args);
    close(held);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("Cannot open ") + c.held + ": another run is changing the archive"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(dir.Read(c.held) == saved);
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    EXPECT_FALSE(dir.Exists("set.part1.rev"));
  }
}

// A stored entry whose data has one byte damaged, over a file the user has
// changed since: the user's file survives every way the new copy can fail.
class ReplaceOnExtractE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    original = RandomBytes(20000, 7);
    dir.Write("f.bin", original);
    ASSERT_EQ(dir.Run({"a", "-m0", "good.kez", "f.bin"}).exitCode, 0);
    std::string damaged = dir.Read("good.kez");
    damaged[damaged.size() / 2] ^= 0x55;
    dir.Write("bad.kez", damaged);
    dir.Write("f.bin", kEdited);
    ASSERT_EQ(chmod((dir / "f.bin").c_str(), 0640), 0);
  }
  mode_t Mode() const {
    struct stat st;
    return stat((dir / "f.bin").c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  static constexpr const char* kEdited = "the user's own edit";
  TempDir dir;
  std::string original;
};

TEST_F(ReplaceOnExtractE2E, ExistingFileIsReplacedOnlyByAWholeCheckedCopy) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    bool replaced;
  } cases[] = {
      {"x -o+, CRC failed", {"x", "-o+", "bad.kez"}, "", 3, false},
      {"e -o+, CRC failed", {"e", "-o+", "bad.kez"}, "", 3, false},
      {"Yes at the prompt, CRC failed", {"x", "bad.kez"}, "y\n", 3, false},
      {"-kb keeps the whole broken copy", {"x", "-o+", "-kb", "bad.kez"}, "", 3, true},
      {"good copy", {"x", "-o+", "good.kez"}, "", 0, true},
      {"good copy, Yes at the prompt", {"e", "good.kez"}, "y\n", 0, true},
      {"No at the prompt", {"x", "good.kez"}, "n\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("f.bin", kEdited);
    RunResult r = dir.Run(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    std::string now = dir.Read("f.bin");
    if (!c.replaced) {
      EXPECT_EQ(now, kEdited);
    } else {
      EXPECT_EQ(now.size(), original.size());
      EXPECT_EQ(now == original, c.exitCode == 0);
    }
    // Prompt texts are those of an overwrite in place.
    if (!c.input.empty()) {
      EXPECT_NE(r.err.find("f.bin already exists. Overwrite it ?"), std::string::npos);
    }
    EXPECT_EQ(Mode(), 0640u) << "permissions of the file it replaced";
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
  }
}

// Broken off while the data of the file is half written (the run waits for
// the next volume of a split file): the old file stays and no copy is left.
TEST_F(ReplaceOnExtractE2E, UserBreakMidFileLeavesTheOldFile) {
  dir.Write("big.bin", RandomBytes(30000, 9));
  ASSERT_EQ(dir.Run({"a", "-m0", "-v10k", "set.kez", "big.bin"}).exitCode, 0);
  ASSERT_TRUE(dir.Exists("set.part2.kez"));
  std::rename((dir / "set.part2.kez").c_str(), (dir / "elsewhere").c_str());
  dir.Write("big.bin", kEdited);
  BackgroundRun run(dir, {"x", "-o+", "-vp", "set.part1.kez"});
  ASSERT_TRUE(run.WaitFor("Insert disk with set.part2.kez")) << run.Output();
  EXPECT_EQ(TempFilesIn(dir.Path()).size(), 1u) << "the copy being written";
  run.Signal(SIGINT);
  EXPECT_EQ(run.Finish().exitCode, 255);
  EXPECT_EQ(dir.Read("big.bin"), kEdited);
  EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
}

}  // namespace
