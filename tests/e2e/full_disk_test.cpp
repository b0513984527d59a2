// A full disk while a command rewrites an archive: the old archive stays as
// it was, the run ends with the write error, and no temporary file is left,
// whether the work folder (-w) or the archive's own folder fills up. A small
// file system is mounted for it; without the right to mount, the test skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

using e2e::RandomBytes;
using e2e::RunResult;
using e2e::TempFilesIn;
using e2e::TempDir;

// A small memory file system on a folder of the test directory, taken down
// before the directory goes.
class SmallMount {
 public:
  SmallMount(const TempDir& dir, const std::string& folder, const char* size) : path_(dir / folder) {
    dir.MakeDir(folder);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Runs the command with -y to its end, or without it, breaking it with
// Ctrl+C at its write error prompt (the answers go to the prompts before).
RunResult RunToWriteError(const TempDir& dir, std::vector<std::string> args, bool userBreak,
                          const std::string& answers = "") {
  if (!userBreak) {
    args.insert(args.begin() + 1, "-y");
    return dir.Run(args);
  }
  e2e::BackgroundRun run(dir, args);
  run.Send(answers);
  EXPECT_TRUE(run.WaitFor("[R]etry")) << run.Output();
  run.Signal(SIGINT);
  return run.Finish();
}

TEST(FullDiskE2E, RewriteOnAFullDiskLeavesTheArchiveAsItWas) {
  struct Case {
    const char* what;
    const char* full;     // the folder that fills up
    const char* size;     // of its file system
    const char* archive;  // relative to the test directory
    std::vector<std::string> args;  // the archive name is put after the command and switches
  } cases[] = {
      {"a, full work folder", "work", "size=16k", "arc.kez", {"a", "-wwork", "@", "more.bin"}},
      {"a, full work folder named with a slash", "work", "size=16k", "arc.kez", {"a", "-wwork/", "@", "more.bin"}},
      {"c", "work", "size=16k", "arc.kez", {"c", "-zcomment.txt", "-wwork", "@"}},
      {"d", "work", "size=16k", "arc.kez", {"d", "-wwork", "@", "small.txt"}},
      {"rn", "work", "size=16k", "arc.kez", {"rn", "-wwork", "@", "small.txt", "renamed.txt"}},
      {"k", "work", "size=16k", "arc.kez", {"k", "-wwork", "@"}},
      {"a, full archive folder", "vault", "size=128k", "vault/arc.kez", {"a", "-w.", "@", "more.bin"}},
      {"m, full archive folder", "vault", "size=128k", "vault/arc.kez", {"m", "-w.", "@", "more.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SmallMount mount(dir, c.full, c.size);
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    dir.Write("big.bin", RandomBytes(60000, 21));
    dir.Write("more.bin", RandomBytes(60000, 22));
    dir.Write("small.txt", "small");
    dir.Write("comment.txt", "a comment");
    ASSERT_EQ(dir.Run({"a", "-idp", c.archive, "big.bin", "small.txt"}).exitCode, 0);
    std::string saved = dir.Read(c.archive);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "@") a = c.archive;

    RunResult r = dir.Run(args);
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("Write error in the file ") + c.full + "/__kez_"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Seek error"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.Read(c.archive) == saved) << "the archive changed";
    EXPECT_TRUE(dir.Exists("more.bin"));
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    EXPECT_TRUE(TempFilesIn(dir / c.full).empty());
  }
}

// rc on a full disk, ended by the write error or by the user's Ctrl+C at
// its prompt: the set keeps its names and bytes (the damaged volume is not
// left renamed) and no rebuilt part stays behind.
TEST(FullDiskE2E, ReconstructionOnAFullDiskLeavesTheSetAsItWas) {
  for (bool userBreak : {false, true}) {
    SCOPED_TRACE(userBreak ? "Ctrl+C at the write error" : "write error");
    TempDir dir;
    dir.Write("data.bin", RandomBytes(60000, 23));
    ASSERT_EQ(dir.Run({"a", "-m0", "-v20k", "-idp", "set.kez", "data.bin"}).exitCode, 0);
    ASSERT_EQ(dir.Run({"rv1", "-idp", "set.part1.kez"}).exitCode, 0);
    // Room for the set and its recovery volume, not for one more volume.
    SmallMount mount(dir, "vault", "size=88k");
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    for (const char* name : {"set.part1.kez", "set.part2.kez", "set.part3.kez", "set.part1.rev"})
      dir.Write(std::string("vault/") + name, dir.Read(name));
    std::string damaged = dir.Read("set.part2.kez");
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x20);
    dir.Write("vault/set.part2.kez", damaged);
    std::vector<std::string> before = dir.List();

    RunResult r = RunToWriteError(dir, {"rc", "-idp", "vault/set.part1.kez"}, userBreak);
    EXPECT_EQ(r.exitCode, userBreak ? 255 : 5) << r.out << r.err;
    EXPECT_EQ(dir.List(), before);
    EXPECT_TRUE(dir.Read("vault/set.part2.kez") == damaged);
    EXPECT_TRUE(TempFilesIn(dir / "vault").empty());
  }
}

}  // namespace

namespace {

// Extraction over a file on a file system that fills up before the new copy
// is whole, in the middle of the data or with its last buffered bytes: the
// run ends with the write error and the old file is as it was. A new file
// cut short the same way ends with the same error and is not left.
TEST(FullDiskE2E, ExtractionOverAFileOnAFullDiskKeepsTheOldFile) {
  struct Case {
    const char* what;
    size_t entrySize;
    size_t filler;  // written into the small file system first
    bool existing;  // the user has a copy at the name
  } cases[] = {
      {"fills up mid-file", 200000, 0, true},
      {"fills up with the last bytes", 100, 200000, true},
      {"new file, fills up mid-file", 200000, 0, false},
      {"new file, fills up with the last bytes", 100, 200000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SmallMount mount(dir, "dest", "size=64k");
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
    dir.Write("f.bin", RandomBytes(c.entrySize, 23));
    ASSERT_EQ(dir.Run({"a", "-m0", "arc.kez", "f.bin"}).exitCode, 0);
    if (c.existing) dir.Write("dest/f.bin", "the user's own copy");
    if (c.filler != 0) {
      EXPECT_ANY_THROW(dir.Write("dest/filler", RandomBytes(c.filler, 24))) << "not full";
    }
    for (const char* command : {"x", "e"}) {
      SCOPED_TRACE(command);
      RunResult r = dir.Run({command, "-o+", "-y", "arc.kez", "dest/"});
      EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
      EXPECT_NE(r.err.find("Write error in the file dest/f.bin"), std::string::npos) << r.err;
      if (c.existing)
        EXPECT_EQ(dir.Read("dest/f.bin"), "the user's own copy");
      else
        EXPECT_FALSE(dir.Exists("dest/f.bin"));
      EXPECT_TRUE(TempFilesIn(dir / "dest").empty());
    }
  }
}

}  // namespace

namespace {

// The other outputs that may stand over a file the user already has: a
// comment written out, the archives r rebuilds, recovery volumes, an sfx
// archive made from an archive and a volume of a new set. When the disk
// fills while they are written, and when the user breaks the run at the
// write error, the old file stays as it was and no copy is left. (r and s
// meet the full disk where buffered bytes go out on a seek, which asks no
// question: they have no write error prompt to break at.)
TEST(FullDiskE2E, OutputsOverExistingFilesOnAFullDiskKeepTheOldFiles) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> setup;  // runs before the disk fills
    std::vector<std::string> args;
    std::vector<std::string> kept;  // the user's files the run would write
    size_t room;                    // bytes left free on the disk
    const char* answers;            // to the overwrite prompts of the break case, or
                                    // null when the write error asks nothing
  } cases[] = {
      {"cw", {{"c", "-zcomment.txt", "arc.kez"}}, {"cw", "-o+", "arc.kez", "note.txt"}, {"note.txt"}, 0, ""},
      {"r", {}, {"r", "arc.kez"}, {"_recover.kez", "_reconst.kez"}, 0, nullptr},
      {"rv", {{"a", "-m0", "-v20k", "set.kez", "data.bin"}}, {"rv1", "-o+", "set.part1.kez"}, {"set.part1.rev"}, 0, ""},
      {"s", {}, {"smod.sfx", "-o+", "arc.kez"}, {"arc.exe"}, 0, nullptr},
      {"a volume", {}, {"a", "-m0", "-v20k", "-o+", "set.kez", "data.bin"}, {"set.part2.kez"}, 24 * 1024, ""},
  };
  for (const Case& c : cases) {
    for (bool userBreak : {false, true}) {
      if (userBreak && c.answers == nullptr) continue;
      SCOPED_TRACE(std::string(c.what) + (userBreak ? ", Ctrl+C at the write error" : ", write error"));
      TempDir dir;
      SmallMount mount(dir, ".", "size=512k");
      if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a small file system here";
      dir.Write("data.bin", RandomBytes(50000, 25));
      dir.Write("mod.sfx", RandomBytes(2000, 26));
      std::string comment;
      for (int i = 0; comment.size() < 30000; ++i) comment += "line " + std::to_string(i) + "\n";
      dir.Write("comment.txt", comment);
      ASSERT_EQ(dir.Run({"a", "-m0", "-idp", "arc.kez", "data.bin"}).exitCode, 0);
      for (const std::vector<std::string>& run : c.setup) ASSERT_EQ(dir.Run(run).exitCode, 0);
      for (const std::string& name : c.kept) dir.Write(name, "the user's own " + name);
      dir.Write("room", std::string(c.room, 'r'));
      EXPECT_ANY_THROW(dir.Write("filler", RandomBytes(600000, 27))) << "not full";
      ASSERT_EQ(std::remove((dir / "room").c_str()), 0);

      RunResult r = RunToWriteError(dir, c.args, userBreak, c.answers != nullptr ? c.answers : "");
      EXPECT_EQ(r.exitCode, userBreak ? 255 : 5) << r.out << r.err;
      for (const std::string& name : c.kept)
        EXPECT_TRUE(dir.Exists(name) && dir.Read(name) == "the user's own " + name) << name;
      EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    }
  }
}

}  // namespace
