#pragma once

// Starts the privileged backend with administrator rights, so the user sees one elevation prompt
// per start. Linux: pkexec with the absolute path as its argument (a polkit action pins the
// installed path), or directly when the UI already runs as root. Called on the UI thread.

#include <memory>

#include <QString>

#include "services/platform/backend_process.h"

namespace zelvane::client {

class BackendLauncher {
 public:
  virtual ~BackendLauncher() = default;

  // The backend's file name on this OS ("zelvane-service").
  virtual QString executableName() const = 0;
  // Starts `executable` (an absolute path) in `workingDirectory`, with no shell. Never null:
  // a failure to start arrives as the process's failedToStart, a declined prompt as its exit.
  virtual std::unique_ptr<BackendProcess> launch(const QString& executable, const QString& workingDirectory) = 0;
};

}  // namespace zelvane::client
