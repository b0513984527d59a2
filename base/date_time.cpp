/*
 * Converts calendar times between Unix seconds, finer ticks, packed 32-bit DOS times and text
 * typed by a user. The broken-down fields are the hub: each setter fills them from one form and
 * each getter computes another form from them. Unix seconds and ticks pass through the host's
 * local-time conversion, while DOS times are plain bit packing. Year 0 marks a time that is not
 * set or could not be converted.
 */
#include "base/date_time.h"

#include "base/console.h"
#include "base/text.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kFirstDosYear = 1980;
constexpr uint32_t kLastDosYear = 2107;
constexpr uint32_t kEarliestDosTime = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr uint32_t kLatestDosTime =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;  // 2107-12-31 23:59:58
// Far beyond any calendar the runtime converts; keeps tick arithmetic in range.
constexpr int64_t kMaxSeconds = int64_t(1) << 38;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Caps at the largest int32_t, so a huge field cannot turn negative on its way to the host.
int32_t ToInt(uint32_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(v); }

}  // namespace

DateTime& DateTime::SetFromUnixTime(int64_t unixTime) {
  HostCalendarTime local{};
  // On failure only Year is reset; the other fields keep their old values, so test Year before
  // using them.
  if (unixTime < -kMaxSeconds || unixTime > kMaxSeconds || !HostLocalTime(unixTime, &local) || local.Year <= 0) {
    Year = 0;
    return *this;
  }
  Year = uint32_t(local.Year);
  Month = uint32_t(local.Month);
  Day = uint32_t(local.Day);
  Hour = uint32_t(local.Hour);
  Minute = uint32_t(local.Minute);
  Second = uint32_t(local.Second);
  Fraction = 0;
  Weekday = uint32_t(local.Weekday);
  YearDay = uint32_t(local.YearDay);
  return *this;
}

int64_t DateTime::ToUnixTime() const {
  HostCalendarTime local{};
  local.Year = ToInt(Year);
  local.Month = ToInt(Month);
  local.Day = ToInt(Day);
  local.Hour = ToInt(Hour);
  local.Minute = ToInt(Minute);
  local.Second = ToInt(Second);
  return HostMakeTime(local);
}

int64_t DateTime::ToTicks() const {
  // An unset time gives 0 ticks without asking the host to convert year 0.
  if (Year == 0) return 0;
  int64_t seconds = ToUnixTime();
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  if (seconds < -kMaxSeconds) seconds = -kMaxSeconds;
  return seconds * kTicksPerSecond + int64_t(Fraction % uint32_t(kTicksPerSecond));
}

DateTime& DateTime::SetTicks(int64_t ticks) {
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t fraction = ticks % kTicksPerSecond;
  // With ticks = -1 the division gives 0 seconds and fraction -1, which becomes second -1 with
  // fraction kTicksPerSecond - 1.
  if (fraction < 0) {  // floor, so times before the epoch keep a positive fraction
    fraction += kTicksPerSecond;
    seconds--;
  }
  SetFromUnixTime(seconds);
  // Must follow SetFromUnixTime, which clears Fraction.
  Fraction = uint32_t(fraction);
  return *this;
}

DateTime& DateTime::SetNow() {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;
  HostNow(&seconds, &nanoseconds);
  return SetFromUnixTime(seconds);
}

// Weekday and YearDay are left out because SetDosTime and SetFromDigits do not fill them.
bool DateTime::Equals(const DateTime& other) const {
  return Year == other.Year && Month == other.Month && Day == other.Day && Hour == other.Hour &&
         Minute == other.Minute && Second == other.Second && Fraction == other.Fraction;
}

uint32_t DateTime::ToDosTime() const {
  if (Year < kFirstDosYear) return kEarliestDosTime;
  if (Year > kLastDosYear) return kLatestDosTime;
  // Seconds are stored halved, so 59 is packed as 29 and comes back as 58. The year is an offset:
  // 2024 is packed as 44.
  return ((Second / 2) & 0x1F) | ((Minute & 0x3F) << 5) | ((Hour & 0x1F) << 11) | ((Day & 0x1F) << 16) |
         ((Month & 0x0F) << 21) | ((Year - kFirstDosYear) << 25);
}

// A year in range keeps its odd second and Fraction; otherwise the packed limit is unpacked, so
// year 0 becomes 1980-01-01.
DateTime DateTime::InDosRange() const {
  if (Year >= kFirstDosYear && Year <= kLastDosYear) return *this;
  DateTime clamped;
  clamped.SetDosTime(ToDosTime());
  return clamped;
}

DateTime& DateTime::SetDosTime(uint32_t dosTime) {
  Second = (dosTime & 0x1F) * 2;
  Minute = (dosTime >> 5) & 0x3F;
  Hour = (dosTime >> 11) & 0x1F;
  Day = (dosTime >> 16) & 0x1F;
  Month = (dosTime >> 21) & 0x0F;
  Year = (dosTime >> 25) + kFirstDosYear;
  Fraction = 0;
  return *this;
}

void DateTime::Format(char* output, bool fullYear, int32_t size) const {
  if (fullYear)
    FormatText(output, size, "%02u-%02u-%u %02u:%02u", Day, Month, Year, Hour, Minute);
  else
    FormatText(output, size, "%02u-%02u-%02u %02u:%02u", Day, Month, Year % 100, Hour, Minute);
}

// Separators are skipped and digits count by position, so "2024-03-15" and "20240315" both give 15
// March at 00:00:00. Fields therefore need their leading zeros, and digits after the fourteenth
// are ignored.
void DateTime::SetFromDigits(const char* text) {
  uint32_t counters[6] = {0, 0, 0, 0, 0, 0};
  int k = 0;
  for (const char* p = text; *p != 0; p++) {
    if (*p < '0' || *p > '9') continue;
    if (k < 14) {
      int field = k <= 3 ? 0 : (k - 4) / 2 + 1;
      counters[field] = counters[field] * 10 + uint32_t(*p - '0');
    }
    k++;
  }
  Year = counters[0];
  Month = counters[1] == 0 ? 1 : counters[1];
  Day = counters[2] == 0 ? 1 : counters[2];
  Hour = counters[3];
  Minute = counters[4];
  Second = counters[5];
  Fraction = 0;
}

// Adds up number and unit pairs in either case: "1d12h" gives 86400 + 43200 = 129600 seconds. A
// number with no unit right after it adds nothing.
void DateTime::SetAgeBeforeNow(const char* text) {
  // 64-bit so that long ages do not wrap into recent times; capped far
  // beyond any calendar.
  constexpr uint64_t kCap = uint64_t(1) << 36;
  uint64_t total = 0, n = 0;
  for (const char* p = text; *p != 0; p++) {
    if (*p >= '0' && *p <= '9') {
      n = n * 10 + uint64_t(*p - '0');
      if (n > kCap) n = kCap;
      continue;
    }
    switch (LowerChar(*p)) {
      case 'd': total += n * 86400; break;
      case 'h': total += n * 3600; break;
      case 'm': total += n * 60; break;
      case 's': total += n; break;
      default: break;
    }
    if (total > kCap) total = kCap;
    n = 0;
  }
  SetNow();
  SetTicks(ToTicks() - int64_t(total) * kTicksPerSecond);
}

// The index starts at 0 while Month starts at 1, so callers subtract one.
const char* MonthAbbreviation(int index) {
  // The index may come from a damaged header's month field.
  if (index < 0 || index >= 12) return "";
  return MessageText(kMonths[index]);
}

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
