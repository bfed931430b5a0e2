#pragma once

#include <chrono>

#include "platform/service_control.h"
#include "windows/service_execution.h"

namespace zelvane::platform::windows {

// The backend as a Windows service: the management commands over the service control manager,
// and the main function run under it (or, when the event log cannot be opened, driven from the
// console as if by it).
class WindowsServiceControl final : public ServiceControl {
 public:
  struct Options {
    common::LoggerPtr log;  // the runner's own entries; the default logger when empty
    ServiceExecution::Timing timing;
  };

  WindowsServiceControl();
  explicit WindowsServiceControl(Options options);

  common::Error HandleServiceCommand(std::string_view command, const std::vector<std::string>& args) override;
  std::string ServiceUsage() const override;
  // Whether the service control manager (services.exe) started this process.
  bool IsRunningAsService() override;
  common::Error RunService(const ServiceMain& main) override;

 private:
  // The service framework's interactive mode: console interrupt, break, close and shutdown events
  // stand for the manager's stop request.
  common::Error RunInConsole(const ServiceMain& main);

  Options options_;
};

}  // namespace zelvane::platform::windows
