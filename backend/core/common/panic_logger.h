#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "common/stack_trace.h"

namespace zelvane::common {

// Turns a crash (an exception that escaped a task or the main flow) into an ERROR entry "Unhandled
// panic" and a report file panic_YYYYMMDD_HHMMSS.log in the report directory.
class PanicLogger {
 public:
  PanicLogger(LoggerPtr log, std::filesystem::path report_path, std::string app_version);

  // Reports a crash whose value reads `value`, with the stack of the caller.
  void LogPanic(std::string_view value) const;
  // Reports a crash with a stack captured by the caller; the frames listed start at its top.
  void LogPanic(std::string_view value, const StackTrace& stack) const;
  void SetCallDepth(int depth) { call_depth_ = depth; }

  const std::filesystem::path& ReportPath() const { return report_path_; }

  // The report text: the value, the stack and up to call_depth resolved frames.
  std::string ReportText(std::string_view value, const StackTrace& stack) const;

 private:
  LoggerPtr log_;
  std::filesystem::path report_path_;  // empty: no report files
  std::string app_version_;
  int call_depth_ = 20;
};

// Installs the process's PanicLogger; only the first call has an effect. Creates the report
// directory when it is not empty (a failure there only means no report files later).
void InitPanicLogger(LoggerPtr log, std::filesystem::path report_path, std::string app_version);

// The installed PanicLogger, or nullptr before InitPanicLogger.
const PanicLogger* InstalledPanicLogger();

// Reports a crash through the installed PanicLogger, or as a plain "Unhandled panic" entry on `log`
// when none is installed yet.
void LogPanic(const LoggerPtr& log, std::string_view value);

// The text of a caught crash: the exception's what(), or a note for non-standard exceptions.
std::string DescribeException(const std::exception_ptr& exception);

}  // namespace zelvane::common
