/*
 * Checks the names given to the volumes of an archive set and the names built from the date.
 * Stepping and recognising volume names are tested on strings alone, while locating a first volume
 * and finding a free counter need real files, which the fixture keeps in a temporary directory.
 * Two naming schemes run through the tests: a number inside the name (arc.part1.kez) and a counter
 * in the extension (arc.k00). Tests that depend on the clock build the expected name from the same
 * time source and repeat when the time moves on.
 */
#include "base/volume_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

namespace {

std::string Step(const char* name, bool oldScheme) {
  // StepVolumeName changes the name in place, so the literal is first copied to a writable buffer.
  // The returned string is a copy that outlives it.
  char buffer[kNameBufferSize];
  CopyText(buffer, name, kNameBufferSize);
  StepVolumeName(buffer, oldScheme);
  return buffer;
}

TEST(VolumeName, VolumeDigitsOf) {
  // The result points at the last digit of the volume number, where a step begins its carry. In
  // "arc.part07_2.kez" that is the 7 at index 9, not the later 2. A name without digits gives the
  // start of the buffer.
  struct {
    const char* name;
    int index;  // of the digit found
  } cases[] = {{"arc.part07.kez", 9}, {"arc.part07_2.kez", 9}, {"arc.part123.kez", 10},
               {"a1b2.kez", 3},       {"arc.kez", 0},          {"v2\\arc.part3.kez", 11}};
  for (auto& c : cases) {
    char buffer[kNameBufferSize];
    CopyText(buffer, c.name, kNameBufferSize);
    EXPECT_EQ(VolumeDigitsOf(buffer) - buffer, c.index) << c.name;
  }
}

TEST(VolumeName, StepNumberedScheme) {
  // A carry past the first digit makes the number longer (99 to 100), while a leading zero absorbs
  // it (09 to 10). The extensions exe and SFX and an empty one turn into kez, since only the first
  // volume can be self-extracting.
  struct {
    const char* name;
    const char* next;
  } cases[] = {
      {"arc.part1.kez", "arc.part2.kez"},   {"arc.part9.kez", "arc.part10.kez"},
      {"arc.part09.kez", "arc.part10.kez"}, {"arc.part99.kez", "arc.part100.kez"},
      {"arc.part1.exe", "arc.part2.kez"},   {"arc.part1.SFX", "arc.part2.kez"},
      {"arc.part1.", "arc.part2.kez"},      {"dir2\\arc.part19.kez", "dir2\\arc.part20.kez"},
      {"arc.part07_2.kez", "arc.part08_2.kez"},
  };
  for (auto& c : cases) EXPECT_EQ(Step(c.name, false), c.next) << c.name;
}

TEST(VolumeName, StepOldScheme) {
  // The two digits carry into the letter before them, so k99 becomes l00. In "999" the carry would
  // turn '9' into ':', and the step goes on to 'A' instead. An extension without a volume counter,
  // or none, starts at k00.
  struct {
    const char* name;
    const char* next;
  } cases[] = {
      {"arc.kez", "arc.k00"}, {"arc.k00", "arc.k01"}, {"arc.k09", "arc.k10"}, {"arc.k99", "arc.l00"},
      {"arc.exe", "arc.k00"}, {"arc", "arc.k00"},     {"arc.k", "arc.k00"},   {"arc.999", "arc.A00"},
      {"arc.", "arc.k00"},
  };
  for (auto& c : cases) EXPECT_EQ(Step(c.name, true), c.next) << c.name;
}

// Every name a set written under the archive name can take, and near
// misses that belong to other files.
TEST(VolumeName, IsVolumeNameOf) {
  // The folder of the archive is ignored, but letter case counts. The numbered scheme accepts a
  // number of any tested width, the old one exactly two digits after the letter. A name of one
  // scheme is no volume under the other.
  struct {
    const char* archive;
    const char* name;
    bool oldScheme;
    bool volume;
  } cases[] = {
      {"arc.kez", "arc.kez", false, true},          {"dir/arc.kez", "arc.part1.kez", false, true},
      {"arc.kez", "arc.part0012.kez", false, true}, {"arc.exe", "arc.part2.kez", false, true},
      {"arc.exe", "arc.part1.exe", false, true},    {"arc.tar", "arc.tar.part3.kez", false, true},
      {"arc.kez", "arc.partial.kez", false, false}, {"arc.kez", "arc.part1.kez.txt", false, false},
      {"arc.kez", "old-arc.part2.kez", false, false}, {"arc.kez", "arc.part.kez", false, false},
      {"arc.kez", "Arc.part2.kez", false, false},   {"arc.kez", "arc.k00", false, false},
      {"arc.kez", "arc.k00", true, true},           {"arc.kez", "arc.l17", true, true},
      {"arc", "arc.k05", true, true},               {"arc.exe", "arc.k00", true, true},
      {"arc.kez", "arc.k0", true, false},           {"arc.kez", "arc.k001", true, false},
      {"arc.kez", "arc.part2.kez", true, false},    {"arc.kez", "arcx.k00", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsVolumeNameOf(c.archive, c.name, c.oldScheme), c.volume) << c.archive << " " << c.name;
}

TEST(VolumeName, StepStaysInsideTheBuffer) {
  // "a10.kez" has 7 characters and fills the 8 bytes with its terminator. Stepping "a99.kez" would
  // need 9 bytes, so only the length is checked there, not the text.
  char buffer[8] = "a9.kez";
  StepVolumeName(buffer, false, 8);
  EXPECT_STREQ(buffer, "a10.kez");
  StepVolumeName(buffer, false, 8);
  EXPECT_STREQ(buffer, "a11.kez");
  char full[8] = "a99.kez";
  StepVolumeName(full, false, 8);  // no room for another digit
  EXPECT_EQ(std::string(full).size(), 7u);
  char noRoom[6] = "abcde";
  StepVolumeName(noRoom, true, 6);
  EXPECT_EQ(std::string(noRoom).size(), 5u);
}

// Gives each test a fresh directory under /tmp and removes it with its contents afterwards. Tests
// must build their names with Path() to stay inside it.
class VolumeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp replaces the X characters with the name it chose.
    char pattern[] = "/tmp/kez_volume_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  void Touch(const std::string& name, const std::string& content = "x") {
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the code under test looks for it.
    std::ofstream(Path(name)) << content;
  }
  std::string dir_;
};

