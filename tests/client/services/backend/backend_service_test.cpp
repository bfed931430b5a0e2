// BackendService over the fake launcher and a fake backend on a manual clock: the readiness
// rules by answer, a listener that is not the system's, where the executable is found, and stop.

#include "services/backend/backend_service.h"

#include <QJsonObject>
#include <QTest>

#include "backend_test_support.h"
#include "services/platform/fake/fake_backend_launcher.h"
#include "services/platform/fake/fixed_listener_owner_check.h"

// Runs BackendService against a fake launcher and a fixed listener-owner verdict, while health and
// shutdown requests go over HTTP to a fake backend. A case builds a fresh Bed, adjusts what the
// backend, the owner check or the folders hold, and then starts the service. It judges the outcome
// by the result, by what the launcher recorded and by the log. Route answers have to be set before
// the start, because an unset route gives a 404, which already counts as ready. These declarations
// let the two types be used as QTest data columns.
Q_DECLARE_METATYPE(zelvane::client::testing::FakeBackend::Answer)
Q_DECLARE_METATYPE(zelvane::client::ListenerOwner)

namespace zelvane::client {
namespace {

using testing::FakeBackend;
using Answer = FakeBackend::Answer;
using Verdict = ListenerOwner::Verdict;

// The order of the members matters: they are destroyed in reverse, so the service goes before the
// log, clock, launcher, owner check and requests it works with. Requests and service are optionals
// because the port is known only once the backend has started.
struct Bed {
  Bed() {
    QVERIFY(backend.start());
    requests.emplace(clock, backend.httpPort());
    // A start reaches the launcher only if this file is found; the "nowhere" row of
    // findsTheExecutable shows the start ending without a launch.
    QVERIFY(testing::writeScript(programDir.filePath(QStringLiteral("zelvane-service")), "exit 0\n"));
    service.emplace(log, clock, launcher, owners, *requests, programDir.path());
  }

  testing::RecordingLog log;
  testing::ManualClock clock;
  FakeBackend backend;
  std::optional<LocalApiRequests> requests;
  fake::FakeBackendLauncher launcher;
  fake::FixedListenerOwnerCheck owners;
  QTemporaryDir programDir;
  std::optional<BackendService> service;

  // Empty when the helper gave up waiting for an attempt to end, so callers check the optional
  // before they read the result.
  std::optional<BackendStartResult> start() { return testing::runStart(*service, clock, log); }
};

}  // namespace

class BackendServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void readiness_data() {
    QTest::addColumn<bool>("answered");  // false: the route is left to the 404 of an unknown path
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("ready");
    // Attempts that ended in the log without settling the start, as endedAttempts counts them.
    // Zero means that the first answer decided.
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("line");
    const QJsonObject ok{{"success", true}, {"data", QJsonObject{{"status", "ok"}}}};
    QTest::newRow("200, status ok") << true << Answer::json(200, ok) << true << 0
                                    << "Health check passed, service is ready";
    QTest::newRow("200, success") << true << Answer::json(200, QJsonObject{{"success", true}}) << true << 0
                                  << "Health check passed";
    // The status outweighs the body here: success is false, yet a 200 still makes the service
    // ready and only the log line differs.
    QTest::newRow("200, no success") << true << Answer::json(200, QJsonObject{{"success", false}}) << true << 0
                                     << "Service ready (status code 200)";
    QTest::newRow("204, not JSON") << true << Answer::raw(204, "fine", "text/plain") << true << 0
                                   << "Health check passed (status 204)";
    QTest::newRow("404") << false << Answer{} << true << 0 << "Service ready (endpoint not found but server running)";
    // A 500 proves that something listens but not that it is ready, so it is retried; the start
    // gives up with 40 such attempts in the log.
    QTest::newRow("500 on every attempt") << true << Answer::json(500, QJsonObject{}) << false << 40
                                          << "Timed out waiting for service to start";
    // The connection is accepted and dropped, so there is never a status to judge. After 31 failed
    // attempts the open port alone is taken as ready, sooner than the 40 attempts of the row
    // above.
    QTest::newRow("port open, no answer") << true << Answer::closeAtOnce() << true << 31
                                          << "Service ready (port open, assuming startup in progress)";
  }
  void readiness() {
    QFETCH(bool, answered);
    QFETCH(Answer, answer);
    Bed bed;
    if (answered) bed.backend.setAnswer("GET", "/api/health", answer);

    const std::optional<BackendStartResult> result = bed.start();
    QVERIFY(result);
    QTEST(result->ready, "ready");
    QVERIFY(!result->refusal);
    QTEST(testing::endedAttempts(bed.log), "retries");
    QFETCH(QString, line);
    QCOMPARE(testing::linesWith(bed.log, line), 1);
    QCOMPARE(bed.service->isRunning(), result->ready);
    QCOMPARE(bed.launcher.launches.size(), 1);
    // The call to first() needs a non-empty list, so the fake backend has to record requests that
    // it answers with 404 or drops as well.
    const FakeBackend::Request first = bed.backend.requestsTo("/api/health").first();
    QCOMPARE(first.header("accept"), QByteArray("application/json"));
    QCOMPARE(first.header("content-type"), QByteArray("application/json"));
  }

