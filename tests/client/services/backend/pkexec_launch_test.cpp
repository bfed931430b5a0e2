// The backend started for real through PkexecBackendLauncher: a stand-in pkexec first on PATH
// records its arguments and runs the program it is given (or exits as a declined or refused
// prompt does), and a stand-in zelvane-service records its PID and stays up until it is ended.
// The UI's "am I root" decision is injected, so both paths run whoever runs the tests.

#include <signal.h>

#include <QJsonObject>
#include <QTest>

#include "backend_test_support.h"
#include "services/platform/fake/fixed_listener_owner_check.h"
#include "services/platform/linux/pkexec_backend_launcher.h"

namespace zelvane::client {
namespace {

using testing::FakeBackend;

QStringList linesOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

struct Bed {
  explicit Bed(bool root, const QByteArray& pkexecEnding = "exec \"$@\"\n") : launcher([root] { return root; }) {
    const QByteArray folder = dir.path().toUtf8();
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")) && QDir(dir.path()).mkpath(QStringLiteral("app")));
    QVERIFY(testing::writeScript(dir.filePath(QStringLiteral("bin/pkexec")),
                                 "printf '%s\\n' \"$*\" >> '" + folder + "/pkexec.args'\n" + pkexecEnding));
    QVERIFY(testing::writeScript(dir.filePath(QStringLiteral("app/zelvane-service")),
                                 "echo $$ >> '" + folder + "/service.pids'\necho 'backend up'\necho 'backend note' >&2\n"
                                 "exec sleep 600\n"));
    previousPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + previousPath);
    QVERIFY(backend.start());
    requests.emplace(clock, backend.httpPort());
    service.emplace(log, clock, launcher, owners, *requests, dir.filePath(QStringLiteral("app")));
  }
  ~Bed() {
    qputenv("PATH", previousPath);
    // Whatever a case left running ends here, by the PIDs the stand-in recorded.
    for (const QString& pid : pids()) ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
  }

  QStringList pkexecCalls() const { return linesOf(dir.filePath(QStringLiteral("pkexec.args"))); }
  QStringList pids() const { return linesOf(dir.filePath(QStringLiteral("service.pids"))); }

  QTemporaryDir dir;
  QByteArray previousPath;
  testing::RecordingLog log;
  testing::ManualClock clock;
  FakeBackend backend;
  std::optional<LocalApiRequests> requests;
  PkexecBackendLauncher launcher;
  fake::FixedListenerOwnerCheck owners;
  std::optional<BackendService> service;
};

}  // namespace

class PkexecLaunchTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Two callers, one launch; ready once /api/health answers; stop falls back to ending the
  // process when the shutdown request is refused.
  void startsOnceForTwoCallers_data() {
    QTest::addColumn<bool>("root");
    QTest::newRow("through pkexec") << false;
    QTest::newRow("as root, directly") << true;
  }
  void startsOnceForTwoCallers() {
    QFETCH(bool, root);
    Bed bed(root);
    bed.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, QJsonObject{{"success", true}}));
    bed.backend.setAnswer("POST", "/api/shutdown", FakeBackend::Answer::json(500, QJsonObject{}));
    QObject context;
    QList<bool> results;
    for (int caller = 0; caller < 2; ++caller) {
      bed.service->start(&context, [&results](const BackendStartResult& result) { results.append(result.ready); });
    }
    QTRY_COMPARE(results, (QList<bool>{true, true}));
    QTRY_COMPARE(bed.pids().size(), 1);
    const QString executable = bed.dir.filePath(QStringLiteral("app/zelvane-service"));
    QCOMPARE(bed.pkexecCalls(), root ? QStringList{} : QStringList{executable});
    QTRY_VERIFY(bed.log.has(LogLevel::Info, QStringLiteral("Backend"), QStringLiteral("backend up")));
    QTRY_VERIFY(bed.log.has(LogLevel::Error, QStringLiteral("Backend"), QStringLiteral("backend note")));

    bool stopped = false;
    bed.service->stop(&context, [&stopped] { stopped = true; });
    QTRY_VERIFY(stopped);
    QVERIFY(bed.log.has(LogLevel::Info, QStringLiteral("Backend"), QStringLiteral("stopped by process termination")));
    const auto pid = static_cast<pid_t>(bed.pids().first().toLongLong());
    QTRY_VERIFY(::kill(pid, 0) != 0);
  }

  // pkexec's own ends: the dismissed prompt (126) and the refusal (127) end the start with false.
  void declinedPromptEndsWithFalse_data() {
    QTest::addColumn<int>("code");
    QTest::newRow("dismissed") << 126;
    QTest::newRow("not authorised") << 127;
  }
  void declinedPromptEndsWithFalse() {
    QFETCH(int, code);
    Bed bed(false, "exit " + QByteArray::number(code) + "\n");
    bed.backend.stop();  // nothing answers: only the prompt's end can decide
    QObject context;
    std::optional<BackendStartResult> result;
    bed.service->start(&context, [&result](const BackendStartResult& ended) { result = ended; });
    QTRY_VERIFY(result);
    QVERIFY(!result->ready);
    QVERIFY(bed.log.has(LogLevel::Info, QStringLiteral("Backend"),
                        QStringLiteral("Backend process exited with code: %1").arg(code)));
    QCOMPARE(bed.pkexecCalls().size(), 1);
    QVERIFY(bed.pids().isEmpty());
    QVERIFY(!bed.service->isRunning());
  }

  void missingPkexecEndsWithFalse() {
    Bed bed(false);
    QVERIFY(QFile::remove(bed.dir.filePath(QStringLiteral("bin/pkexec"))));
    qputenv("PATH", QFile::encodeName(bed.dir.filePath(QStringLiteral("bin"))));
    QObject context;
    std::optional<BackendStartResult> result;
    bed.service->start(&context, [&result](const BackendStartResult& ended) { result = ended; });
    QTRY_VERIFY(result);
    QVERIFY(!result->ready);
    QVERIFY(bed.log.has(LogLevel::Error, QStringLiteral("Backend"), QStringLiteral("Error launching with admin privileges")));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::PkexecLaunchTest)
#include "pkexec_launch_test.moc"
