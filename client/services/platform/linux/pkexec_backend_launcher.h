#pragma once

// Linux: the backend is started through pkexec, with its absolute path as the only argument and
// no shell; pkexec asks for the administrator's password (a polkit action pinned to the installed
// path may keep the answer for a while) and then becomes the backend itself, so the process
// followed here is the backend and its exit is the backend's. A UI that already runs as root
// starts the backend directly. pkexec is looked up on PATH at each launch.

#include <functional>

#include "services/platform/backend_launcher.h"

namespace zelvane::client {

class PkexecBackendLauncher final : public BackendLauncher {
 public:
  // `runningAsRoot` decides, at each launch, whether the UI already has the rights; by default
  // whether the effective user is root.
  explicit PkexecBackendLauncher(std::function<bool()> runningAsRoot = {});

  QString executableName() const override { return QStringLiteral("zelvane-service"); }
  std::unique_ptr<BackendProcess> launch(const QString& executable, const QString& workingDirectory) override;

  static bool effectiveUserIsRoot();

 private:
  std::function<bool()> runningAsRoot_;
};

}  // namespace zelvane::client
