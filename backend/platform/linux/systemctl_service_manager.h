#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/service_manager.h"

namespace zelvane::platform {

// The unit file of a service: started at boot as a notify service, restarted on failure, logging
// to the journal under its name. `systemd_version` chooses the restart settings it supports.
// Fails when the command line cannot be written into a unit (a relative executable path, control
// characters).
common::Result<std::string> SystemdUnitText(const ServiceSpec& spec, int systemd_version);

// One word of an ExecStart= line: double-quoted, with backslash and quote escaped and systemd's
// specifier (%) and variable ($) characters doubled, so the program receives the word unchanged.
common::Result<std::string> QuoteExecWord(std::string_view word);

// The system's service manager when it is systemd: the unit file is written to the unit directory
// and every action runs systemctl with an argument vector (never through a shell).
class SystemctlServiceManager final : public ServiceManager {
 public:
  struct Paths {
    std::filesystem::path systemctl;       // empty: /usr/bin/systemctl, else /bin/systemctl
    std::filesystem::path unit_directory;  // empty: /etc/systemd/system
  };

  SystemctlServiceManager();
  explicit SystemctlServiceManager(Paths paths);

  // Asks systemd for its version, which also proves it answers (it does not in a container whose
  // init is not systemd).
  common::Error Connect() override;
  common::Result<bool> Exists(const std::string& name) override;
  // Writes the unit, reloads systemd and enables the unit; undone when a step fails.
  common::Error Create(const ServiceSpec& spec) override;
  common::Error Delete(const std::string& name) override;
  // Start and stop are queued (--no-block): the caller polls the state.
  common::Error Start(const std::string& name) override;
  common::Error Stop(const std::string& name) override;
  // Sends the stop signal to every process of the unit.
  common::Error Kill(const std::string& name) override;
  // active/reloading: Running; activating: Starting; deactivating: Stopping; inactive/failed:
  // Stopped; any other: 0 (shown as unknown). Fails for a unit that is not loaded.
  common::Result<int> QueryState(const std::string& name) override;

 private:
  struct Output {
    int exit_code = 0;
    std::string out;
    std::string err;
  };
  common::Result<Output> run(const std::vector<std::string>& args) const;
  // Runs systemctl and turns a non-zero exit into an error naming the action.
  common::Result<std::string> systemctl(const std::vector<std::string>& args) const;
  common::Result<std::string> show(const std::string& name, std::string_view properties) const;
  std::filesystem::path unitFile(const std::string& name) const;

  Paths paths_;
  int systemd_version_ = 0;
};

}  // namespace zelvane::platform
