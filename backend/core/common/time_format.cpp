#include "common/time_format.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace zelvane::common {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = static_cast<int>(year - era * 400);
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(long long days, int& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long day_of_era = days - era * 146097;
  const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const long long mp = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(year_of_era + era * 400 + (month <= 2));
}

CivilTime FromEpochSeconds(long long seconds, long nanos, int offset) {
  CivilTime civil;
  const long long local = seconds + offset;
  long long days = local / 86400;
  long long rest = local % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilFromDays(days, civil.year, civil.month, civil.day);
  civil.hour = static_cast<int>(rest / 3600);
  civil.minute = static_cast<int>(rest / 60 % 60);
  civil.second = static_cast<int>(rest % 60);
  civil.nanosecond = nanos;
  civil.millisecond = static_cast<int>(nanos / 1'000'000);
  civil.utc_offset_seconds = offset;
  return civil;
}

// The local zone's offset at `seconds`. std::localtime shares one static buffer, so calls are
// serialised; the answer is cached per second, which covers every log line written in that second.
int LocalOffsetAt(long long seconds) {
  static std::mutex mutex;
  static long long cached_second = -1;
  static int cached_offset = 0;
  std::lock_guard lock(mutex);
  if (seconds == cached_second) return cached_offset;
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* local = std::localtime(&t);
  int offset = 0;
  if (local != nullptr) {
    const long long as_utc = DaysFromCivil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) * 86400 +
                             local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
    offset = static_cast<int>(as_utc - seconds);
  }
  cached_second = seconds;
  cached_offset = offset;
  return offset;
}

void SplitTime(SystemTime time, long long& seconds, long& nanos) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  seconds = since_epoch / 1'000'000'000;
  nanos = static_cast<long>(since_epoch % 1'000'000'000);
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
}

std::string FormatOffset(int offset, bool colon) {
  if (offset == 0) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  const int magnitude = std::abs(offset) / 60;
  return colon ? fmt::format("{}{:02}:{:02}", sign, magnitude / 60, magnitude % 60)
               : fmt::format("{}{:02}{:02}", sign, magnitude / 60, magnitude % 60);
}

std::string FormatDateTime(const CivilTime& c, char time_separator) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}{}{:02}{}{:02}", c.year, c.month, c.day, c.hour, time_separator,
                     c.minute, time_separator, c.second);
}

}  // namespace

CivilTime CivilFromEpochSeconds(long long seconds, int utc_offset_seconds) {
  return FromEpochSeconds(seconds, 0, utc_offset_seconds);
}

CivilTime ToLocalCivil(SystemTime time) {
  long long seconds;
  long nanos;
  SplitTime(time, seconds, nanos);
  return FromEpochSeconds(seconds, nanos, LocalOffsetAt(seconds));
}

CivilTime ToUtcCivil(SystemTime time) {
  long long seconds;
  long nanos;
  SplitTime(time, seconds, nanos);
  return FromEpochSeconds(seconds, nanos, 0);
}

std::string FormatLogTimestamp(SystemTime time) {
  const CivilTime c = ToLocalCivil(time);
  return fmt::format("{}.{:03}{}", FormatDateTime(c, ':'), c.millisecond, FormatOffset(c.utc_offset_seconds, false));
}

std::string FormatRfc3339(SystemTime time) {
  const CivilTime c = ToLocalCivil(time);
  return FormatDateTime(c, ':') + FormatOffset(c.utc_offset_seconds, true);
}

std::string FormatRfc3339Nano(SystemTime time) {
  const CivilTime c = ToLocalCivil(time);
  std::string fraction;
  if (c.nanosecond != 0) {
    fraction = fmt::format(".{:09}", c.nanosecond);
    while (fraction.back() == '0') fraction.pop_back();
  }
  return FormatDateTime(c, ':') + fraction + FormatOffset(c.utc_offset_seconds, true);
}

std::string FormatCompactLocal(SystemTime time) {
  const CivilTime c = ToLocalCivil(time);
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace zelvane::common
