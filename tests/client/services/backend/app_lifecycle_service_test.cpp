// AppLifecycleService on a manual clock against a fake backend: a check every 10 s, one line per
// change of state, and the answered hook on every check the backend answers.

#include "services/backend/app_lifecycle_service.h"

#include <QJsonObject>
#include <QTest>

#include "backend_test_support.h"

namespace zelvane::client {

using testing::FakeBackend;

// Steps one service through an interval without a check, two answered checks and a 503. The manual
// clock decides when a check is sent, and the QTRY macros run the event loop until its reply has
// been handled. Request, hook and log counts carry over from step to step, so the order of the
// steps matters.
class AppLifecycleServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void logsEachChangeAndCallsTheHook() {
    testing::RecordingLog log;
    testing::ManualClock clock;
    FakeBackend backend;
    QVERIFY(backend.start());
    LocalApiRequests requests(clock, backend.httpPort());
    AppLifecycleService lifecycle(log, clock, requests);
    int hooks = 0;
    lifecycle.setBackendAnsweredHook([&hooks] { ++hooks; });
    lifecycle.init();
    lifecycle.init();  // replaces the first timer
    QCOMPARE(clock.pendingTimers(), std::size_t(1));

    // Takes the total of health requests so far: tick(1) waits for the second, tick(2) for the
    // third. It returns when the request has arrived, which may be before the service has handled
    // the reply.
    const auto tick = [&](int requestsBefore) {
      clock.advance(AppLifecycleService::kCheckInterval);
      QTRY_COMPARE(backend.requestsTo("/api/health").size(), requestsBefore + 1);
    };
    const auto running = QStringLiteral("Backend service is now running");
    const auto stopped = QStringLiteral("Backend service is no longer running");

    clock.advance(AppLifecycleService::kCheckInterval - std::chrono::milliseconds(1));
    QVERIFY(backend.requests().isEmpty());

    backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, QJsonObject{{"success", true}}));
    clock.advance(std::chrono::milliseconds(1));
    QTRY_COMPARE(hooks, 1);
    QVERIFY(lifecycle.backendRunning());
    tick(1);
    QTRY_COMPARE(hooks, 2);
    QCOMPARE(testing::linesWith(log, running), 1);

    backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(503, QJsonObject{}));
    tick(2);
    QTRY_VERIFY(log.has(LogLevel::Warning, QStringLiteral("AppLifecycle"), stopped));
    // The warning awaited above shows that the 503 was processed, so the count is not read too
    // early.
    QCOMPARE(hooks, 2);
    QCOMPARE(testing::linesWith(log, stopped), 1);
    QVERIFY(!lifecycle.backendRunning());
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::AppLifecycleServiceTest)
#include "app_lifecycle_service_test.moc"
