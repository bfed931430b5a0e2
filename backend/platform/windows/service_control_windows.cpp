#include "windows/service_control_windows.h"

#include <tlhelp32.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "common/service_commands.h"
#include "common/shutdown_request.h"
#include "windows/resume_watcher_windows.h"
#include "windows/scm_service_manager.h"
#include "windows/windows_error.h"

namespace zelvane::platform {
namespace windows {
namespace {

using common::Field;

constexpr std::uint16_t kApiPort = 56543;  // the local HTTP API, whose shutdown the forced stop uses
constexpr DWORD kStartingEventId = 1;

// The console run that the console's events reach (the handler takes no context of ours). The
// handler of a close, log-off or shutdown event waits for the run to end, as the system ends the
// process as soon as the handler returns.
struct ConsoleRun {
  std::mutex mutex;
  std::condition_variable ended;
  ServiceExecution* execution = nullptr;  // while it runs
};
ConsoleRun g_console;
constexpr auto kCloseWait = std::chrono::seconds(20);  // the system's own limit is about this for shutdown

struct ServiceRun {
  const ServiceControl::ServiceMain* main;
  common::LoggerPtr log;
  ServiceExecution::Timing timing;
};
ServiceRun* g_service_run = nullptr;  // set before the dispatcher starts, read on its thread

DWORD WINAPI HandleControl(DWORD control, DWORD event_type, void*, void* context) {
  if (control == SERVICE_CONTROL_POWEREVENT) {  // not a change of the service's state
    if (event_type == PBT_APMRESUMEAUTOMATIC) NotifySystemResumed();
    return NO_ERROR;
  }
  static_cast<ServiceExecution*>(context)->Control(control);
  return NO_ERROR;
}

void WINAPI RunServiceMain(DWORD, wchar_t**) {
  ServiceRun& run = *g_service_run;
  static std::atomic<DWORD> checkpoint{0};
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  const auto report = [&status_handle](DWORD state, DWORD accepted) {
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = NO_ERROR;
    status.dwCheckPoint = pending ? ++checkpoint : 0;
    status.dwWaitHint = pending ? 35000 : 0;
    ::SetServiceStatus(status_handle, &status);
  };
  ServiceExecution execution(run.log, *run.main, report, run.timing);
  status_handle = ::RegisterServiceCtrlHandlerExW(ToWide(kServiceName).c_str(), HandleControl, &execution);
  if (status_handle == nullptr) {
    run.log->Error("Failed to register the service control handler", Field{"error", LastWindowsError()});
    return;
  }
  execution.Execute();
  report(SERVICE_STOPPED, 0);
}

BOOL WINAPI HandleConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT &&
      event != CTRL_SHUTDOWN_EVENT) {
    return FALSE;
  }
  std::unique_lock lock(g_console.mutex);
  if (g_console.execution == nullptr) return FALSE;
  g_console.execution->Control(event == CTRL_SHUTDOWN_EVENT ? SERVICE_CONTROL_SHUTDOWN : SERVICE_CONTROL_STOP);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    g_console.ended.wait_for(lock, kCloseWait, [] { return g_console.execution == nullptr; });
  }
  return TRUE;
}

void ReportInformation(HANDLE source, const std::string& text) {
  const std::wstring wide = ToWide(text);
  const wchar_t* strings[] = {wide.c_str()};
  ::ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, kStartingEventId, nullptr, 1, 0, strings, nullptr);
}

// The executable name of this process's parent, lower-cased; empty when it cannot be read.
std::wstring ParentProcessName() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return {};
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  std::wstring parent_name;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && parent != 0; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == parent) parent_name = entry.szExeFile;
  }
  ::CloseHandle(snapshot);
  for (wchar_t& c : parent_name) c = static_cast<wchar_t>(::towlower(c));
  return parent_name;
}

}  // namespace

WindowsServiceControl::WindowsServiceControl() : WindowsServiceControl(Options{}) {}

WindowsServiceControl::WindowsServiceControl(Options options) : options_(std::move(options)) {
  if (!options_.log) options_.log = common::Logger::Default();
}

common::Error WindowsServiceControl::HandleServiceCommand(std::string_view command, const std::vector<std::string>& args) {
  ScmServiceManager manager;
  ServiceCommands commands(
      manager, std::cout, [](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); },
      [] { return PostShutdownRequest({.port = kApiPort}, std::chrono::seconds(5)); });
  return commands.Handle(command, args);
}

std::string WindowsServiceControl::ServiceUsage() const {
  return ServiceUsageText("zelvane-service.exe", "C:\\ProgramData\\Zelvane\\config.yaml");
}

bool WindowsServiceControl::IsRunningAsService() { return ParentProcessName() == L"services.exe"; }

common::Error WindowsServiceControl::RunService(const ServiceMain& main) {
  const common::LoggerPtr& log = options_.log;
  HANDLE source = ::RegisterEventSourceW(nullptr, ToWide(kServiceName).c_str());
  if (source == nullptr) {
    log->Warn("Failed to open event log, using debug log", Field{"error", LastWindowsError()});
    return RunInConsole(main);
  }
  ReportInformation(source, fmt::format("{} service starting", kServiceDisplayName));
  ServiceRun run{&main, log, options_.timing};
  g_service_run = &run;
  std::wstring name = ToWide(kServiceName);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), RunServiceMain}, {nullptr, nullptr}};
  common::Error error;
  if (!::StartServiceCtrlDispatcherW(table)) error = common::WrapError("failed to run service", LastWindowsError());
  g_service_run = nullptr;
  ReportInformation(source, fmt::format("{} service stopped", kServiceDisplayName));
  ::DeregisterEventSource(source);
  return error;
}

common::Error WindowsServiceControl::RunInConsole(const ServiceMain& main) {
  ServiceExecution execution(options_.log, main, [](DWORD, DWORD) {}, options_.timing);
  {
    std::lock_guard lock(g_console.mutex);
    g_console.execution = &execution;
  }
  ::SetConsoleCtrlHandler(HandleConsoleEvent, TRUE);
  execution.Execute();
  {
    // No handler reaches the execution after this, and one waiting for the end may return.
    std::lock_guard lock(g_console.mutex);
    g_console.execution = nullptr;
  }
  g_console.ended.notify_all();
  ::SetConsoleCtrlHandler(HandleConsoleEvent, FALSE);
  return common::Error();
}

}  // namespace windows

std::unique_ptr<ServiceControl> NewServiceControl() { return std::make_unique<windows::WindowsServiceControl>(); }

}  // namespace zelvane::platform
