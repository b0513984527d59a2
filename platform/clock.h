// The system clock and the conversions between Unix time and local calendar
// time. Seconds are 64-bit throughout.
#ifndef KEZ_PLATFORM_CLOCK_H
#define KEZ_PLATFORM_CLOCK_H

#include <cstdint>

// A local calendar time as the C runtime sees it.
struct HostCalendarTime {
  int32_t Year;     // full year
  int32_t Month;    // 1 to 12
  int32_t Day;      // 1 to 31
  int32_t Hour;     // 0 to 23
  int32_t Minute;   // 0 to 59
  int32_t Second;   // 0 to 60
  int32_t Weekday;  // 0 = Sunday
  int32_t YearDay;  // from 0
};

// The current time: seconds since the Unix epoch and nanoseconds.
void HostNow(int64_t* seconds, int32_t* nanoseconds);

// Unix time to local calendar time; false when it cannot be converted.
bool HostLocalTime(int64_t seconds, HostCalendarTime* out);

// Local calendar time (daylight saving unknown) to Unix time; out-of-range
// fields are normalised. -1 when it cannot be converted.
int64_t HostMakeTime(const HostCalendarTime& in);

#endif
