// A stand-in for zelvane-service in the service tests under Wine: the same service control, with a
// main function that records its life in service_probe.state beside the program. Besides the
// service commands it takes "pause" and "continue", sent to the registered service, and "hold",
// which waits for ever: Wine ends its services when no other program of the prefix runs.

#include <windows.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "common/service_commands.h"
#include "windows/service_control_windows.h"
#include "windows/windows_error.h"

namespace {

using namespace zelvane;

std::filesystem::path ProgramPath() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

void Record(const std::string& state) { std::ofstream(ProgramPath().parent_path() / "service_probe.state") << state; }

int SendControl(DWORD control) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager != nullptr ? ::OpenServiceW(manager, L"ZelvaneService", SERVICE_PAUSE_CONTINUE) : nullptr;
  SERVICE_STATUS status{};
  const bool sent = service != nullptr && ::ControlService(service, control, &status);
  if (!sent) std::cout << "control failed: " << platform::windows::SystemMessage(::GetLastError()) << "\n";
  if (service != nullptr) ::CloseServiceHandle(service);
  if (manager != nullptr) ::CloseServiceHandle(manager);
  return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  common::LoggerConfig log_config;
  log_config.level = "debug";
  log_config.outputs = {common::LogOutput{.type = "file", .path = (ProgramPath().parent_path() / "service_probe.log").string()}};
  platform::windows::WindowsServiceControl control(
      {.log = *common::Logger::New(log_config), .timing = {.start_delay = std::chrono::milliseconds(200)}});
  if (control.IsRunningAsService()) {
    const common::Error error = control.RunService([](std::stop_token stop) {
      Record("running");
      std::mutex mutex;
      std::condition_variable_any stopped;
      std::unique_lock lock(mutex);
      stopped.wait(lock, stop, [] { return false; });
      Record("stopped");
      return common::Error();
    });
    return error ? 1 : 0;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold") ::Sleep(INFINITE);
  if (command == "pause") return SendControl(SERVICE_CONTROL_PAUSE);
  if (command == "continue") return SendControl(SERVICE_CONTROL_CONTINUE);
  std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
  if (command == "install") {
    args = {ProgramPath().string(), (ProgramPath().parent_path() / "config.yaml").string()};
  }
  if (const common::Error error = control.HandleServiceCommand(command, args)) {
    std::cout << "Service command failed: " << error.Text() << "\n";
    return 1;
  }
  return 0;
}
