#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/service_manager.h"

namespace zelvane::platform {

inline constexpr std::string_view kServiceName = "ZelvaneService";
inline constexpr std::string_view kServiceDisplayName = "Zelvane Client WAN Service";
inline constexpr std::string_view kServiceDescription = "Zelvane Client WAN 网络服务";

// The service-command block of the usage text, its examples naming `program` and `example_config`.
std::string ServiceUsageText(std::string_view program, std::string_view example_config);

// The registration of this backend: the executable started with --config and the configuration path.
ServiceSpec BackendServiceSpec(const std::filesystem::path& executable, const std::filesystem::path& config);

// The one-shot service commands (install, remove, start, stop, status) over the system's service
// manager: the waits for state changes, the texts they print and the forced stop of a service
// that ignores its stop request. Time and the backend's HTTP shutdown come in from outside so that
// the waits are counted in tests, not slept.
class ServiceCommands {
 public:
  // POSTs the backend's local shutdown request; the reply's HTTP status or a transport error.
  using ShutdownPoster = std::function<common::Result<int>()>;
  using Sleeper = std::function<void(std::chrono::seconds)>;

  // Progress goes to `out` (standard output in the program). All references must outlive this.
  ServiceCommands(ServiceManager& manager, std::ostream& out, Sleeper sleep, ShutdownPoster post_shutdown);

  // "install" (args: executable path, then optionally the configuration path), "remove",
  // "uninstall", "start", "stop" or "status". Errors carry the texts the command line prints.
  common::Error Handle(std::string_view command, const std::vector<std::string>& args);

  common::Error Install(const std::filesystem::path& executable, const std::filesystem::path& config);
  common::Error Remove();
  common::Error Start();
  common::Error Stop();
  // The state text of the service, "Not Installed" when it is not registered.
  common::Result<std::string> QueryStatus();

  // Polls per wait, one second apart.
  static constexpr int kStatePolls = 30;

 private:
  common::Error connect();
  // The service's state; an error when it is not installed or cannot be queried.
  common::Result<int> installedState();
  // Used once a stop request went unanswered for the whole wait.
  common::Error forceStop();
  void print(const std::string& line);

  ServiceManager& manager_;
  std::ostream& out_;
  Sleeper sleep_;
  ShutdownPoster post_shutdown_;
  const std::string name_{kServiceName};
};

}  // namespace zelvane::platform
