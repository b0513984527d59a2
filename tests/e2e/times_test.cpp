// Times and attributes that come back from extraction: folders keep theirs
// whatever is extracted into them later, and times outside the stored range
// come back as the ends of that range.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/driver.h"

namespace {

// The program runs with TZ=UTC (the driver's clean environment), so its
// local time is UTC.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

void SetTime(const std::string& path, time_t when, long nanoseconds = 0) {
  struct timespec times[2] = {{when, nanoseconds}, {when, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct timespec ModTime(const std::string& path) {
  struct stat st = {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

TEST(TimesE2E, FolderTimesComeBackWhateverTheOrderOfEntries) {
  const time_t folderTime = LocalTime(2001, 2, 3, 4, 5, 6);
  const time_t innerTime = LocalTime(2002, 3, 4, 5, 6, 8);
  // After u the folder entries stand before the file added to them.
  for (bool updated : {false, true}) {
    SCOPED_TRACE(updated ? "after u" : "as added");
    e2e::TempDir dir;
    dir.Write("d/a.txt", "a");
    dir.Write("d/e/b.txt", "b");
    SetTime(dir / "d/e", innerTime);
    SetTime(dir / "d", folderTime);
    ASSERT_EQ(dir.Run({"a", "-r", "x.kez", "d"}).exitCode, 0);
    if (updated) {
      dir.Write("d/new.txt", "new");
      dir.Write("d/e/new.txt", "new");
      SetTime(dir / "d/e", innerTime);
      SetTime(dir / "d", folderTime);
      e2e::RunResult u = dir.Run({"u", "-r", "x.kez", "d"});
      ASSERT_EQ(u.exitCode, 0) << u.out << u.err;
    }
    e2e::TempDir out;
    e2e::RunResult x = out.Run({"x", dir / "x.kez"});
    ASSERT_EQ(x.exitCode, 0) << x.out << x.err;
    if (updated) {
      ASSERT_TRUE(out.Exists("d/new.txt"));
      ASSERT_TRUE(out.Exists("d/e/new.txt"));
    }
    EXPECT_EQ(ModTime(out / "d").tv_sec, folderTime);
    EXPECT_EQ(ModTime(out / "d/e").tv_sec, innerTime);
  }
}

// A read-only folder takes its state only once its files are out: a plain
// user could not write into it otherwise, whether extraction makes the
// folder or finds it there.
TEST(TimesE2E, ReadOnlyFoldersComeBackReadOnlyWithTheirFiles) {
  for (bool updated : {false, true}) {
    SCOPED_TRACE(updated ? "folder entry before the file (after u)" : "as added");
    e2e::TempDir dir;
    dir.Write("d/ro/a.txt", "a");
    if (updated) {
      dir.MakeDir("d/ro/later");
      dir.Write("d/ro/later/x.txt", "x");
    }
    chmod((dir / "d/ro").c_str(), 0555);
    ASSERT_EQ(dir.Run({"a", "-r", "x.kez", "d"}).exitCode, 0);
    if (updated) {
      dir.Write("d/ro/new.txt", "new");
      ASSERT_EQ(dir.Run({"u", "-r", "x.kez", "d"}).exitCode, 0);
    }
    chmod(dir.Path().c_str(), 0755);
    for (bool there : {false, true}) {
      SCOPED_TRACE(there ? "into folders already there" : "into nothing");
      const std::string out = there ? "out2" : "out1";
      dir.MakeDir(out);
      if (there) dir.MakeDir(out + "/d/ro");
      for (const char* made : {"", "/d", "/d/ro"}) {
        if (!there && made[0] != 0) continue;
        chmod((dir / (out + made)).c_str(), 0777);
        if (geteuid() == 0) {
          ASSERT_EQ(chown((dir / (out + made)).c_str(), 65534, 65534), 0);
        }
      }
      e2e::RunResult x = e2e::RunAsPlainUser(dir / out, {"x", "../x.kez"});
      ASSERT_NE(x.exitCode, 126) << "cannot become a plain user";
      EXPECT_EQ(x.exitCode, 0) << x.out;
      EXPECT_EQ(dir.Read(out + "/d/ro/a.txt"), "a");
      if (updated) {
        EXPECT_EQ(dir.Read(out + "/d/ro/new.txt"), "new");
      }
      struct stat st = {};
      ASSERT_EQ(stat((dir / (out + "/d/ro")).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0222, 0u);
      ASSERT_EQ(stat((dir / (out + "/d")).c_str(), &st), 0);
      EXPECT_NE(st.st_mode & 0200, 0u);
    }
  }
}

TEST(TimesE2E, TimesOutsideTheRangeComeBackAsItsEnds) {
  struct Case {
    const char* name;
    time_t given;
    long nanoseconds;
    time_t expected;
  } cases[] = {
      {"early.txt", LocalTime(1979, 12, 31, 23, 59, 59), 500000000, LocalTime(1980, 1, 1, 0, 0, 0)},
      {"ancient.txt", LocalTime(1975, 6, 1, 12, 0, 1), 0, LocalTime(1980, 1, 1, 0, 0, 0)},
      {"late.txt", LocalTime(2200, 1, 1, 0, 0, 1), 250000000, LocalTime(2107, 12, 31, 23, 59, 58)},
      // Inside the range an odd second and its fraction stay.
      {"last.txt", LocalTime(2107, 12, 31, 23, 59, 59), 0, LocalTime(2107, 12, 31, 23, 59, 59)},
  };
  e2e::TempDir dir;
  std::vector<std::string> args = {"a", "x.kez"};
  for (const Case& c : cases) {
    dir.Write(c.name, c.name);
    SetTime(dir / c.name, c.given, c.nanoseconds);
    args.push_back(c.name);
  }
  ASSERT_EQ(dir.Run(args).exitCode, 0);
  e2e::TempDir out;
  ASSERT_EQ(out.Run({"x", dir / "x.kez"}).exitCode, 0);
  for (const Case& c : cases) {
    struct timespec got = ModTime(out / c.name);
    EXPECT_EQ(got.tv_sec, c.expected) << c.name;
    EXPECT_EQ(got.tv_nsec, 0) << c.name;
  }
}

// -tl gives the archive the newest time as its entries store it, so a time
// outside the range sets the end of the range, as the listing shows it; a
// file of the first second of 1970 still counts as a time.
TEST(TimesE2E, ArchiveTimeOfTheNewestFileIsTheStoredTime) {
  struct Case {
    std::vector<time_t> files;
    time_t expected;
  } cases[] = {
      {{0}, LocalTime(1980, 1, 1, 0, 0, 0)},
      {{LocalTime(1975, 6, 1, 12, 0, 1), 0}, LocalTime(1980, 1, 1, 0, 0, 0)},
      {{LocalTime(2000, 1, 1, 0, 0, 0), LocalTime(2200, 1, 1, 0, 0, 1)}, LocalTime(2107, 12, 31, 23, 59, 58)},
      {{LocalTime(2000, 1, 1, 0, 0, 0), LocalTime(2001, 1, 1, 0, 0, 0)}, LocalTime(2001, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<long long>(c.files.back()));
    e2e::TempDir dir;
    std::vector<std::string> args = {"a", "-tl", "x.kez"};
    for (size_t i = 0; i < c.files.size(); i++) {
      std::string name = "f" + std::to_string(i);
      dir.Write(name, name);
      SetTime(dir / name, c.files[i]);
      args.push_back(name);
    }
    dir.Write("later", "added by the rewrite below");
    ASSERT_EQ(dir.Run(args).exitCode, 0);
    EXPECT_EQ(ModTime(dir / "x.kez").tv_sec, c.expected);
    // A rewrite takes it again from the entries it keeps.
    ASSERT_EQ(dir.Run({"c", "-tl", "-zlater", "x.kez"}).exitCode, 0);
    EXPECT_EQ(ModTime(dir / "x.kez").tv_sec, c.expected);
  }
}

}  // namespace
