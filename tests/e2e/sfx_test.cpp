// Self-extracting modules: a converted volume set stays a set, a converted
// archive keeps its recovery record, and a module behind which the archive
// could not be found again is refused up front.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

const std::string kMarker("Kez!\x1a\x07\x00", 7);

TEST(SfxE2E, FirstVolumeOfASetConvertsBothWaysWhole) {
  e2e::TempDir dir;
  // a.bin fills the first volume all but its padded end block; b.txt is
  // whole in the second, so only the end block says that a volume follows.
  dir.Write("a.bin", e2e::RandomBytes(10150, 7));
  dir.Write("b.txt", "second volume");
  dir.Write("one.sfx", e2e::RandomBytes(2000, 1));
  dir.Write("two.sfx", e2e::RandomBytes(3000, 2));
  ASSERT_EQ(dir.Run({"a", "-v10k", "-m0", "w.kez", "a.bin", "b.txt"}).exitCode, 0);
  ASSERT_TRUE(dir.Exists("w.part2.kez"));
  ASSERT_FALSE(dir.Exists("w.part3.kez"));
  ASSERT_EQ(dir.Run({"l", "w.part1.kez"}).out.find("b.txt"), std::string::npos);
  const std::string original = dir.Read("w.part1.kez");

  ASSERT_EQ(dir.Run({"sone.sfx", "w.part1.kez"}).exitCode, 0);
  // Replacing the module rewrites the exe in place, the set kept too.
  ASSERT_EQ(dir.Run({"stwo.sfx", "w.part1.exe"}).exitCode, 0);
  EXPECT_EQ(dir.Read("w.part1.exe").substr(0, 3000), e2e::RandomBytes(3000, 2));
  e2e::TempDir out;
  e2e::RunResult x = out.Run({"x", dir / "w.part1.exe"});
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_EQ(out.Read("a.bin"), e2e::RandomBytes(10150, 7));
  ASSERT_TRUE(out.Exists("b.txt")) << x.out;
  EXPECT_EQ(out.Read("b.txt"), "second volume");

  e2e::RunResult back = dir.Run({"s-", "-y", "w.part1.exe"});
  ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
  EXPECT_EQ(dir.Read("w.part1.kez"), original);
}

// -hp with a password encrypts the plain headers of the archive converted,
// on each path: a new exe, a module replaced in place, a module removed.
TEST(SfxE2E, HeadEncryptionAskedCoversEveryConversion) {
  struct Case {
    std::vector<std::string> args;
    const char* made;
    bool fromExe;  // the archive converted already has a module
  } cases[] = {
      {{"sone.sfx", "-hpsecret", "n.kez"}, "n.exe", false},
      {{"stwo.sfx", "-hpsecret", "n.exe"}, "n.exe", true},
      {{"s-", "-hpsecret", "n.exe"}, "n.kez", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    e2e::TempDir dir;
    dir.Write("a.txt", "hello");
    dir.Write("one.sfx", e2e::RandomBytes(2000, 1));
    dir.Write("two.sfx", e2e::RandomBytes(3000, 2));
    if (c.fromExe) {
      ASSERT_EQ(dir.Run({"a", "-sfxone.sfx", "n.exe", "a.txt"}).exitCode, 0);
    } else {
      ASSERT_EQ(dir.Run({"a", "n.kez", "a.txt"}).exitCode, 0);
    }
    e2e::RunResult r = dir.Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read(c.made).find("a.txt"), std::string::npos) << "a stored name in plain form";
    e2e::RunResult refused = dir.Run({"l", c.made}, "\n");
    EXPECT_NE(refused.exitCode, 0) << refused.out;
    e2e::TempDir out;
    e2e::RunResult x = out.Run({"x", "-psecret", dir / c.made});
    ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_EQ(out.Read("a.txt"), "hello");
  }
}

