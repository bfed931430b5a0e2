#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace zelvane::platform {

// States of a registered service, numbered as the service commands report them.
enum ServiceState : int {
  kServiceStopped = 1,
  kServiceStarting = 2,
  kServiceStopping = 3,
  kServiceRunning = 4,
  kServiceContinuePending = 5,
  kServicePausePending = 6,
  kServicePaused = 7,
};

// "Stopped", "Starting", … for the states above; "Unknown (<n>)" for any other number.
std::string ServiceStateText(int state);

// What the system's service manager registers: an own-process service started at boot, restarted
// after its first two failures within a day (SetRecoveryActions), its events going to the system
// log under `name` (InstallEventSource).
struct ServiceSpec {
  std::string name;
  std::string display_name;
  std::string description;
  // The registered command line as separate words: executable path, "--config", configuration path.
  std::vector<std::string> command_line;
};

// The system's service manager, one call per primitive so that the command logic above it (waits,
// texts, the forced stop) is the same on every OS and testable with a double. Every call blocks
// only for the manager's own answer; none waits for a state change. Called from one thread.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // Checks that the service manager answers; the commands call it before anything else.
  virtual common::Error Connect() = 0;
  // Whether a service of this name is registered.
  virtual common::Result<bool> Exists(const std::string& name) = 0;
  // Registers the service (with its recovery policy and log identity) and enables it at boot.
  virtual common::Error Create(const ServiceSpec& spec) = 0;
  // Unregisters the service; it is not stopped first.
  virtual common::Error Delete(const std::string& name) = 0;
  // The parts of a registration whose failure only warns: the restart policy after failures and
  // the service's source in the system log. Where Create already carries them (a systemd unit, the
  // journal) there is nothing more to do.
  virtual common::Error SetRecoveryActions(const std::string& /*name*/) { return common::Error(); }
  virtual common::Error InstallEventSource(const std::string& /*name*/) { return common::Error(); }
  virtual common::Error RemoveEventSource(const std::string& /*name*/) { return common::Error(); }
  // Asks the manager to start or stop the service and returns without waiting for it.
  virtual common::Error Start(const std::string& name) = 0;
  virtual common::Error Stop(const std::string& name) = 0;
  // A second, harder stop request, used when the service ignored the first one.
  virtual common::Error Kill(const std::string& name) = 0;
  // The current state, one of ServiceState (or another number the manager reported).
  virtual common::Result<int> QueryState(const std::string& name) = 0;
};

}  // namespace zelvane::platform
