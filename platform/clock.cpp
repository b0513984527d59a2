/*
 * Reads the system clock and converts between Unix seconds and local calendar fields through the C
 * library, whose years count from 1900 and months from 0. HostMakeTime keeps its last input and
 * result between calls.
 */
#include "platform/clock.h"

#include <climits>
#include <ctime>

void HostNow(int64_t* seconds, int32_t* nanoseconds) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
    now.tv_sec = time(nullptr);
    now.tv_nsec = 0;
  }
  *seconds = int64_t(now.tv_sec);
  *nanoseconds = int32_t(now.tv_nsec);
}

bool HostLocalTime(int64_t seconds, HostCalendarTime* out) {
  time_t t = time_t(seconds);
  // Where time_t is narrower than 64 bits, a time that does not survive the round trip is refused
  // instead of wrapping.
  if (int64_t(t) != seconds) return false;
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  out->Year = local.tm_year + 1900;
  out->Month = local.tm_mon + 1;
  out->Day = local.tm_mday;
  out->Hour = local.tm_hour;
  out->Minute = local.tm_min;
  out->Second = local.tm_sec;
  out->Weekday = local.tm_wday;
  out->YearDay = local.tm_yday;
  return true;
}

int64_t HostMakeTime(const HostCalendarTime& in) {
  // The runtime looks at the local time zone's file on every conversion; a
  // file's times are mostly one time given twice (modified and accessed).
  static HostCalendarTime lastIn{};
  static int64_t lastOut = 0;
  static bool held = false;
  // Weekday and YearDay are left out because the conversion ignores them.
  if (held && in.Year == lastIn.Year && in.Month == lastIn.Month && in.Day == lastIn.Day && in.Hour == lastIn.Hour &&
      in.Minute == lastIn.Minute && in.Second == lastIn.Second)
    return lastOut;
  tm local{};
  local.tm_year = in.Year - 1900;
  local.tm_mon = in.Month - 1;
  local.tm_mday = in.Day;
  local.tm_hour = in.Hour;
  local.tm_min = in.Minute;
  local.tm_sec = in.Second;
  // A negative value has mktime work out from the zone's rules whether daylight saving applies.
  local.tm_isdst = -1;
  lastOut = int64_t(mktime(&local));
  lastIn = in;
  held = true;
  return lastOut;
}
