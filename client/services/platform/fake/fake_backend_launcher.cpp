/*
 * Each launch leaves a record with a weak pointer to the process it returns; termination requests
 * are counted on the launcher itself, which must therefore outlive its processes.
 */
#include "services/platform/fake/fake_backend_launcher.h"

namespace zelvane::client::fake {

std::optional<QString> FakeBackendProcess::terminate() {
  ++launcher_.terminations;
  return launcher_.terminateFailure;
}

std::unique_ptr<BackendProcess> FakeBackendLauncher::launch(const QString& executable,
                                                            const QString& workingDirectory) {
  auto process = std::make_unique<FakeBackendProcess>(*this);
  launches.append({executable, workingDirectory, process.get()});
  return process;
}

}  // namespace zelvane::client::fake
