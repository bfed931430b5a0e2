#include "common/crash_report.h"

#include <cstring>
#include <string>

#include "common/process_id.h"

namespace zelvane::platform {
namespace {

void CopyInto(char* target, std::size_t capacity, const std::string& text) {
  const std::size_t count = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(target, text.data(), count);
  target[count] = '\0';
}

}  // namespace

void PrepareCrashReport(CrashReportSetup& setup, const std::filesystem::path& report_dir,
                        const std::filesystem::path& log_file, std::string_view version) {
  std::error_code ec;
  CopyInto(setup.report_dir, sizeof setup.report_dir,
           std::filesystem::absolute(report_dir.empty() ? "." : report_dir, ec).string());
  CopyInto(setup.log_file, sizeof setup.log_file,
           log_file.empty() ? std::string() : std::filesystem::absolute(log_file, ec).string());
  CopyInto(setup.version, sizeof setup.version, std::string(version));
  setup.pid = common::CurrentProcessId();
  setup.utc_offset_seconds = common::ToLocalCivil(std::chrono::system_clock::now()).utc_offset_seconds;
}

void CrashText::Put(const char* text) {
  while (*text != '\0' && size < sizeof data) data[size++] = *text++;
}

void CrashText::PutNumber(long long value, int width) {
  char digits[24];
  int count = 0;
  const bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) Put("-");
  for (int pad = count; pad < width; ++pad) Put("0");
  while (count > 0 && size < sizeof data) data[size++] = digits[--count];
}

void CrashText::PutHex(unsigned long long value, int width) {
  for (int shift = (width - 1) * 4; shift >= 0 && size < sizeof data; shift -= 4) {
    data[size++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
}

const char* CrashText::CString() {
  data[size < sizeof data ? size : sizeof data - 1] = '\0';
  return data;
}

common::CivilTime CrashTime(const CrashReportSetup& setup, long long epoch_seconds) {
  // Arithmetic only: localtime is not async-signal-safe.
  return common::CivilFromEpochSeconds(epoch_seconds, setup.utc_offset_seconds);
}

void FormatReportPath(CrashText& path, const CrashReportSetup& setup, const common::CivilTime& time, char separator) {
  path.Put(setup.report_dir);
  const char tail[] = {separator, '\0'};
  path.Put(tail);
  path.Put("panic_");
  path.PutNumber(time.year, 4), path.PutNumber(time.month, 2), path.PutNumber(time.day, 2);
  path.Put("_");
  path.PutNumber(time.hour, 2), path.PutNumber(time.minute, 2), path.PutNumber(time.second, 2);
  path.Put(".log");
}

void FormatReportHead(CrashText& head, const char* cause) {
  head.Put("Panic: ");
  head.Put(cause);
  head.Put("\n\nStack trace (raw frames):\n");
}

void FormatFatalEntry(CrashText& entry, const CrashReportSetup& setup, const common::CivilTime& time,
                      const char* message, const char* key, const char* value, const char* report_file) {
  entry.Put("{\"level\":\"FATAL\",\"timestamp\":\"");
  entry.PutNumber(time.year, 4), entry.Put("-"), entry.PutNumber(time.month, 2), entry.Put("-");
  entry.PutNumber(time.day, 2), entry.Put("T"), entry.PutNumber(time.hour, 2), entry.Put(":");
  entry.PutNumber(time.minute, 2), entry.Put(":"), entry.PutNumber(time.second, 2), entry.Put(".000");
  if (setup.utc_offset_seconds == 0) {
    entry.Put("Z");
  } else {
    const int offset = setup.utc_offset_seconds < 0 ? -setup.utc_offset_seconds : setup.utc_offset_seconds;
    const int offset_minutes = offset / 60;
    entry.Put(setup.utc_offset_seconds < 0 ? "-" : "+");
    entry.PutNumber(offset_minutes / 60, 2), entry.PutNumber(offset_minutes % 60, 2);
  }
  entry.Put("\",\"message\":\"");
  entry.Put(message);
  entry.Put("\",\"pid\":");
  entry.PutNumber(setup.pid);
  entry.Put(",\"");
  entry.Put(key);
  entry.Put("\":\"");
  entry.Put(value);
  entry.Put("\",\"app_version\":\"");
  entry.Put(setup.version);
  entry.Put("\",\"report_file\":\"");
  // A Windows path's separators are JSON escapes.
  for (const char* c = report_file; *c != '\0'; ++c) {
    const char one[] = {*c, '\0'};
    entry.Put(*c == '\\' ? "\\\\" : one);
  }
  entry.Put("\"}\n");
}

}  // namespace zelvane::platform
