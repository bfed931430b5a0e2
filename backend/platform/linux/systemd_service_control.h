#pragma once

#include <chrono>
#include <functional>

#include "common/logger.h"
#include "platform/service_control.h"

namespace zelvane::platform {

// Whether systemd started this process as a notify service: it then sets both the invocation id
// and the notification socket. `getenv` reads the environment.
bool RunningUnderSystemd(const std::function<const char*(const char*)>& getenv);

// Service control through systemd: the commands drive systemctl, and a run as a service reports
// readiness and stopping through sd_notify and turns systemd's stop signal (SIGTERM) into the
// cancellation of the main function's stop token.
class SystemdServiceControl final : public ServiceControl {
 public:
  struct Options {
    common::LoggerPtr log;  // the runner's own entries; the default logger when empty
    std::chrono::milliseconds ready_delay{2000};  // a main function that fails at once is not reported ready
    std::chrono::milliseconds stop_wait{30000};   // how long a stop waits for the main function
  };

  SystemdServiceControl();
  explicit SystemdServiceControl(Options options);

  common::Error HandleServiceCommand(std::string_view command, const std::vector<std::string>& args) override;
  std::string ServiceUsage() const override;
  bool IsRunningAsService() override;
  // Blocks SIGTERM in the calling thread (and so in the main function's threads, started after it)
  // and reads it through a signalfd, so the stop is seen here and not by the main function's own
  // signal handling. Call before the process starts other threads. Returns the main function's
  // error, or no error when it did not end within the stop wait.
  common::Error RunService(const ServiceMain& main) override;

 private:
  Options options_;
};

}  // namespace zelvane::platform
