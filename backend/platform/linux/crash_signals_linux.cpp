#include "platform/crash_signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/process_id.h"
#include "common/time_format.h"

namespace zelvane::platform {
namespace {

// Everything the handler reads is prepared before any signal can arrive.
struct Prepared {
  char report_dir[1024] = {};
  char log_file[1024] = {};
  char version[128] = {};
  long long pid = 0;
  int utc_offset_seconds = 0;  // the zone's offset when installed; the handler cannot ask again
};
Prepared g_prepared;
char g_alt_stack[64 * 1024];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A fixed buffer that formats without allocating.
struct Buffer {
  char data[2048];
  std::size_t size = 0;
  void Put(const char* text) {
    while (*text != '\0' && size < sizeof data) data[size++] = *text++;
  }
  void PutNumber(long long value, int width = 0) {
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
};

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
  // Arithmetic only: localtime is not async-signal-safe.
  const common::CivilTime now = common::CivilFromEpochSeconds(::time(nullptr), g_prepared.utc_offset_seconds);
  const int year = now.year, month = now.month, day = now.day, hour = now.hour, minute = now.minute,
            second = now.second;

  Buffer path;
  path.Put(g_prepared.report_dir);
  path.Put("/panic_");
  path.PutNumber(year, 4), path.PutNumber(month, 2), path.PutNumber(day, 2);
  path.Put("_");
  path.PutNumber(hour, 2), path.PutNumber(minute, 2), path.PutNumber(second, 2);
  path.Put(".log");
  path.data[path.size < sizeof path.data ? path.size : sizeof path.data - 1] = '\0';

  const int report = ::open(path.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (report >= 0) {
    Buffer head;
    head.Put("Panic: fatal signal ");
    head.Put(SignalName(signal));
    head.Put("\n\nStack trace (raw frames):\n");
    WriteAll(report, head.data, head.size);
    void* frames[64];
    const int depth = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, depth, report);
    ::close(report);
  }

  Buffer entry;
  entry.Put("{\"level\":\"FATAL\",\"timestamp\":\"");
  entry.PutNumber(year, 4), entry.Put("-"), entry.PutNumber(month, 2), entry.Put("-"), entry.PutNumber(day, 2);
  entry.Put("T"), entry.PutNumber(hour, 2), entry.Put(":"), entry.PutNumber(minute, 2), entry.Put(":");
  entry.PutNumber(second, 2), entry.Put(".000");
  if (g_prepared.utc_offset_seconds == 0) {
    entry.Put("Z");
  } else {
    const int offset_minutes = (g_prepared.utc_offset_seconds < 0 ? -g_prepared.utc_offset_seconds
                                                                   : g_prepared.utc_offset_seconds) / 60;
    entry.Put(g_prepared.utc_offset_seconds < 0 ? "-" : "+");
    entry.PutNumber(offset_minutes / 60, 2), entry.PutNumber(offset_minutes % 60, 2);
  }
  entry.Put("\",\"message\":\"Fatal signal\",\"pid\":");
  entry.PutNumber(g_prepared.pid);
  entry.Put(",\"signal\":\"");
  entry.Put(SignalName(signal));
  entry.Put("\",\"app_version\":\"");
  entry.Put(g_prepared.version);
  entry.Put("\",\"report_file\":\"");
  entry.Put(report >= 0 ? path.data : "");
  entry.Put("\"}\n");
  if (g_prepared.log_file[0] != '\0') {
    const int log = ::open(g_prepared.log_file, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log >= 0) {
      WriteAll(log, entry.data, entry.size);
      ::close(log);
    }
  }
  WriteAll(STDERR_FILENO, entry.data, entry.size);
  // SA_RESETHAND restored the default action; raising again ends the process the usual way.
  ::raise(signal);
}

void CopyInto(char* target, std::size_t capacity, const std::string& text) {
  const std::size_t count = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(target, text.data(), count);
  target[count] = '\0';
}

}  // namespace

void InstallFatalSignalReporter(const std::filesystem::path& report_dir, const std::filesystem::path& log_file,
                                std::string_view version) {
  std::error_code ec;
  CopyInto(g_prepared.report_dir, sizeof g_prepared.report_dir,
           std::filesystem::absolute(report_dir.empty() ? "." : report_dir, ec).string());
  CopyInto(g_prepared.log_file, sizeof g_prepared.log_file,
           log_file.empty() ? std::string() : std::filesystem::absolute(log_file, ec).string());
  CopyInto(g_prepared.version, sizeof g_prepared.version, std::string(version));
  g_prepared.pid = common::CurrentProcessId();
  g_prepared.utc_offset_seconds = common::ToLocalCivil(std::chrono::system_clock::now()).utc_offset_seconds;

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
