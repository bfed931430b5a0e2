#pragma once

#include <windows.h>

#include <string>

#include "common/service_manager.h"

namespace zelvane::platform::windows {

// The local service control manager, one call per primitive. The connection is opened by Connect
// and held until the object goes; each call opens and closes the service's own handle.
class ScmServiceManager final : public ServiceManager {
 public:
  ScmServiceManager() = default;
  ~ScmServiceManager() override;
  ScmServiceManager(const ScmServiceManager&) = delete;
  ScmServiceManager& operator=(const ScmServiceManager&) = delete;

  common::Error Connect() override;
  common::Result<bool> Exists(const std::string& name) override;
  // An own-process service of LocalSystem, started automatically, errors ignored.
  common::Error Create(const ServiceSpec& spec) override;
  common::Error Delete(const std::string& name) override;
  // Restart after 5 s, then after 10 s, then nothing; the count resets after a day.
  common::Error SetRecoveryActions(const std::string& name) override;
  // The Application log's source of that name, its messages from EventCreate.exe.
  common::Error InstallEventSource(const std::string& name) override;
  common::Error RemoveEventSource(const std::string& name) override;
  common::Error Start(const std::string& name) override;
  common::Error Stop(const std::string& name) override;
  // The system's own stop command: sc stop <name>.
  common::Error Kill(const std::string& name) override;
  common::Result<int> QueryState(const std::string& name) override;

 private:
  SC_HANDLE manager_ = nullptr;
};

// The registered command line: "\"<executable>\" --config \"<configuration>\"".
std::wstring ServiceCommandLine(const ServiceSpec& spec);

}  // namespace zelvane::platform::windows