// Test stand-in for the archive check: files whose content is "first".
bool HoldsFirstVolume(const char* name) {
  // A file that cannot be opened leaves the content empty, so a missing file counts as no first
  // volume.
  std::ifstream in(name);
  std::string content;
  in >> content;
  return content == "first";
}

TEST_F(VolumeFiles, LocateFirstVolume) {
  Touch("arc.part01.kez");
  Touch("old.kez");
  char out[kNameBufferSize];
  std::string name = Path("arc.part17.kez");
  // Here true selects the numbered scheme, the reverse of the flag of StepVolumeName. The number
  // keeps its width, so 17 becomes 01 and 123 becomes 001. The returned pointer marks the first
  // digit, or the dot of the extension in the old scheme.
  char* position = LocateFirstVolume(name.c_str(), out, true, HoldsFirstVolume);
  EXPECT_EQ(std::string(out), Path("arc.part01.kez"));
  EXPECT_STREQ(position, "01.kez");
  name = Path("old.k05");
  position = LocateFirstVolume(name.c_str(), out, false, HoldsFirstVolume);
  EXPECT_EQ(std::string(out), Path("old.kez"));
  EXPECT_STREQ(position, ".kez");
  CopyText(out, Path("arc.part123.kez").c_str(), kNameBufferSize);
  LocateFirstVolume(out, out, true, HoldsFirstVolume);  // in place
  EXPECT_EQ(std::string(out), Path("arc.part001.kez"));
}

TEST_F(VolumeFiles, LocateFirstVolumeSearchesOtherExtensions) {
  // The expected set.part01.kez does not exist, so other extensions are tried. The rev file has
  // the right number but fails the check, which leaves the exe file.
  Touch("set.part01.rev", "later");
  Touch("set.part01.exe", "first");
  Touch("set.part02.kez", "later");
  char out[kNameBufferSize];
  std::string name = Path("set.part02.kez");
  char* position = LocateFirstVolume(name.c_str(), out, true, HoldsFirstVolume);
  EXPECT_EQ(std::string(out), Path("set.part01.exe"));
  EXPECT_EQ(position - out, int(Path("set.part").size()));
  // Nothing acceptable: the expected name stays.
  std::string missing = Path("none.part05.kez");
  LocateFirstVolume(missing.c_str(), out, true, HoldsFirstVolume);
  EXPECT_EQ(std::string(out), Path("none.part01.kez"));
}

// Fixed times in UTC, built from the calendar so that Weekday and YearDay are filled.
DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // The conversions in both directions must use the same zone whatever the machine is set to.
  // tzset() makes the changed variable take effect, and the setting applies to the whole process.
  setenv("TZ", "UTC", 1);
  tzset();
  DateTime t;
  t.Year = uint32_t(year);
  t.Month = uint32_t(month);
  t.Day = uint32_t(day);
  t.Hour = uint32_t(hour);
  t.Minute = uint32_t(minute);
  t.Second = uint32_t(second);
  t.SetFromUnixTime(t.ToUnixTime());
  return t;
}

