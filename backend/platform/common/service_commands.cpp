#include "common/service_commands.h"

#include <utility>

#include <fmt/format.h>

namespace zelvane::platform {
namespace {

using namespace std::chrono_literals;

}  // namespace

std::string ServiceUsageText(std::string_view program, std::string_view example_config) {
  return fmt::format(
      "Service management commands:\n"
      "  install [config-path]  - Install the service\n"
      "  remove                 - Remove the service\n"
      "  start                  - Start the service\n"
      "  stop                   - Stop the service\n"
      "  status                 - Query service status\n"
      "\n"
      "Examples:\n"
      "  {0} install\n"
      "  {0} install {1}\n"
      "  {0} start\n"
      "  {0} stop\n"
      "  {0} remove\n",
      program, example_config);
}

std::string ServiceStateText(int state) {
  switch (state) {
    case kServiceStopped: return "Stopped";
    case kServiceStarting: return "Starting";
    case kServiceStopping: return "Stopping";
    case kServiceRunning: return "Running";
    case kServiceContinuePending: return "Continue Pending";
    case kServicePausePending: return "Pause Pending";
    case kServicePaused: return "Paused";
    default: return fmt::format("Unknown ({})", state);
  }
}

ServiceSpec BackendServiceSpec(const std::filesystem::path& executable, const std::filesystem::path& config) {
  return ServiceSpec{
      .name = std::string(kServiceName),
      .display_name = std::string(kServiceDisplayName),
      .description = std::string(kServiceDescription),
      .command_line = {executable.string(), "--config", config.string()},
  };
}

ServiceCommands::ServiceCommands(ServiceManager& manager, std::ostream& out, Sleeper sleep,
                                 ShutdownPoster post_shutdown)
    : manager_(manager), out_(out), sleep_(std::move(sleep)), post_shutdown_(std::move(post_shutdown)) {}

common::Error ServiceCommands::Handle(std::string_view command, const std::vector<std::string>& args) {
  if (command == "install") {
    if (args.empty()) return common::MakeError("install command requires executable path");
    const std::filesystem::path executable = args[0];
    const std::filesystem::path config =
        args.size() > 1 ? std::filesystem::path(args[1]) : executable.parent_path() / "config.yaml";
    return Install(executable, config);
  }
  if (command == "remove" || command == "uninstall") return Remove();
  if (command == "start") return Start();
  if (command == "stop") return Stop();
  if (command == "status") {
    auto status = QueryStatus();
    if (!status) return status.GetError();
    print(fmt::format("Service {} status: {}", name_, *status));
    return common::Error();
  }
  return common::MakeError(fmt::format("unknown service command: {}", command));
}

common::Error ServiceCommands::Install(const std::filesystem::path& executable, const std::filesystem::path& config) {
  if (common::Error error = connect()) return error;
  auto exists = manager_.Exists(name_);
  if (!exists) return common::WrapError("failed to query service", exists.GetError());
  if (*exists) return common::MakeError(fmt::format("service {} already exists", name_));
  if (common::Error error = manager_.Create(BackendServiceSpec(executable, config))) {
    return common::WrapError("failed to create service", error);
  }
  if (common::Error error = manager_.SetRecoveryActions(name_)) {
    print("Warning: failed to set recovery actions: " + error.Text());
  }
  if (common::Error error = manager_.InstallEventSource(name_)) print("Warning: failed to install event log: " + error.Text());
  print(fmt::format("Service {} installed successfully", name_));
  return common::Error();
}

common::Error ServiceCommands::Remove() {
  if (common::Error error = connect()) return error;
  auto exists = manager_.Exists(name_);
  if (!exists) return common::WrapError("failed to query service", exists.GetError());
  if (!*exists) return common::MakeError(fmt::format("service {} is not installed", name_));

  auto state = manager_.QueryState(name_);
  if (state && *state == kServiceRunning) {
    if (common::Error error = manager_.Stop(name_)) return common::WrapError("failed to stop service", error);
    // Deleted afterwards whether or not it stopped in time.
    for (int poll = 0; poll < kStatePolls; ++poll) {
      auto current = manager_.QueryState(name_);
      if (!current || *current == kServiceStopped) break;
      sleep_(1s);
    }
  }
  if (common::Error error = manager_.Delete(name_)) return common::WrapError("failed to delete service", error);
  if (common::Error error = manager_.RemoveEventSource(name_)) print("Warning: failed to remove event log: " + error.Text());
  print(fmt::format("Service {} removed successfully", name_));
  return common::Error();
}

common::Error ServiceCommands::Start() {
  auto state = installedState();
  if (!state) return state.GetError();
  if (*state == kServiceRunning) {
    print(fmt::format("Service {} is already running", name_));
    return common::Error();
  }
  if (common::Error error = manager_.Start(name_)) return common::WrapError("failed to start service", error);

  for (int poll = 0; poll < kStatePolls; ++poll) {
    auto current = manager_.QueryState(name_);
    if (!current) return common::WrapError("failed to query service status", current.GetError());
    if (*current == kServiceRunning) {
      print(fmt::format("Service {} started successfully", name_));
      return common::Error();
    }
    if (*current == kServiceStopped) return common::MakeError("service failed to start");
    sleep_(1s);
  }
  return common::MakeError("service start timeout");
}

common::Error ServiceCommands::Stop() {
  auto state = installedState();
  if (!state) return state.GetError();
  if (*state == kServiceStopped) {
    print(fmt::format("Service {} is already stopped", name_));
    return common::Error();
  }
  if (common::Error error = manager_.Stop(name_)) return common::WrapError("failed to stop service", error);

  for (int poll = 0; poll < kStatePolls; ++poll) {
    auto current = manager_.QueryState(name_);
    if (!current) return common::WrapError("failed to query service status", current.GetError());
    if (*current == kServiceStopped) {
      print(fmt::format("Service {} stopped successfully", name_));
      return common::Error();
    }
    sleep_(1s);
  }
  print("Service stop timeout, attempting force stop...");
  return forceStop();
}

common::Result<std::string> ServiceCommands::QueryStatus() {
  if (common::Error error = connect()) return error;
  auto exists = manager_.Exists(name_);
  if (!exists) return common::WrapError("failed to query service status", exists.GetError());
  if (!*exists) return std::string("Not Installed");
  auto state = manager_.QueryState(name_);
  if (!state) return common::WrapError("failed to query service status", state.GetError());
  return ServiceStateText(*state);
}

common::Result<int> ServiceCommands::installedState() {
  if (common::Error error = connect()) return error;
  auto exists = manager_.Exists(name_);
  if (!exists) return common::WrapError("failed to query service status", exists.GetError());
  if (!*exists) return common::MakeError(fmt::format("service {} is not installed", name_));
  auto state = manager_.QueryState(name_);
  if (!state) return common::WrapError("failed to query service status", state.GetError());
  return *state;
}

common::Error ServiceCommands::connect() {
  return common::WrapError("failed to connect to service manager", manager_.Connect());
}

common::Error ServiceCommands::forceStop() {
  // The backend shuts itself down cleanly (routes and DNS restored) when asked over its own API.
  auto status = post_shutdown_();
  if (status && *status >= 200 && *status <= 299) {
    print("Service stopped via HTTP API");
    return common::Error();
  }
  const common::Error http_error = status ? common::MakeError(fmt::format("HTTP shutdown returned status: {}", *status))
                                          : common::WrapError("HTTP shutdown request failed", status.GetError());
  print("Warning: " + http_error.Text());

  if (common::Error error = manager_.Kill(name_)) {
    print("Warning: retry service stop failed: " + common::WrapError("failed to retry service stop", error).Text());
  } else {
    sleep_(2s);
  }

  sleep_(3s);
  if (common::Error error = connect()) return error;
  auto exists = manager_.Exists(name_);
  if (exists && !*exists) {
    print(fmt::format("Service {} stopped (not found)", name_));
    return common::Error();
  }
  auto state = exists ? manager_.QueryState(name_) : common::Result<int>(exists.GetError());
  if (!state) {
    print(fmt::format("Service {} stopped (query failed)", name_));
    return common::Error();
  }
  if (*state == kServiceStopped) {
    print(fmt::format("Service {} stopped successfully after force stop", name_));
    return common::Error();
  }
  return common::MakeError("service still running after force stop attempt");
}

void ServiceCommands::print(const std::string& line) { out_ << line << '\n' << std::flush; }

}  // namespace zelvane::platform
