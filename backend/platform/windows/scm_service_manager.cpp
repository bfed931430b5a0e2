#include "windows/scm_service_manager.h"

#include <memory>

#include "windows/windows_error.h"

namespace zelvane::platform::windows {
namespace {

constexpr wchar_t kEventLogKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr wchar_t kEventMessageFile[] = L"%SystemRoot%\\System32\\EventCreate.exe";

struct ServiceHandleClose {
  void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleClose>;

common::Error NotConnected() { return common::MakeError("not connected to the service manager"); }

}  // namespace

std::wstring ServiceCommandLine(const ServiceSpec& spec) {
  std::wstring line;
  for (std::size_t i = 0; i < spec.command_line.size(); ++i) {
    if (i > 0) line += L' ';
    const std::wstring word = ToWide(spec.command_line[i]);
    // Paths are quoted, options are not; a quote cannot occur in a Windows path.
    line += word.rfind(L"--", 0) == 0 ? word : L"\"" + word + L"\"";
  }
  return line;
}

ScmServiceManager::~ScmServiceManager() {
  if (manager_ != nullptr) ::CloseServiceHandle(manager_);
}

common::Error ScmServiceManager::Connect() {
  if (manager_ != nullptr) return common::Error();
  manager_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  return manager_ == nullptr ? LastWindowsError() : common::Error();
}

common::Result<bool> ScmServiceManager::Exists(const std::string& name) {
  if (manager_ == nullptr) return NotConnected();
  ServiceHandle service(::OpenServiceW(manager_, ToWide(name).c_str(), SERVICE_QUERY_STATUS));
  if (service) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return false;
  return WindowsError(error);
}

common::Error ScmServiceManager::Create(const ServiceSpec& spec) {
  if (manager_ == nullptr) return NotConnected();
  const std::wstring command_line = ServiceCommandLine(spec);
  ServiceHandle service(::CreateServiceW(manager_, ToWide(spec.name).c_str(), ToWide(spec.display_name).c_str(),
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                         SERVICE_ERROR_IGNORE, command_line.c_str(), nullptr, nullptr, nullptr,
                                         nullptr /* LocalSystem */, nullptr));
  if (!service) return LastWindowsError();
  std::wstring description = ToWide(spec.description);
  SERVICE_DESCRIPTIONW text{description.data()};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text)) return LastWindowsError();
  return common::Error();
}

common::Error ScmServiceManager::Delete(const std::string& name) {
  if (manager_ == nullptr) return NotConnected();
  ServiceHandle service(::OpenServiceW(manager_, ToWide(name).c_str(), DELETE));
  if (!service || !::DeleteService(service.get())) return LastWindowsError();
  return common::Error();
}

common::Error ScmServiceManager::SetRecoveryActions(const std::string& name) {
  if (manager_ == nullptr) return NotConnected();
  ServiceHandle service(::OpenServiceW(manager_, ToWide(name).c_str(), SERVICE_CHANGE_CONFIG | SERVICE_START));
  if (!service) return LastWindowsError();
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_NONE, 0}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86400;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) return LastWindowsError();
  return common::Error();
}

common::Error ScmServiceManager::InstallEventSource(const std::string& name) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  const std::wstring path = kEventLogKey + ToWide(name);
  if (LSTATUS result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_SET_VALUE, nullptr, &key, &disposition);
      result != ERROR_SUCCESS) {
    return WindowsError(static_cast<DWORD>(result));
  }
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  LSTATUS result = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                    reinterpret_cast<const BYTE*>(kEventMessageFile), sizeof kEventMessageFile);
  if (result == ERROR_SUCCESS) {
    result = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  ::RegCloseKey(key);
  return result == ERROR_SUCCESS ? common::Error() : WindowsError(static_cast<DWORD>(result));
}

common::Error ScmServiceManager::RemoveEventSource(const std::string& name) {
  const std::wstring path = kEventLogKey + ToWide(name);
  const LSTATUS result = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  return result == ERROR_SUCCESS ? common::Error() : WindowsError(static_cast<DWORD>(result));
}

common::Error ScmServiceManager::Start(const std::string& name) {
  if (manager_ == nullptr) return NotConnected();
  ServiceHandle service(::OpenServiceW(manager_, ToWide(name).c_str(), SERVICE_START));
  if (!service || !::StartServiceW(service.get(), 0, nullptr)) return LastWindowsError();
  return common::Error();
}

common::Error ScmServiceManager::Stop(const std::string& name) {
  if (manager_ == nullptr) return NotConnected();
  ServiceHandle service(::OpenServiceW(manager_, ToWide(name).c_str(), SERVICE_STOP));
  SERVICE_STATUS status{};
  if (!service || !::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return LastWindowsError();
  return common::Error();
}

common::Error ScmServiceManager::Kill(const std::string& name) {
  // By its full path, so that no sc.exe of the working folder or PATH is run.
  wchar_t system_folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return LastWindowsError();
  const std::wstring program = std::wstring(system_folder) + L"\\sc.exe";
  std::wstring command_line = L"sc.exe stop \"" + ToWide(name) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
    return LastWindowsError();
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return exit_code == 0 ? common::Error() : common::MakeError("exit status " + std::to_string(exit_code));
}

common::Result<int> ScmServiceManager::QueryState(const std::string& name) {
  if (manager_ == nullptr) return NotConnected();
  ServiceHandle service(::OpenServiceW(manager_, ToWide(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return LastWindowsError();
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
    return LastWindowsError();
  }
  return static_cast<int>(status.dwCurrentState);
}

}  // namespace zelvane::platform::windows
