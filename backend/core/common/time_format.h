#pragma once

#include <chrono>
#include <string>

namespace zelvane::common {

using SystemTime = std::chrono::system_clock::time_point;

// Broken-down civil time with its offset from UTC.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int millisecond = 0;
  long nanosecond = 0;           // within the second
  int utc_offset_seconds = 0;    // local minus UTC
};

CivilTime ToLocalCivil(SystemTime time);
// Civil time of `seconds` since the epoch at a fixed offset. Pure arithmetic, no locks and no
// library calls, so a signal handler may use it.
CivilTime CivilFromEpochSeconds(long long seconds, int utc_offset_seconds);
CivilTime ToUtcCivil(SystemTime time);

// Log entry time: local, milliseconds, offset without colon, zero offset as Z
// (2025-09-09T16:08:16.123+0800).
std::string FormatLogTimestamp(SystemTime time);
// RFC 3339 in local time with seconds precision (2025-09-09T16:08:16+08:00).
std::string FormatRfc3339(SystemTime time);
// RFC 3339 in local time with nanoseconds, trailing zeros dropped.
std::string FormatRfc3339Nano(SystemTime time);
// Local time as 20250909_160816, for report file names.
std::string FormatCompactLocal(SystemTime time);

}  // namespace zelvane::common
