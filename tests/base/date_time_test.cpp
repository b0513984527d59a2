/*
 * Checks DateTime conversions to and from DOS time, Unix seconds, ticks, typed digits and ages,
 * along with its comparisons and text format. Make builds the expected values field by field, and
 * Equals compares them with the converted ones. Each test first switches the process to UTC, which
 * the fixed Unix numbers depend on.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Calendar conversions are checked in UTC so that results do not depend on
// the machine's zone.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library pick up the changed TZ variable.
    tzset();
  }
};

// Leaves Weekday and YearDay at their defaults; Equals does not look at them, so such values can
// still be compared with converted ones.
DateTime Make(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s, uint32_t f = 0) {
  DateTime t;
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  t.Hour = h;
  t.Minute = mi;
  t.Second = s;
  t.Fraction = f;
  return t;
}

TEST_F(DateTimeTest, DosTimeRoundTripAndClamp) {
  DateTime even = Make(2010, 7, 5, 15, 30, 58);
  DateTime back;
  back.SetDosTime(even.ToDosTime());
  EXPECT_TRUE(back.Equals(even));
  // DOS time stores seconds in steps of two and has no fraction, so 59 is kept as 59 / 2 = 29 and
  // comes back as 58.
  DateTime odd = Make(2010, 7, 5, 15, 30, 59, 1234);
  EXPECT_EQ(odd.ToDosTime(), even.ToDosTime());
  back.SetDosTime(odd.ToDosTime());
  EXPECT_EQ(back.Second, 58u);
  EXPECT_EQ(back.Fraction, 0u);
  // The lowest DOS value is 1 January 1980: year offset 0, month 1 << 21 and day 1 << 16 give
  // 0x00210000. The highest has year offset 127, for 2107. Dates outside this span are moved to
  // the nearer end instead of wrapping.
  struct {
    DateTime t;
    uint32_t dos;
  } clamps[] = {
      {Make(1979, 12, 31, 23, 59, 59), 0x00210000u},
      {Make(1970, 1, 1, 0, 0, 0), 0x00210000u},
      {Make(2108, 1, 1, 0, 0, 0), 0xFF9FBF7Du},
      {Make(1980, 1, 1, 0, 0, 0), 0x00210000u},
      {Make(2107, 12, 31, 23, 59, 58), 0xFF9FBF7Du},
  };
  for (auto& c : clamps) EXPECT_EQ(c.t.ToDosTime(), c.dos) << c.t.Year;
  back.SetDosTime(0xFF9FBF7Du);
  EXPECT_TRUE(back.Equals(Make(2107, 12, 31, 23, 59, 58)));
}

TEST_F(DateTimeTest, UnixTimeAndTicks) {
  DateTime t;
  t.SetFromUnixTime(1278343858);  // 2010-07-05 15:30:58 UTC, a Monday
  EXPECT_TRUE(t.Equals(Make(2010, 7, 5, 15, 30, 58)));
  // Weekdays count from Sunday as 0, and days of the year from 0, so 5 July is 181 + 4 = 185.
  EXPECT_EQ(t.Weekday, 1u);
  EXPECT_EQ(t.YearDay, 185u);
  EXPECT_EQ(t.ToUnixTime(), 1278343858);
  EXPECT_EQ(t.ToTicks(), 1278343858LL * kTicksPerSecond);
  t.SetTicks(1278343858LL * kTicksPerSecond + 1234567);
  EXPECT_EQ(t.Fraction, 1234567u);
  EXPECT_EQ(t.ToTicks(), 1278343858LL * kTicksPerSecond + 1234567);
  // Past 2038 and before 1970: 64-bit seconds throughout.
  DateTime late = Make(2200, 1, 1, 0, 0, 0);
  EXPECT_EQ(late.ToUnixTime(), 7258118400LL);
  DateTime early;
  // One tick before the epoch must round down to the previous second, with a fraction of 9999999,
  // not towards zero.
  early.SetTicks(-1);
  EXPECT_TRUE(early.Equals(Make(1969, 12, 31, 23, 59, 59, 9999999)));
  DateTime unset;
  EXPECT_EQ(unset.ToTicks(), 0);
  EXPECT_TRUE(unset.IsBefore(Make(1970, 1, 2, 0, 0, 0)));
}

TEST_F(DateTimeTest, Comparisons) {
  // The two times differ only in the fraction, so a comparison that stopped at seconds would call
  // them equal.
  DateTime a = Make(2010, 7, 5, 15, 30, 58, 1);
  DateTime b = Make(2010, 7, 5, 15, 30, 58, 2);
  EXPECT_FALSE(a.Equals(b));
  EXPECT_TRUE(a.IsBefore(b));
  EXPECT_TRUE(b.IsAfter(a));
  EXPECT_TRUE(a.IsBeforeOrSame(a));
  EXPECT_TRUE(b.IsAfterOrSame(a));
  EXPECT_FALSE(a.IsAfterOrSame(b));
}

TEST_F(DateTimeTest, Format) {
  char text[kDateTextSize];
  DateTime t = Make(2010, 7, 5, 9, 5, 0);
  t.Format(text, false);
  EXPECT_STREQ(text, "05-07-10 09:05");
  t.Format(text, true);
  EXPECT_STREQ(text, "05-07-2010 09:05");
  // Room for five characters and the terminating zero, so the text is cut after the month.
  char small[6];
  t.Format(small, true, 6);
  EXPECT_STREQ(small, "05-07");
}

TEST_F(DateTimeTest, SetFromDigits) {
  struct {
    const char* text;
    uint32_t y, mo, d, h, mi, s;
  } cases[] = {
      {"2010-07-05 15:30", 2010, 7, 5, 15, 30, 0},
      {"2010", 2010, 1, 1, 0, 0, 0},
      {"20100705153058999", 2010, 7, 5, 15, 30, 58},
      {"201", 201, 1, 1, 0, 0, 0},
      {"2010/1", 2010, 1, 1, 0, 0, 0},
  };
  for (auto& c : cases) {
    DateTime t;
    // An impossible weekday shows that parsing leaves this field alone.
    t.Weekday = 9;
    t.SetFromDigits(c.text);
    EXPECT_TRUE(t.Equals(Make(c.y, c.mo, c.d, c.h, c.mi, c.s))) << c.text;
    EXPECT_EQ(t.Weekday, 9u);
  }
  DateTime none;
  none.SetFromDigits("no digits");
  EXPECT_FALSE(none.IsSet());
}

TEST_F(DateTimeTest, SetAgeBeforeNow) {
  struct {
    const char* text;
    int64_t seconds;
  } cases[] = {{"2d", 172800}, {"90", 0}, {"1d12h", 129600}, {"30m30m", 3600}, {"10s5x", 10}, {"", 0}};
  for (auto& c : cases) {
    // The clock moves during the test, so the age is checked against readings taken just before
    // and just after it.
    DateTime before, age, after;
    before.SetNow();
    age.SetAgeBeforeNow(c.text);
    after.SetNow();
    int64_t ageSeconds = age.ToUnixTime();
    EXPECT_LE(before.ToUnixTime() - c.seconds, ageSeconds) << c.text;
    EXPECT_GE(after.ToUnixTime() - c.seconds, ageSeconds) << c.text;
  }
  // A long age goes far back instead of wrapping to a recent time.
  DateTime old;
  // 60000 days are about 164 years.
  old.SetAgeBeforeNow("60000d");
  EXPECT_TRUE(old.IsSet());
  EXPECT_LT(old.Year, 1900u);
  DateTime huge;
  huge.SetAgeBeforeNow("99999999999999999999999d");  // capped, never overflows
}

TEST_F(DateTimeTest, MonthsAndLeapYears) {
  // The index starts at 0, so a stored month of 0 arrives as -1 and must give an empty string.
  EXPECT_STREQ(MonthAbbreviation(0), "Jan");
  EXPECT_STREQ(MonthAbbreviation(11), "Dec");
  EXPECT_STREQ(MonthAbbreviation(-1), "");  // a month of 0 from a damaged header
  EXPECT_STREQ(MonthAbbreviation(14), "");
  // Century years are leap years only when divisible by 400, hence 2000 but not 1900.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2008));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2003));
}

}  // namespace