TEST(DatedName, WeekOfYear) {
  // Weeks begin on Monday: 2015-01-04 is a Sunday in week 1 and the next day starts week 2.
  // January days before the first week count as 53, and late December days stay in 53 even where
  // ISO 8601 would give week 1 of the next year.
  struct {
    int y, m, d;
    uint32_t week;
  } cases[] = {{2015, 1, 1, 1},   {2015, 1, 4, 1},    {2015, 1, 5, 2},   {2010, 1, 1, 53},
               {2008, 12, 31, 53}, {2013, 12, 30, 53}, {2021, 1, 3, 53}, {2021, 1, 4, 1}};
  for (auto& c : cases) EXPECT_EQ(WeekOfYear(At(c.y, c.m, c.d)), c.week) << c.y << "-" << c.m << "-" << c.d;
}

TEST(DatedName, DateText) {
  DateTime t = At(2010, 7, 5, 15, 30, 58);  // a Monday, day 186
  // Letters of one kind are counted together, even when split: "YY-YY" takes the four digits of
  // 2010 in turn. Surplus letters stay as text in front, so six of them give "YY2010". Three M
  // letters give the month's name, and Monday is weekday 1.
  struct {
    const char* format;
    uint32_t counter;
    const char* text;
  } cases[] = {
      {"YYYYMMDDHHIISS", 0, "20100705153058"},
      {"YYMMMDD", 0, "10Jul05"},
      {"YY-YY", 0, "20-10"},
      {"YYYYYY", 0, "YY2010"},
      {"YYYY-MM-DD", 0, "2010-07-05"},
      {"WW A EEE", 0, "27 1 186"},
      {"U", 0, "0"},
      {"UU", 12, "12"},
      {"x_U", 3, "x_3"},
      {"ii", 0, "30"},
  };
  for (auto& c : cases) {
    char text[64];
    FormatDateText(c.format, t, c.counter, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.format;
  }
  char small[4];
  FormatDateText("YYYYMMDD", t, 0, small, sizeof small);
  EXPECT_STREQ(small, "201");
}

// The name depends on the clock: compare with the date text of the same
// second, retrying across a second boundary.
std::string Expected(const std::string& prefix, const char* rewritten, const std::string& suffix, DateTime* when) {
  // The time is handed back so that the caller can tell whether the clock moved while the name was
  // built.
  when->SetNow();
  char text[64];
  FormatDateText(rewritten, *when, 0, text, sizeof text);
  return prefix + text + suffix;
}

TEST_F(VolumeFiles, MakeDatedArchiveName) {
  // The rewritten column is the format after the archive name code has adjusted it: an empty one
  // gets a default, a leading plus is dropped, and MM after HH means minutes and becomes II. With
  // dateFirst the date goes before the name but behind the folder.
  struct {
    const char* name;
    const char* format;
    const char* rewritten;
    bool dateFirst;
    const char* prefix;
    const char* suffix;
  } cases[] = {
      {"backup.kez", "", "yyyymmddhhiiss", false, "backup", ".kez"},
      {"backup.kez", "+YYYY-MM-DD", "YYYY-MM-DD", true, "", "backup.kez"},
      {"backup.kez", "HHMM", "HHII", false, "backup", ".kez"},
      {"backup.kez", "MMHH", "MMHH", false, "backup", ".kez"},
      {"dir\\backup.kez", "YYYY", "YYYY", true, "dir\\", "backup.kez"},
      {"dir\\", "YYYY", "YYYY", false, "dir\\", ".kez"},
      {"plain", "YYYY", "YYYY", false, "plain", ""},
  };
  for (auto& c : cases) {
    for (int attempt = 0; attempt < 3; attempt++) {
      DateTime before, after;
      std::string expected = Expected(c.prefix, c.rewritten, c.suffix, &before);
      char name[kNameBufferSize];
      CopyText(name, c.name, kNameBufferSize);
      MakeDatedArchiveName(name, c.format, c.dateFirst);
      after.SetNow();
      // Different times mean that the two names may come from different seconds, so the attempt is
      // dropped and repeated, three tries at most.
      if (!before.Equals(after)) continue;
      EXPECT_EQ(std::string(name), expected) << c.format;
      break;
    }
  }
}

TEST_F(VolumeFiles, DatedNameCounterFindsAFreeName) {
  std::string base = Path("b");
  char name[kNameBufferSize];
  CopyText(name, (base + ".kez").c_str(), kNameBufferSize);
  MakeDatedArchiveName(name, "-U", false);
  EXPECT_EQ(std::string(name), base + "-0.kez");
  // N restarts the counter at 1 and steps past names that exist, widening
  // the counter's letters when it needs another digit.
  for (int i = 1; i <= 10; i++) Touch("b-" + std::to_string(i) + ".kez");
  CopyText(name, (base + ".kez").c_str(), kNameBufferSize);
  // One letter covers 1 to 9. All of these exist, so the counter grows to two digits, finds 10
  // taken as well and ends at 11.
  MakeDatedArchiveName(name, "-N", false);
  EXPECT_EQ(std::string(name), base + "-11.kez");
}

}  // namespace
