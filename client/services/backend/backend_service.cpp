#include "services/backend/backend_service.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("Backend");

template <typename Callback>
void later(QObject* context, Callback callback) {
  if (context) QMetaObject::invokeMethod(context, std::move(callback), Qt::QueuedConnection);
}

}  // namespace

BackendService::BackendService(Log& log, Clock& clock, BackendLauncher& launcher, const ListenerOwnerCheck& owners,
                               LocalApiRequests& requests, QString programDirectory, QObject* parent)
    : QObject(parent),
      log_(log),
      clock_(clock),
      launcher_(launcher),
      requests_(requests),
      guard_(log, owners, requests.port()),
      programDirectory_(std::move(programDirectory)) {}

// The wait refers to this service's guard and to the clock and requests it was given: it goes
// now, while they exist. No callback of the wait can be running here (its result is queued).
BackendService::~BackendService() { wait_.reset(); }

void BackendService::start(QObject* context, StartDone done) {
  if (running_) {
    later(context, [done = std::move(done)] { done({true, std::nullopt}); });
    return;
  }
  waiters_.push_back({context, std::move(done)});
  if (starting_) return;
  starting_ = true;
  pendingOpen_ = true;
  const QString executable = locateExecutable();
  if (executable.isEmpty()) {
    log_.error(kModule, QStringLiteral("Backend executable not found"));
    starting_ = false;
    complete({false, std::nullopt});
    return;
  }
  launch(executable);
}

QString BackendService::locateExecutable() const {
  for (const QString& directory : {programDirectory_, QDir::currentPath()}) {
    const QFileInfo file(QDir(directory), launcher_.executableName());
    if (!directory.isEmpty() && file.isFile()) return file.absoluteFilePath();
  }
  log_.error(kModule, QStringLiteral("Backend service executable not found"));
  return {};
}

void BackendService::launch(const QString& executable) {
  const QString directory = QFileInfo(executable).absolutePath();
  log_.info(kModule, QStringLiteral("Starting backend service: ") + executable);
  // A wait left running by an earlier start (its process exited first) must not decide this one.
  endWait();
  forgetProcess();
  process_ = launcher_.launch(executable, directory);
  BackendProcess* process = process_.get();
  connect(process, &BackendProcess::outputReceived, this, [this](const QString& text) {
    if (const QString line = text.trimmed(); !line.isEmpty()) log_.info(kModule, line);
  });
  connect(process, &BackendProcess::errorOutputReceived, this, [this](const QString& text) {
    if (const QString line = text.trimmed(); !line.isEmpty()) log_.error(kModule, line);
  });
  connect(process, &BackendProcess::exited, this, &BackendService::onExited);
  connect(process, &BackendProcess::failedToStart, this, [this](const QString& cause) {
    log_.error(kModule, QStringLiteral("Error launching with admin privileges"), cause);
    endWait();
    starting_ = false;
    forgetProcess();
    complete({false, std::nullopt});
  });
  wait_ = std::make_unique<ReadinessWait>(log_, clock_, requests_, guard_);
  wait_->run([this](const BackendStartResult& result) { onReadinessEnded(result); });
}

void BackendService::onExited(int exitCode) {
  log_.info(kModule, QStringLiteral("Backend process exited with code: %1").arg(exitCode));
  running_ = false;
  forgetProcess();
  if (pendingOpen_) {
    starting_ = false;
    complete({false, std::nullopt});
  }
}

void BackendService::onReadinessEnded(const BackendStartResult& result) {
  // The wait is inside its own callback: it goes once this returns.
  wait_.release()->deleteLater();
  starting_ = false;
  running_ = result.ready;
  complete(result);
}

void BackendService::complete(const BackendStartResult& result) {
  if (!pendingOpen_) return;
  pendingOpen_ = false;
  std::vector<Waiter> waiters = std::move(waiters_);
  waiters_.clear();
  for (Waiter& waiter : waiters) {
    later(waiter.context.data(), [done = std::move(waiter.done), result] { done(result); });
  }
}

void BackendService::endWait() {
  if (!wait_) return;
  wait_->cancel();
  wait_.release()->deleteLater();
}

// The handle goes later: this may run inside one of its signals. Letting it go leaves the
// process running.
void BackendService::forgetProcess() {
  if (!process_) return;
  process_->disconnect(this);
  process_.release()->deleteLater();
}

void BackendService::stop(QObject* context, StopDone done) {
  const auto finished = [context = QPointer<QObject>(context), done = std::move(done)] {
    if (done) later(context.data(), done);
  };
  if (!running_) return finished();
  requests_.post(QStringLiteral("/shutdown"), kShutdownLimit, this, [this, finished](const LocalApiAnswer& answer) {
    // No answer in time, or no connection at all, means the backend is going or gone.
    const bool stopped = !answer.answered || (answer.status >= 200 && answer.status <= 299);
    if (stopped) {
      log_.info(kModule, QStringLiteral("Backend service stopped via HTTP shutdown"));
    } else if (process_) {
      log_.warning(kModule, QStringLiteral("HTTP shutdown failed, killing process..."));
      if (const std::optional<QString> failure = process_->terminate()) {
        log_.error(kModule, QStringLiteral("Failed to kill process"), *failure);
      } else {
        log_.info(kModule, QStringLiteral("Backend service stopped by process termination"));
      }
    } else {
      log_.warning(kModule, QStringLiteral("HTTP shutdown failed with status code: %1").arg(answer.status));
    }
    forgetProcess();
    running_ = false;
    finished();
  });
}

}  // namespace zelvane::client
