#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace zelvane::platform {

// Registration and control of the backend as a system service. The entry point recognises the
// command words and hands them here; one implementation per OS is chosen by the build.
class ServiceControl {
 public:
  using ServiceMain = std::function<common::Error(std::stop_token)>;

  virtual ~ServiceControl() = default;

  // Carries out "install", "uninstall", "remove", "start", "stop" or "status". For "install" the
  // arguments are the executable path and the configuration path. Called once, on the main thread.
  virtual common::Error HandleServiceCommand(std::string_view command, const std::vector<std::string>& args) = 0;
  // The service-command block printed at the end of the usage text, lines ending in a line feed.
  virtual std::string ServiceUsage() const = 0;
  // Whether the system's service manager started this process as a service.
  virtual bool IsRunningAsService() = 0;
  // Runs `main` under the service manager; the stop token is cancelled when the service is told
  // to stop. Returns when `main` has returned.
  virtual common::Error RunService(const ServiceMain& main) = 0;
};

std::unique_ptr<ServiceControl> NewServiceControl();

}  // namespace zelvane::platform
