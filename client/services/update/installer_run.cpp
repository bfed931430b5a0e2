#include "services/update/installer_run.h"

#include <memory>

#include <QProcess>

namespace zelvane::client {
namespace {

struct Watch {
  QPointer<QObject> context;
  InstallerRun::Done done;
  Clock* clock = nullptr;
  Clock::TimerId timer = 0;
  bool firstWaitOver = false;
  bool ended = false;  // the process ended, or failed to start
  QString endError;    // how it ended; empty: exit code 0
  bool answered = false;

  // `error` empty: success.
  void answer(const QString& error) {
    if (answered) return;
    answered = true;
    clock->stopTimer(timer);
    if (!context) return;
    if (error.isEmpty()) {
      done(std::nullopt);
    } else {
      done(error);
    }
  }
};

QString endOf(QProcess& process, int exitCode, QProcess::ExitStatus status) {
  if (status == QProcess::CrashExit) return QStringLiteral("Installation crashed: ") + process.errorString();
  if (exitCode != 0) return QStringLiteral("Installation failed with exit code: %1").arg(exitCode);
  return {};
}

}  // namespace

void InstallerRun::start(const QString& path, Clock& clock, QObject* context, Done done) {
  auto watch = std::make_shared<Watch>();
  watch->context = context;
  watch->done = std::move(done);
  watch->clock = &clock;

  auto* process = new QProcess();
  process->setProgram(path);
  process->setArguments({QStringLiteral("/S")});
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process, [watch, process](int exitCode, QProcess::ExitStatus status) {
    watch->ended = true;
    watch->endError = endOf(*process, exitCode, status);
    // An end within the first 2 s is reported when they are over; after them, at once.
    if (watch->firstWaitOver) watch->answer(watch->endError);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [watch, process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    watch->ended = true;
    watch->endError = process->errorString();
    watch->answer(watch->endError);
    process->deleteLater();
  });

  watch->timer = clock.startTimer(kFirstWait, [watch] {
    watch->firstWaitOver = true;
    if (watch->ended) return watch->answer(watch->endError);
    // Still running after the further wait: the installer works on, which counts as started.
    watch->timer = watch->clock->startTimer(kFurtherWait, [watch] { watch->answer({}); });
  });
  process->start();
}

}  // namespace zelvane::client
