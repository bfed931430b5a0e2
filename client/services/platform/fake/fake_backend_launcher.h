#pragma once

// A BackendLauncher that starts nothing: it records each launch and hands out a process that the
// test ends, feeds or fails at will (emitting its signals), and counts the terminations asked of
// any of its processes, also after their owner has let them go.

#include <QList>
#include <QPointer>

#include "services/platform/backend_launcher.h"

namespace zelvane::client::fake {

class FakeBackendLauncher;

class FakeBackendProcess final : public BackendProcess {
 public:
  explicit FakeBackendProcess(FakeBackendLauncher& launcher) : launcher_(launcher) {}
  std::optional<QString> terminate() override;

 private:
  FakeBackendLauncher& launcher_;
};

class FakeBackendLauncher final : public BackendLauncher {
 public:
  struct Launch {
    QString executable;
    QString workingDirectory;
    QPointer<FakeBackendProcess> process;  // null once its owner let it go
  };

  QString executableName() const override { return QStringLiteral("zelvane-service"); }
  std::unique_ptr<BackendProcess> launch(const QString& executable, const QString& workingDirectory) override;

  QList<Launch> launches;
  int terminations = 0;
  // What terminate() answers: none (it worked) or the cause.
  std::optional<QString> terminateFailure;
};

}  // namespace zelvane::client::fake
