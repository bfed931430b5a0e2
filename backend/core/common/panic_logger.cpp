/*
 * Records a crash as an error entry in the log and, when a report directory is set, also as a file
 * with the value and the stack. InitPanicLogger publishes one PanicLogger through an atomic
 * pointer, and the free LogPanic hands crashes to it. That object is not deleted, so a pointer
 * read by a crash handler stays valid while other threads shut down.
 */
#include "common/panic_logger.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "common/file_open.h"
#include "common/time_format.h"

namespace zelvane::common {
namespace {

std::once_flag g_install_once;
// Lives until the process ends; read by crash handlers on any thread.
std::atomic<const PanicLogger*> g_installed{nullptr};

}  // namespace

PanicLogger::PanicLogger(LoggerPtr log, std::filesystem::path report_path, std::string app_version)
    : log_(std::move(log)), report_path_(std::move(report_path)), app_version_(std::move(app_version)) {}

// Text() gives cheap module offsets, while Frames() resolves names and lines, which is slow, so
// call_depth_ bounds that part. The check for a positive depth also keeps a negative one from
// becoming a huge std::size_t limit.
std::string PanicLogger::ReportText(std::string_view value, const StackTrace& stack) const {
  std::string report = fmt::format("Panic: {}\n\nStack trace:\n{}", value, stack.Text());
  if (call_depth_ > 0) {
    report += "\nDetailed call frames:\n";
    for (const auto& frame : stack.Frames(static_cast<std::size_t>(call_depth_))) {
      fmt::format_to(std::back_inserter(report), "{}\n\t{}:{}\n", frame.function, frame.file, frame.line);
    }
  }
  return report;
}

void PanicLogger::LogPanic(std::string_view value) const { LogPanic(value, StackTrace::Capture(1)); }

void PanicLogger::LogPanic(std::string_view value, const StackTrace& stack) const {
  // One `now` serves both outputs, so the log entry and the file name carry the same moment. The
  // entry goes out first and is on record even if the file cannot be written.
  const SystemTime now = std::chrono::system_clock::now();
  const std::string stack_text = stack.Text();
  log_->Error("Unhandled panic", String("panic", std::string(value)), String("stack", stack_text),
              String("time", FormatRfc3339(now)), String("app_version", app_version_));
  if (report_path_.empty()) return;

  const std::filesystem::path report_file = report_path_ / ("panic_" + FormatCompactLocal(now) + ".log");
  const std::string report = ReportText(value, stack);
  std::FILE* file = OpenFile(report_file, "wb");
  const bool written = file != nullptr && std::fwrite(report.data(), 1, report.size(), file) == report.size();
  // fclose runs even after a short fwrite, so the handle is not leaked. Its result counts too,
  // because buffered bytes may fail only when they are flushed here.
  const bool closed = file != nullptr && std::fclose(file) == 0;
  if (!written || !closed) {
    log_->Error("Failed to write panic report", Field{"error", MakeError("cannot write " + report_file.string())},
                String("report_file", report_file.string()));
    return;
  }
  log_->Info("Panic report saved", String("report_file", report_file.string()));
}

void InitPanicLogger(LoggerPtr log, std::filesystem::path report_path, std::string app_version) {
  std::call_once(g_install_once, [&] {
    if (!report_path.empty()) {
      std::error_code ignored;
      std::filesystem::create_directories(report_path, ignored);
    }
    // The arguments are moved into the logger below, so this entry has to come first.
    log->Info("Panic logger initialized", String("report_path", report_path.string()),
              String("app_version", app_version));
    g_installed.store(new PanicLogger(std::move(log), std::move(report_path), std::move(app_version)),
                      std::memory_order_release);
  });
}

const PanicLogger* InstalledPanicLogger() { return g_installed.load(std::memory_order_acquire); }

void LogPanic(const LoggerPtr& log, std::string_view value) {
  // Captured here with this frame skipped, so the trace starts at the caller on both paths.
  const StackTrace stack = StackTrace::Capture(1);
  if (const PanicLogger* installed = InstalledPanicLogger()) {
    installed->LogPanic(value, stack);
    return;
  }
  log->Error("Unhandled panic", String("panic", std::string(value)), String("stack", stack.Text()));
}

std::string DescribeException(const std::exception_ptr& exception) {
  // std::rethrow_exception needs a non-null pointer, so an empty one is answered first.
  if (!exception) return "unknown crash";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
}

}  // namespace zelvane::common
