#include "services/platform/linux/pkexec_backend_launcher.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>

namespace zelvane::client {
namespace {

class ChildBackendProcess final : public BackendProcess {
 public:
  ChildBackendProcess(const QString& program, const QStringList& arguments, const QString& workingDirectory)
      : process_(new QProcess) {
    process_->setWorkingDirectory(workingDirectory);
    process_->setStandardInputFile(QProcess::nullDevice());
    // The backend outlives the UI; once the UI is gone its output pipes have no reader, and a
    // write must then fail rather than end the backend (and the session it holds) by SIGPIPE.
    process_->setChildProcessModifier([] { ::signal(SIGPIPE, SIG_IGN); });
    QObject::connect(process_, &QProcess::readyReadStandardOutput, this, [this] {
      Q_EMIT outputReceived(QString::fromLocal8Bit(process_->readAllStandardOutput()));
    });
    QObject::connect(process_, &QProcess::readyReadStandardError, this, [this] {
      Q_EMIT errorOutputReceived(QString::fromLocal8Bit(process_->readAllStandardError()));
    });
    QObject::connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) Q_EMIT failedToStart(process_->errorString());
    });
    QObject::connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
      Q_EMIT exited(status == QProcess::NormalExit ? code : -1);
    });
    process_->start(program, arguments);
  }

  // QProcess's destructor would kill the backend and block until it ended: a process still
  // running is let go instead, and its QProcess freed once it ends (or with the UI's process).
  ~ChildBackendProcess() override {
    QObject::disconnect(process_, nullptr, this, nullptr);
    if (process_->state() == QProcess::NotRunning) {
      delete process_;
      return;
    }
    process_->closeReadChannel(QProcess::StandardOutput);
    process_->closeReadChannel(QProcess::StandardError);
    QObject::connect(process_, &QProcess::finished, process_, &QObject::deleteLater);
  }

  std::optional<QString> terminate() override {
    const qint64 pid = process_->processId();
    if (pid <= 0) return QStringLiteral("the backend process is not running");
    if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
  }

 private:
  QProcess* process_;
};

// Stands for a launch that could not begin: reports its cause from the event loop.
class UnstartedBackendProcess final : public BackendProcess {
 public:
  explicit UnstartedBackendProcess(QString cause) {
    QMetaObject::invokeMethod(this, [this, cause] { Q_EMIT failedToStart(cause); }, Qt::QueuedConnection);
  }
  std::optional<QString> terminate() override { return QStringLiteral("the backend process is not running"); }
};

}  // namespace

PkexecBackendLauncher::PkexecBackendLauncher(std::function<bool()> runningAsRoot)
    : runningAsRoot_(runningAsRoot ? std::move(runningAsRoot) : &PkexecBackendLauncher::effectiveUserIsRoot) {}

bool PkexecBackendLauncher::effectiveUserIsRoot() { return ::geteuid() == 0; }

std::unique_ptr<BackendProcess> PkexecBackendLauncher::launch(const QString& executable,
                                                              const QString& workingDirectory) {
  if (runningAsRoot_()) return std::make_unique<ChildBackendProcess>(executable, QStringList{}, workingDirectory);
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) return std::make_unique<UnstartedBackendProcess>(QStringLiteral("pkexec not found on PATH"));
  return std::make_unique<ChildBackendProcess>(pkexec, QStringList{executable}, workingDirectory);
}

}  // namespace zelvane::client
