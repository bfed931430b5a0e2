#pragma once

// The crash report both OSes write when the process dies of a fault: the report file's name, its
// first lines and the FATAL log entry. Formatting never allocates, so it is safe in a signal
// handler and in an exception filter whose heap may be broken.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/time_format.h"

namespace zelvane::platform {

// Everything the report needs, prepared before any fault can happen.
struct CrashReportSetup {
  char report_dir[1024] = {};
  char log_file[1024] = {};
  char version[128] = {};
  long long pid = 0;
  int utc_offset_seconds = 0;  // the zone's offset when prepared; a handler cannot ask again
};
void PrepareCrashReport(CrashReportSetup& setup, const std::filesystem::path& report_dir,
                        const std::filesystem::path& log_file, std::string_view version);

// A fixed buffer that formats without allocating; text beyond its size is cut.
struct CrashText {
  char data[2048];
  std::size_t size = 0;
  void Put(const char* text);
  void PutNumber(long long value, int width = 0);
  void PutHex(unsigned long long value, int width);
  // The text so far as a C string (the last byte is given up when full).
  const char* CString();
};

// The time of the crash in the zone prepared.
common::CivilTime CrashTime(const CrashReportSetup& setup, long long epoch_seconds);
// "<report_dir><separator>panic_YYYYMMDD_HHMMSS.log".
void FormatReportPath(CrashText& path, const CrashReportSetup& setup, const common::CivilTime& time, char separator);
// The report's head: "Panic: <cause>" and the heading of the raw stack that follows.
void FormatReportHead(CrashText& head, const char* cause);
// One JSON line for the log: level FATAL, `message`, the pid, `key` = `value`, the version and the
// report file (empty when none was written).
void FormatFatalEntry(CrashText& entry, const CrashReportSetup& setup, const common::CivilTime& time,
                      const char* message, const char* key, const char* value, const char* report_file);

}  // namespace zelvane::platform
