#include "platform/service_control.h"

namespace zelvane::platform {
namespace {

// Until the systemd integration lands, service commands fail with a clear message rather than
// pretending to succeed, and the process always runs as a plain program.
class UnavailableServiceControl final : public ServiceControl {
 public:
  common::Error HandleServiceCommand(std::string_view, const std::vector<std::string>&) override {
    return common::MakeError("service control is not part of this build");
  }

  std::string ServiceUsage() const override {
    return "Service management commands:\n"
           "  install [config-path]  - Install the service\n"
           "  remove                 - Remove the service\n"
           "  start                  - Start the service\n"
           "  stop                   - Stop the service\n"
           "  status                 - Query service status\n"
           "\n"
           "Examples:\n"
           "  zelvane-service install\n"
           "  zelvane-service install /etc/zelvane/config.yaml\n"
           "  zelvane-service start\n"
           "  zelvane-service stop\n"
           "  zelvane-service remove\n";
  }

  bool IsRunningAsService() override { return false; }

  common::Error RunService(const ServiceMain&) override {
    return common::MakeError("service control is not part of this build");
  }
};

}  // namespace

std::unique_ptr<ServiceControl> NewServiceControl() { return std::make_unique<UnavailableServiceControl>(); }

}  // namespace zelvane::platform