// The record protects the archive's bytes, which move by the module's size:
// each conversion gives the file a record that matches it where it is now.
// A record that no longer matches the archive stops the conversion first.
TEST(SfxE2E, ConversionKeepsAMatchingRecoveryRecord) {
  struct Conversion {
    const char* what;
    std::vector<std::string> args;
    const char* from;
    const char* made;
  } conversions[] = {
      {"module added", {"sone.sfx"}, "p.kez", "p.exe"},
      {"module replaced", {"stwo.sfx"}, "p.exe", "p.exe"},
      {"module removed", {"s-"}, "p.exe", "p.kez"},
  };
  for (const char* headers : {"-p", "-hp"}) {
    for (const Conversion& c : conversions) {
      SCOPED_TRACE(std::string(headers) + " " + c.what);
      e2e::TempDir dir;
      dir.Write("a.bin", e2e::RandomBytes(3000, 6));
      dir.Write("one.sfx", e2e::RandomBytes(700, 1));
      dir.Write("two.sfx", e2e::RandomBytes(1300, 2));
      dir.Write("note.txt", "a comment");
      std::vector<std::string> add = {"a", "-rr2", std::string(headers) + "secret", "-m0", "p.kez", "a.bin"};
      ASSERT_EQ(dir.Run(add).exitCode, 0);
      if (std::string(c.from) == "p.exe") {
        ASSERT_EQ(dir.Run({"sone.sfx", "-psecret", "p.kez"}).exitCode, 0);
        std::remove((dir / "p.kez").c_str());
      }
      const std::string before = dir.Read(c.from);
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-psecret", "-y", c.from});
      e2e::RunResult s = dir.Run(args);
      ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
      EXPECT_NE(dir.Run({"lt", "-psecret", c.made}).out.find(" RR "), std::string::npos);
      // A rewrite checks the archive against its record first: a copy as
      // converted passes, a copy with one byte of a.bin's data changed
      // (behind the module if there is one) is damage the record mends.
      const std::string converted = dir.Read(c.made);
      std::string damaged = converted;
      damaged[converted.size() / 2] = char(damaged[converted.size() / 2] ^ 0x10);
      for (bool damage : {false, true}) {
        dir.Write("copy.kez", damage ? damaged : converted);
        e2e::RunResult rewrite = dir.Run({"c", "-psecret", "-znote.txt", "copy.kez"});
        EXPECT_EQ(rewrite.exitCode, damage ? 3 : 0) << rewrite.out << rewrite.err;
      }

      // The same conversion of an archive damaged where its record could
      // still mend it writes nothing.
      std::string source = before;
      source[before.size() / 2] = char(source[before.size() / 2] ^ 0x10);
      dir.Write(c.from, source);
      if (std::string(c.made) != c.from) std::remove((dir / c.made).c_str());
      e2e::RunResult refused = dir.Run(args);
      EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
      EXPECT_EQ(dir.Read(c.from), source);
      if (std::string(c.made) != c.from) {
        EXPECT_FALSE(dir.Exists(c.made));
      }
    }
  }
}

TEST(SfxE2E, ModuleTheArchiveCouldNotBeFoundBehindIsRefusedBeforeWriting) {
  const int kSearchLimit = 262128;
  struct Module {
    const char* what;
    std::string bytes;  // empty: mod.sfx is a folder
    const char* reason;
  } modules[] = {
      {"holds the marker", e2e::RandomBytes(500, 3) + kMarker + "tail", "contains the archive marker"},
      {"starts with the marker", kMarker + e2e::RandomBytes(500, 4), "contains the archive marker"},
      {"holds the old marker", "MZ..KU~^..", "contains the archive marker"},
      {"too large", std::string(kSearchLimit + 1, 'x'), "larger than the 262128 bytes searched"},
      {"too short", "MZ", "shorter than 7 bytes"},
      {"a folder", "", "it is a folder, not a file"},
  };
  struct Command {
    std::vector<std::string> args;
    const char* made;  // what an accepted run would write
  } commands[] = {
      {{"smod.sfx", "old.kez"}, "old.exe"},
      {{"smod.sfx", "pre.exe"}, nullptr},
      {{"a", "-sfxmod.sfx", "new.kez", "f.txt"}, "new.exe"},
      {{"a", "-sfxmod.sfx", "pre.exe", "f.txt"}, nullptr},
      {{"m", "-sfxmod.sfx", "new.kez", "f.txt"}, "new.exe"},
  };
  for (const Module& m : modules) {
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(m.what) + ": " + c.args[0] + " " + c.args[1]);
      e2e::TempDir dir;
      dir.Write("f.txt", "keep me");
      dir.Write("g.txt", "old");
      dir.Write("ok.sfx", e2e::RandomBytes(100, 5));
      ASSERT_EQ(dir.Run({"a", "old.kez", "g.txt"}).exitCode, 0);
      ASSERT_EQ(dir.Run({"a", "-sfxok.sfx", "pre.exe", "g.txt"}).exitCode, 0);
      const std::string oldKez = dir.Read("old.kez"), oldExe = dir.Read("pre.exe");
      if (m.bytes.empty()) {
        dir.MakeDir("mod.sfx");
      } else {
        dir.Write("mod.sfx", m.bytes);
      }
      e2e::RunResult r = dir.Run(c.args);
      EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
      EXPECT_NE(r.err.find("cannot be a SFX module: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(m.reason), std::string::npos) << r.err;
      if (c.made != nullptr) {
        EXPECT_FALSE(dir.Exists(c.made));
      }
      EXPECT_EQ(dir.Read("old.kez"), oldKez);
      EXPECT_EQ(dir.Read("pre.exe"), oldExe);
      EXPECT_EQ(dir.Read("f.txt"), "keep me");
    }
  }
  // The largest module the search reaches still works.
  e2e::TempDir dir;
  dir.Write("f.txt", "keep me");
  dir.Write("mod.sfx", std::string(kSearchLimit, 'x'));
  ASSERT_EQ(dir.Run({"a", "-sfxmod.sfx", "new.kez", "f.txt"}).exitCode, 0);
  e2e::RunResult t = dir.Run({"t", "new.exe"});
  EXPECT_EQ(t.exitCode, 0) << t.out << t.err;
}

}  // namespace
