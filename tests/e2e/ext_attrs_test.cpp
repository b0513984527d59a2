// Extended attributes ("user." attributes on this host) kept by a and put
// back by x, read-only files included; skipped where they cannot be set.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

// The "user." prefix is added here, so callers pass the bare name. Flags of 0 create the attribute
// or replace it. The result is false on any failure, which the tests use as a probe to skip
// themselves on a file system without user attributes.
bool SetAttr(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0) == 0;
}

std::string GetAttr(const std::string& path, const std::string& name) {
  std::vector<char> value(70000);
  ssize_t n = getxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size());
  return n < 0 ? "<none>" : std::string(value.data(), static_cast<size_t>(n));
}

TEST(ExtAttrsE2E, KeptAndPutBackOnPlainAndReadOnlyFiles) {
  e2e::TempDir dir;
  dir.Write("a.txt", "plain");
  dir.Write("r.txt", "read-only");
  if (!SetAttr(dir / "a.txt", "note", "hello")) GTEST_SKIP() << "no user attributes here";
  // The largest value the list holds, where the file system takes it.
  std::string big(65535, 'v');
  // A file system with a smaller limit gets 3000 bytes instead. The string itself is reassigned so
  // that the comparison after extraction uses whatever was really stored.
  if (!SetAttr(dir / "a.txt", "big", big)) {
    big.assign(3000, 'v');
    ASSERT_TRUE(SetAttr(dir / "a.txt", "big", big));
  }
  // Set before the mode drops to 0444, because writing a user attribute needs write permission on
  // the file.
  ASSERT_TRUE(SetAttr(dir / "r.txt", "note", "on a read-only file"));
  chmod((dir / "r.txt").c_str(), 0444);
  e2e::RunResult add = dir.Run({"a", "x.kez", "a.txt", "r.txt"});
  ASSERT_EQ(add.exitCode, 0) << add.out << add.err;

  dir.MakeDir("out");
  chmod(dir.Path().c_str(), 0755);
  // Extraction runs as another user, who must be able to pass through the parent folder and create
  // files in this one. A privileged run would prove little, as read-only bits do not stop it.
  chmod((dir / "out").c_str(), 0777);
  e2e::RunResult x = e2e::RunAsPlainUser(dir / "out", {"x", "../x.kez"});
  ASSERT_NE(x.exitCode, 126) << "cannot become a plain user";
  EXPECT_EQ(x.exitCode, 0) << x.out;
  EXPECT_EQ(x.out.find("cannot set extended attributes"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("(+EA)"), std::string::npos) << x.out;
  EXPECT_EQ(GetAttr(dir / "out/a.txt", "note"), "hello");
  EXPECT_EQ(GetAttr(dir / "out/a.txt", "big"), big);
  EXPECT_EQ(GetAttr(dir / "out/r.txt", "note"), "on a read-only file");
  struct stat st;
  ASSERT_EQ(stat((dir / "out/r.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  struct stat original;
  ASSERT_EQ(stat((dir / "r.txt").c_str(), &original), 0);
  EXPECT_EQ(st.st_mtime, original.st_mtime);  // setting them does not move the time
}

// Putting the attributes back restores only the times the switches ask
// for, as for a file without attributes.
TEST(ExtAttrsE2E, TimesAfterTheAttributesFollowTheTimeSwitches) {
  e2e::TempDir dir;
  dir.Write("ea.txt", "with attributes");
  dir.Write("plain.txt", "without");
  if (!SetAttr(dir / "ea.txt", "note", "hello")) GTEST_SKIP() << "no user attributes here";
  const time_t archived = 1000000000;  // an even second
  for (const char* name : {"ea.txt", "plain.txt"}) {
    // Both times are set, access first and modification second. An even second would survive even
    // a time kept in two-second steps, so the exact comparison below holds.
    struct timespec times[2] = {{archived, 0}, {archived, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  }
  ASSERT_EQ(dir.Run({"a", "x.kez", "ea.txt", "plain.txt"}).exitCode, 0);
  struct Case {
    const char* timeSwitch;
    bool restored;
  } cases[] = {{"-tsm4", true}, {"-tsm0", false}, {"-ts-", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeSwitch);
    // A fresh folder for each switch, so no file or time from the previous case is met.
    e2e::TempDir out;
    e2e::RunResult x = out.Run({"x", c.timeSwitch, dir / "x.kez"});
    ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
    // Without this the time check could pass on a run that set no attributes at all.
    ASSERT_NE(x.out.find("(+EA)"), std::string::npos) << x.out;
    for (const char* name : {"ea.txt", "plain.txt"}) {
      struct stat st;
      ASSERT_EQ(stat((out / name).c_str(), &st), 0);
      // One comparison serves both directions: with -tsm4 the times must be equal, with -tsm0 and
      // -ts- they must differ, the file then carrying the time of its writing.
      EXPECT_EQ(st.st_mtime == archived, c.restored) << name;
    }
  }
}

TEST(ExtAttrsE2E, ValueTooLongForTheListIsReportedNotDropped) {
  // A move must not delete the file whose attributes did not reach the
  // archive: they would be lost with it.
  const std::vector<std::vector<std::string>> commands = {
      {"a", "x.kez", "a.txt", "b.txt"}, {"m", "x.kez", "a.txt", "b.txt"},
      {"a", "-df", "x.kez", "a.txt", "b.txt"}, {"m", "-s", "x.kez", "a.txt", "b.txt"}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    e2e::TempDir dir;
    dir.Write("a.txt", "data");
    dir.Write("b.txt", "other");
    if (!SetAttr(dir / "a.txt", "note", "short")) GTEST_SKIP() << "no user attributes here";
    // One byte more than the 65535 that the list holds for a value.
    if (!SetAttr(dir / "a.txt", "huge", std::string(65536, 'h'))) GTEST_SKIP() << "no 64 KB values here";
    e2e::RunResult add = dir.Run(args);
    EXPECT_EQ(add.exitCode, 1) << add.out << add.err;
    EXPECT_NE(add.err.find("Cannot get extended attributes of a.txt"), std::string::npos) << add.err;
    EXPECT_TRUE(dir.Exists("a.txt"));
    // b.txt was stored in full, so m and -df delete it; just the plain a leaves it. That shows the
    // move did take place and spared a.txt alone.
    EXPECT_EQ(dir.Exists("b.txt"), args[0] == "a" && args[1] != "-df");
    // The file itself is stored.
    e2e::TempDir out;
    e2e::RunResult x = out.Run({"x", dir / "x.kez"});
    EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
    EXPECT_EQ(out.Read("a.txt"), "data");
  }
}

TEST(ExtAttrsE2E, AddedToAnArchiveWithEncryptedHeadersThemselvesEncrypted) {
  e2e::TempDir dir;
  dir.Write("a.txt", "data");
  dir.Write("b.txt", "first");
  if (!SetAttr(dir / "a.txt", "note", "private")) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(dir.Run({"a", "-hpsecret", "e.kez", "b.txt"}).exitCode, 0);
  // This second run gives -p and not -hp: that the new header must be encrypted follows from the
  // archive itself.
  ASSERT_EQ(dir.Run({"a", "-psecret", "e.kez", "a.txt"}).exitCode, 0);
  e2e::RunResult list = dir.Run({"lt", "-psecret", "e.kez"});
  std::vector<std::string> lines = e2e::Lines(list.out);
  int found = 0;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    if (lines[i] != "Data header type: EA2") continue;
    found++;
    EXPECT_EQ(lines[i + 1].substr(0, 4), "*EA2") << list.out;
  }
  // One file has attributes, so one header is expected. A count of zero would mean the loop above
  // checked nothing.
  EXPECT_EQ(found, 1) << list.out;
}

// KEZ_E2E_NO_XATTR_DIR names a writable folder on a file system without
// user attributes (a FAT stick, say); without it the case is skipped.
TEST(ExtAttrsE2E, DestinationWithoutAttributesSkipsThemQuietly) {
  const char* plain = getenv("KEZ_E2E_NO_XATTR_DIR");
  if (plain == nullptr || *plain == 0) GTEST_SKIP() << "KEZ_E2E_NO_XATTR_DIR not set";
  e2e::TempDir dir;
  dir.Write("a.txt", "data");
  if (!SetAttr(dir / "a.txt", "note", "hello")) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(dir.Run({"a", "x.kez", "a.txt"}).exitCode, 0);
  const std::string extracted = std::string(plain) + "/a.txt";
  // The folder outlives the test, so a copy left by an earlier run has to go first or it would
  // count as extracted.
  unlink(extracted.c_str());
  e2e::RunResult x = dir.Run({"e", "x.kez", std::string(plain) + "/"});
  // The result is noted before the clean-up, and the checks come after it, so a failed check
  // leaves no file behind.
  bool made = access(extracted.c_str(), F_OK) == 0;
  unlink(extracted.c_str());
  EXPECT_TRUE(made);
  EXPECT_EQ(x.exitCode, 0) << x.out << x.err;
  EXPECT_EQ(x.out.find("(+EA)"), std::string::npos) << x.out;
  EXPECT_EQ(x.err.find("extended attributes to"), std::string::npos) << x.err;
}

}  // namespace