  // The port is held by another user's program, or its owner cannot be told: no start.
  void refusesAListenerThatIsNotTheSystems_data() {
    QTest::addColumn<ListenerOwner>("owner");
    QTest::addColumn<QString>("named");
    QTest::newRow("another user") << ListenerOwner{Verdict::OtherUser, 1000, {}} << "uid 1000";
    // With no owner known there is no uid to report, so the error text of the lookup must reach
    // the user's message and the log instead.
    QTest::newRow("tables unreadable") << ListenerOwner{Verdict::Unknown, 0, "socket diagnostics: EPERM"}
                                       << "socket diagnostics: EPERM";
  }
  void refusesAListenerThatIsNotTheSystems() {
    QFETCH(ListenerOwner, owner);
    QFETCH(QString, named);
    Bed bed;
    // The backend would pass the health check, so the refusal can come only from the owner's
    // verdict.
    bed.backend.setAnswer("GET", "/api/health", Answer::json(200, QJsonObject{{"success", true}}));
    bed.owners.answer = owner;

    const std::optional<BackendStartResult> result = bed.start();
    QVERIFY(result);
    QVERIFY(!result->ready);
    QVERIFY(result->refusal);
    QCOMPARE(result->refusal->code(), BackendListenerGuard::kUntrustedBackendCode);
    QCOMPARE(result->refusal->type(), QStringLiteral("untrusted_backend"));
    QVERIFY2(result->refusal->message().contains(named), qPrintable(result->refusal->message()));
    QVERIFY(bed.log.has(LogLevel::Error, QStringLiteral("Backend"), named));
    QVERIFY(!bed.service->isRunning());
    const QString port = QString::number(bed.backend.httpPort());
    // The text for users names the port but not the owner; the uid or lookup error is in message()
    // and the log.
    QCOMPARE(result->refusal->getUserFriendlyMessage(MessageLanguage::English),
             QStringLiteral("An untrusted program answers in place of the VPN service, connection refused (port: %1)")
                 .arg(port));
    QCOMPARE(result->refusal->getUserFriendlyMessage(MessageLanguage::Chinese),
             QStringLiteral("有不受信任的程序冒充VPN服务，已拒绝连接 (端口: %1)").arg(port));
  }

  // Beside the UI's program first, then the working directory; started from its own folder.
  void findsTheExecutable_data() {
    QTest::addColumn<bool>("besideProgram");
    QTest::addColumn<bool>("inWorkingDirectory");
    QTest::newRow("beside the program") << true << true;
    QTest::newRow("only in the working directory") << false << true;
    QTest::newRow("nowhere") << false << false;
  }
  void findsTheExecutable() {
    QFETCH(bool, besideProgram);
    QFETCH(bool, inWorkingDirectory);
    Bed bed;
    QTemporaryDir working;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(working.path()));
    // Bed has already put a script beside the program, so the rows without one have to remove it.
    if (!besideProgram) QVERIFY(QFile::remove(bed.programDir.filePath(QStringLiteral("zelvane-service"))));
    if (inWorkingDirectory) QVERIFY(testing::writeScript(working.filePath(QStringLiteral("zelvane-service")), ""));

