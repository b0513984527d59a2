// The program's one time value: a local calendar time with a 100-ns
// fraction, convertible to Unix time, 100-ns ticks and the packed DOS form.
#ifndef KEZ_BASE_DATE_TIME_H
#define KEZ_BASE_DATE_TIME_H

#include <cstdint>

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int32_t kDateTextSize = 32;  // room for the text of DateTime::Format

class DateTime {
 public:
  DateTime() = default;

  // Local time of a Unix time; Fraction 0. A time the runtime cannot convert
  // leaves the value not set.
  DateTime& SetFromUnixTime(int64_t unixTime);
  int64_t ToUnixTime() const;
  // 100-ns units since the epoch; 0 when not set.
  int64_t ToTicks() const;
  DateTime& SetTicks(int64_t ticks);
  DateTime& SetNow();

  bool IsSet() const { return Year != 0; }
  bool Equals(const DateTime& other) const;
  bool IsBefore(const DateTime& other) const { return ToTicks() < other.ToTicks(); }
  bool IsAfter(const DateTime& other) const { return ToTicks() > other.ToTicks(); }
  bool IsBeforeOrSame(const DateTime& other) const { return IsBefore(other) || Equals(other); }
  bool IsAfterOrSame(const DateTime& other) const { return IsAfter(other) || Equals(other); }

  // Packed DOS time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
  uint32_t ToDosTime() const;
  // This time as the format stores it: the clamped end of the range when
  // outside it, else unchanged (odd second and fraction included).
  DateTime InDosRange() const;
  DateTime& SetDosTime(uint32_t dosTime);

  // "dd-mm-yy hh:mm", or "dd-mm-yyyy hh:mm" with fullYear.
  void Format(char* output, bool fullYear, int32_t size = kDateTextSize) const;
  // Digits of year, month, day, hour, minute, second; others are skipped.
  void SetFromDigits(const char* text);
  // Now minus an age such as "1d12h" (d, h, m, s in any order).
  void SetAgeBeforeNow(const char* text);

  uint32_t Year = 0;  // 0: not set
  uint32_t Month = 0;
  uint32_t Day = 0;
  uint32_t Hour = 0;
  uint32_t Minute = 0;
  uint32_t Second = 0;
  uint32_t Fraction = 0;  // 100-ns units
  uint32_t Weekday = 0;   // 0 = Sunday
  uint32_t YearDay = 0;   // from 0
};

// "Jan" .. "Dec" for index 0 .. 11; an empty text for any other index.
const char* MonthAbbreviation(int index);
bool IsLeapYear(uint32_t year);

#endif
