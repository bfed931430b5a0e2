// Crash reports on Windows: an unhandled exception (an access violation, an illegal instruction, a
// stack overflow) and abort() write the same report and FATAL entry as a fatal signal does on
// Linux. The report is written by a thread of its own, started at installation: the faulting
// thread may have no stack left, and waits for it. Frames are unwound from the fault's context
// and told by module and offset; mingw binaries carry no reader of their debug information.

#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "common/crash_report.h"
#include "platform/crash_signals.h"

namespace zelvane::platform {
namespace {

CrashReportSetup g_setup;
LONG g_reporting = 0;  // the first fault reports; a fault inside the report does not recurse

// What the faulting thread hands the reporter.
struct Fault {
  const char* message = "";
  const char* key = "";
  const char* name = "";
  CrashText cause;  // heads the report
  CONTEXT context{};
  DWORD64 stack_low = 0, stack_high = 0;  // the faulting thread's stack, the only memory unwound
};
Fault g_fault;
HANDLE g_report_requested = nullptr;
HANDLE g_report_done = nullptr;
constexpr DWORD kReportWait = 10000;  // ms; a report that hangs must not keep the process alive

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

// The prepared paths are UTF-8; the narrow calls would read them in the ANSI code page.
HANDLE OpenUtf8(const char* path, DWORD access, DWORD disposition) {
  wchar_t wide[1100];
  if (::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, sizeof wide / sizeof wide[0]) == 0) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

long long EpochSeconds() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<long long>(ticks / 10'000'000ULL) - 11'644'473'600LL;  // from 1601 to 1970
}

void WriteFrame(HANDLE report, int number, DWORD64 address) {
  CrashText line;
  line.Put("#");
  line.PutNumber(number);
  line.Put(" ");
  HMODULE module = nullptr;
  char module_path[MAX_PATH] = {};
  // (Wine answers the lookup of address 0 with the program's module: an address below its module
  // is told raw.)
  if (address != 0 &&
      ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<const char*>(address), &module) &&
      address >= reinterpret_cast<DWORD64>(module) && ::GetModuleFileNameA(module, module_path, sizeof module_path) > 0) {
    const char* name = module_path;
    for (const char* c = module_path; *c != '\0'; ++c) {
      if (*c == '\\' || *c == '/') name = c + 1;
    }
    line.Put(name);
    line.Put("+0x");
    line.PutHex(address - reinterpret_cast<DWORD64>(module), 8);
  } else {
    line.Put("0x");
    line.PutHex(address, 16);
  }
  line.Put("\n");
  WriteAll(report, line);
}

bool OnStack(DWORD64 address) {
  return address >= g_fault.stack_low && address + sizeof(DWORD64) <= g_fault.stack_high;
}

// The faulting thread's frames, unwound from its context by the tables every x64 module carries.
// The walk stays on that thread's stack: a smashed one ends it instead of faulting the reporter.
void WriteFrames(HANDLE report, CONTEXT context) {
  int number = 0;
  if (context.Rip == 0 && OnStack(context.Rsp)) {  // a call through a null pointer: go on at its caller
    WriteFrame(report, number++, 0);
    context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
    context.Rsp += sizeof(DWORD64);
  }
  for (; number < 64 && context.Rip != 0 && OnStack(context.Rsp); ++number) {
    WriteFrame(report, number, context.Rip);
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {  // a leaf function: the return address is on top of the stack
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    } else {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &establisher,
                         nullptr);
    }
  }
}

void WriteReport() {
  const common::CivilTime now = CrashTime(g_setup, EpochSeconds());
  CrashText path;
  FormatReportPath(path, g_setup, now, '\\');
  HANDLE report = OpenUtf8(path.CString(), GENERIC_WRITE, CREATE_ALWAYS);
  const bool reported = report != INVALID_HANDLE_VALUE;

  // The entry first: the frames come from a stack that may be broken.
  CrashText entry;
  FormatFatalEntry(entry, g_setup, now, g_fault.message, g_fault.key, g_fault.name, reported ? path.CString() : "");
  if (g_setup.log_file[0] != '\0') {
    HANDLE log = OpenUtf8(g_setup.log_file, FILE_APPEND_DATA, OPEN_EXISTING);
    if (log != INVALID_HANDLE_VALUE) {
      WriteAll(log, entry);
      ::CloseHandle(log);
    }
  }
  WriteAll(::GetStdHandle(STD_ERROR_HANDLE), entry);

  if (reported) {
    CrashText head;
    FormatReportHead(head, g_fault.cause.CString());
    WriteAll(report, head);
    WriteFrames(report, g_fault.context);
    ::CloseHandle(report);
  }
}

DWORD WINAPI RunReporter(void*) {
  ::WaitForSingleObject(g_report_requested, INFINITE);
  WriteReport();
  ::SetEvent(g_report_done);
  return 0;
}

// Hands the fault, whose fields the caller has filled, to the reporter and waits for the report.
void Report() {
  ULONG_PTR low = 0, high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  g_fault.stack_low = low;
  g_fault.stack_high = high;
  ::SetEvent(g_report_requested);
  ::WaitForSingleObject(g_report_done, kReportWait);
}

// Another thread's fault while the first is reported waits for that report rather than end the
// process in the middle of it.
void AwaitReport() { ::WaitForSingleObject(g_report_done, kReportWait); }

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  if (::InterlockedExchange(&g_reporting, 1) == 0) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    g_fault.message = "Fatal exception";
    g_fault.key = "exception";
    g_fault.name = ExceptionName(code);
    g_fault.cause.Put("fatal exception ");
    g_fault.cause.Put(ExceptionName(code));
    g_fault.cause.Put(" (0x");
    g_fault.cause.PutHex(code, 8);
    g_fault.cause.Put(")");
    g_fault.context = *info->ContextRecord;
    Report();
  } else {
    AwaitReport();
  }
  // The process ends with the exception code as its exit code, without the system's crash dialog.
  return EXCEPTION_EXECUTE_HANDLER;
}

void OnAbort(int) {
  if (::InterlockedExchange(&g_reporting, 1) == 0) {
    g_fault.message = "Fatal signal";
    g_fault.key = "signal";
    g_fault.name = "SIGABRT";
    g_fault.cause.Put("fatal signal SIGABRT");
    ::RtlCaptureContext(&g_fault.context);
    Report();
  } else {
    AwaitReport();
  }
  std::_Exit(3);  // the exit code of abort() on Windows
}

}  // namespace

void InstallFatalSignalReporter(const std::filesystem::path& report_dir, const std::filesystem::path& log_file,
                                std::string_view version) {
  PrepareCrashReport(g_setup, report_dir, log_file, version);
  if (g_report_requested == nullptr) {
    g_report_requested = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_report_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE reporter = ::CreateThread(nullptr, 256 * 1024, RunReporter, nullptr, 0, nullptr);
    if (reporter != nullptr) ::CloseHandle(reporter);
  }
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(OnUnhandledException);
  std::signal(SIGABRT, OnAbort);
}

}  // namespace zelvane::platform