    const std::optional<BackendStartResult> result = bed.start();
    // The working directory belongs to the whole process. It is restored before the first check on
    // the result, because a failing QVERIFY returns at once and would leave later cases in a
    // folder that is deleted with this one.
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(result);
    QCOMPARE(result->ready, besideProgram || inWorkingDirectory);
    if (!besideProgram && !inWorkingDirectory) {
      QVERIFY(bed.launcher.launches.isEmpty());
      QVERIFY(bed.log.has(LogLevel::Error, QStringLiteral("Backend"), QStringLiteral("Backend executable not found")));
      return;
    }
    QCOMPARE(bed.launcher.launches.size(), 1);
    // In the first row both folders hold the executable, so this also proves which of them wins.
    const QString folder = besideProgram ? bed.programDir.path() : working.path();
    QCOMPARE(bed.launcher.launches[0].executable, QDir(folder).filePath(QStringLiteral("zelvane-service")));
    QCOMPARE(bed.launcher.launches[0].workingDirectory, folder);
  }

  // The launched process exits before the backend answers: every caller hears false at once.
  void exitBeforeReadyEndsTheStart() {
    Bed bed;
    // With no backend to answer and a clock that is never advanced, neither readiness nor a
    // timeout can end this start. The exit signal emitted below is what does.
    bed.backend.stop();
    QObject context;
    QList<bool> results;
    for (int caller = 0; caller < 2; ++caller) {
      bed.service->start(&context, [&results](const BackendStartResult& result) { results.append(result.ready); });
    }
    // The second caller joins the start under way instead of launching again, and both callbacks
    // then get the one outcome.
    QCOMPARE(bed.launcher.launches.size(), 1);
    Q_EMIT bed.launcher.launches[0].process->exited(126);
    QTRY_COMPARE(results, (QList<bool>{false, false}));
    QVERIFY(!bed.service->isStarting());
    QVERIFY(bed.log.has(LogLevel::Info, QStringLiteral("Backend"), QStringLiteral("Backend process exited with code: 126")));
  }

  void stop_data() {
    QTest::addColumn<int>("status");  // 0: the backend no longer listens
    QTest::addColumn<int>("terminations");
    QTest::addColumn<QString>("line");
    QTest::newRow("200") << 200 << 0 << "Backend service stopped via HTTP shutdown";
    // A refused shutdown request falls back to ending the process, hence one termination.
    QTest::newRow("500") << 500 << 1 << "Backend service stopped by process termination";
    // A connection that fails means the backend is already gone, so it counts as stopped and
    // nothing is terminated.
    QTest::newRow("no connection") << 0 << 0 << "Backend service stopped via HTTP shutdown";
  }
  void stop() {
    QFETCH(int, status);
    Bed bed;
    bed.backend.setAnswer("GET", "/api/health", Answer::json(200, QJsonObject{{"success", true}}));
    // For the row with status 0 this answer is never served, since the backend is stopped before
    // the shutdown request is sent.
    bed.backend.setAnswer("POST", "/api/shutdown", Answer::json(status, QJsonObject{{"success", status == 200}}));
    const std::optional<BackendStartResult> started = bed.start();
    QVERIFY(started && started->ready);
    // This has to follow the start, which needs the health route to answer.
    if (status == 0) bed.backend.stop();

    QObject context;
    bool stopped = false;
    bed.service->stop(&context, [&stopped] { stopped = true; });
    QTRY_VERIFY(stopped);
    QFETCH(int, terminations);
    QCOMPARE(bed.launcher.terminations, terminations);
    QFETCH(QString, line);
    QCOMPARE(testing::linesWith(bed.log, line), 1);
    QVERIFY(!bed.service->isRunning());
    if (status != 0) {
      // If no request was recorded, value(0) gives a default one and the header checks below fail,
      // where first() would be invalid on an empty list.
      const FakeBackend::Request shutdown = bed.backend.requestsTo("/api/shutdown").value(0);
      QCOMPARE(shutdown.header("content-type"), QByteArray("application/json"));
      QCOMPARE(shutdown.header("accept"), QByteArray("application/json"));
      QVERIFY(shutdown.body.isEmpty());
    }
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::BackendServiceTest)
#include "backend_service_test.moc"
