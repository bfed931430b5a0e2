/*
 * Starts the backend through StartElevated and returns a process object for each outcome, so the
 * caller learns of a refusal or failure by signal and not by a null pointer. A started process is
 * watched through its handle, while one that did not start only queues the signals that report
 * why. Both depend on a running Qt event loop.
 */
#include "services/platform/windows/qt/elevated_backend_launcher.h"

#include <QMetaObject>
#include <QWinEventNotifier>

#include "services/platform/windows/elevated_start.h"
#include "services/platform/windows/qt/windows_text.h"

namespace zelvane::client {
namespace {

class ElevatedBackendProcess final : public BackendProcess {
 public:
  explicit ElevatedBackendProcess(windows::ProcessHandle process)
      : process_(std::move(process)), ended_(process_.Get()) {
    connect(&ended_, &QWinEventNotifier::activated, this, [this] {
      // A process handle stays signalled after the end, so an enabled notifier would fire again
      // and emit exited repeatedly.
      ended_.setEnabled(false);
      const std::optional<DWORD> code = process_.ExitCode();
      // Codes above the int range turn negative, as 0xC0000005 gives -1073741819; -1 also stands
      // for a code that could not be read.
      Q_EMIT exited(code ? static_cast<int>(*code) : -1);
    });
  }

  std::optional<QString> terminate() override {
    const common::Error error = process_.Terminate(1);
    if (error) return windows::fromUnit(error.Text());
    return std::nullopt;
  }

 private:
  // Declared before the notifier, so the handle is open when the notifier takes it and closes only
  // after the notifier is gone.
  windows::ProcessHandle process_;
  QWinEventNotifier ended_;
};

// A start that did not happen: its outcome from the event loop, as a running process's would come.
class NotStartedBackendProcess final : public BackendProcess {
 public:
  NotStartedBackendProcess(bool declined, QString text) {
    // Queued because nobody can have connected to the signals while the constructor runs.
    QMetaObject::invokeMethod(
        this,
        [this, declined, text] {
          if (!declined) return Q_EMIT failedToStart(text);
          Q_EMIT errorOutputReceived(text);
          Q_EMIT exited(static_cast<int>(windows::kDeclinedExitCode));
        },
        Qt::QueuedConnection);
  }
  std::optional<QString> terminate() override { return QStringLiteral("the backend process is not running"); }
};

}  // namespace

std::unique_ptr<BackendProcess> ElevatedBackendLauncher::launch(const QString& executable,
                                                                const QString& workingDirectory) {
  windows::ElevatedStart start = windows::StartElevated(windows::pathToUnit(executable), windows::pathToUnit(workingDirectory));
  switch (start.outcome) {
    case windows::ElevatedStart::Outcome::Started:
      return std::make_unique<ElevatedBackendProcess>(std::move(*start.process));
    case windows::ElevatedStart::Outcome::Declined:
      return std::make_unique<NotStartedBackendProcess>(true, windows::fromUnit(start.error));
    case windows::ElevatedStart::Outcome::Failed:
      break;
  }
  return std::make_unique<NotStartedBackendProcess>(false, windows::fromUnit(start.error));
}

}  // namespace zelvane::client
