// Crash reports on Windows: an unhandled exception (an access violation, an illegal instruction)
// and abort() write the same report and FATAL entry as a fatal signal does on Linux. The frames
// are told by module and offset; mingw binaries carry no reader of their debug information.

#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "common/crash_report.h"
#include "platform/crash_signals.h"

namespace zelvane::platform {
namespace {

CrashReportSetup g_setup;
LONG g_reporting = 0;  // the first fault reports; a fault inside the report does not recurse

const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    default: return "EXCEPTION";
  }
}

void WriteAll(HANDLE file, const CrashText& text) {
  DWORD written = 0;
  if (file != nullptr && file != INVALID_HANDLE_VALUE) {
    ::WriteFile(file, text.data, static_cast<DWORD>(text.size), &written, nullptr);
  }
}

long long EpochSeconds() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10'000'000ULL) - 11'644'473'600LL;  // from 1601 to 1970
}

// One line per frame: "#3 zelvane-service.exe+0x1A2B30".
void WriteFrames(HANDLE report, void* fault_address) {
  void* frames[62];
  const USHORT depth = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  bool fault_seen = fault_address == nullptr;
  int number = 0;
  for (USHORT i = 0; i < depth; ++i) {
    // The frames of this report itself come first; they end where the fault was raised.
    if (!fault_seen && frames[i] != fault_address) continue;
    fault_seen = true;
    CrashText line;
    line.Put("#");
    line.PutNumber(number++);
    line.Put(" ");
    HMODULE module = nullptr;
    char module_path[MAX_PATH] = {};
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<const char*>(frames[i]), &module) &&
        ::GetModuleFileNameA(module, module_path, sizeof module_path) > 0) {
      const char* name = module_path;
      for (const char* c = module_path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') name = c + 1;
      }
      line.Put(name);
      line.Put("+0x");
      line.PutHex(reinterpret_cast<std::uintptr_t>(frames[i]) - reinterpret_cast<std::uintptr_t>(module), 8);
    } else {
      line.Put("0x");
      line.PutHex(reinterpret_cast<std::uintptr_t>(frames[i]), 16);
    }
    line.Put("\n");
    WriteAll(report, line);
  }
  if (!fault_seen && fault_address != nullptr) WriteFrames(report, nullptr);  // the fault was not on this stack
}

// `message`, `key` and `name` make the FATAL entry; `cause` heads the report.
void Report(const char* message, const char* key, const char* name, const char* cause, void* fault_address) {
  if (::InterlockedExchange(&g_reporting, 1) != 0) return;
  const common::CivilTime now = CrashTime(g_setup, EpochSeconds());
  CrashText path;
  FormatReportPath(path, g_setup, now, '\\');
  HANDLE report = ::CreateFileA(path.CString(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool reported = report != INVALID_HANDLE_VALUE;
  if (reported) {
    CrashText head;
    FormatReportHead(head, cause);
    WriteAll(report, head);
    WriteFrames(report, fault_address);
    ::CloseHandle(report);
  }

  CrashText entry;
  FormatFatalEntry(entry, g_setup, now, message, key, name,
                   reported ? path.CString() : "");
  if (g_setup.log_file[0] != '\0') {
    HANDLE log = ::CreateFileA(g_setup.log_file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log != INVALID_HANDLE_VALUE) {
      WriteAll(log, entry);
      ::CloseHandle(log);
    }
  }
  WriteAll(::GetStdHandle(STD_ERROR_HANDLE), entry);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  CrashText cause;
  cause.Put("fatal exception ");
  cause.Put(ExceptionName(code));
  cause.Put(" (0x");
  cause.PutHex(code, 8);
  cause.Put(")");
  Report("Fatal exception", "exception", ExceptionName(code), cause.CString(), info->ExceptionRecord->ExceptionAddress);
  // The process ends with the exception code as its exit code, without the system's crash dialog.
  return EXCEPTION_EXECUTE_HANDLER;
}

void OnAbort(int) {
  Report("Fatal signal", "signal", "SIGABRT", "fatal signal SIGABRT", nullptr);
  std::_Exit(3);  // the exit code of abort() on Windows
}

}  // namespace

void InstallFatalSignalReporter(const std::filesystem::path& report_dir, const std::filesystem::path& log_file,
                                std::string_view version) {
  PrepareCrashReport(g_setup, report_dir, log_file, version);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
}

}  // namespace zelvane::platform
