#include "platform/crash_signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

#include "common/crash_report.h"

namespace zelvane::platform {
namespace {

CrashReportSetup g_setup;
char g_alt_stack[64 * 1024];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "unknown signal";
  }
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void OnFatalSignal(int signal) {
  const common::CivilTime now = CrashTime(g_setup, ::time(nullptr));
  CrashText path;
  FormatReportPath(path, g_setup, now, '/');
  const int report = ::open(path.CString(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (report >= 0) {
    CrashText head;
    CrashText cause;
    cause.Put("fatal signal ");
    cause.Put(SignalName(signal));
    FormatReportHead(head, cause.CString());
    WriteAll(report, head.data, head.size);
    void* frames[64];
    const int depth = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, depth, report);
    ::close(report);
  }

  CrashText entry;
  FormatFatalEntry(entry, g_setup, now, "Fatal signal", "signal", SignalName(signal), report >= 0 ? path.CString() : "");
  if (g_setup.log_file[0] != '\0') {
    const int log = ::open(g_setup.log_file, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log >= 0) {
      WriteAll(log, entry.data, entry.size);
      ::close(log);
    }
  }
  WriteAll(STDERR_FILENO, entry.data, entry.size);
  // SA_RESETHAND restored the default action; raising again ends the process the usual way.
  ::raise(signal);
}

}  // namespace

void InstallFatalSignalReporter(const std::filesystem::path& report_dir, const std::filesystem::path& log_file,
                                std::string_view version) {
  PrepareCrashReport(g_setup, report_dir, log_file, version);

  // backtrace() loads its unwinder on first use; do that now, not inside the handler.
  void* warm_up[4];
  ::backtrace(warm_up, 4);

  stack_t alternate{};
  alternate.ss_sp = g_alt_stack;
  alternate.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alternate, nullptr);

  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace zelvane::platform
