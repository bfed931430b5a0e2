#pragma once

// Starts the backend on Windows with administrator rights: ShellExecuteEx with the verb "runas"
// (one elevation prompt), no command line, the backend's folder as working folder. An elevated
// process gives an unelevated caller no output; its end is followed on its process handle. A
// declined prompt arrives as an exit with code 1223 (ERROR_CANCELLED) after the system's text.

#include "services/platform/backend_launcher.h"

namespace zelvane::client {

class ElevatedBackendLauncher final : public BackendLauncher {
 public:
  QString executableName() const override { return QStringLiteral("zelvane-service.exe"); }
  std::unique_ptr<BackendProcess> launch(const QString& executable, const QString& workingDirectory) override;
};

}  // namespace zelvane::client
