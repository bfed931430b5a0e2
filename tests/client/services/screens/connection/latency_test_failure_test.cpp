// The connection screen's latency test through the real connection controller, against a backend
// that fails the ping request: the controller logs "Ping servers operation failed" and the error
// handler tells the user why, the screen's test is over (its button reads "Test Latency" again)
// without a success notice, and a second test asks the backend again.

#include <QtTest>

#include "services/connection/controller_fixture.h"
#include "services/notification/notification_service.h"
#include "services/screens/connection/connection_screen_model.h"

namespace zelvane::client {

using namespace testing;

class LatencyTestFailureTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aFailedPingIsToldAndASecondTestRuns_data() {
    QTest::addColumn<int>("answer");  // 0: an error answer, 1: the connection closed at once
    QTest::newRow("the backend answers an error") << 0;
    QTest::newRow("the backend closes the connection") << 1;
  }
  void aFailedPingIsToldAndASecondTestRuns() {
    QFETCH(int, answer);
    Controller c;
    c.link.backend.setAnswer("POST", "/api/servers/ping",
                             answer == 0 ? FakeBackend::Answer::json(500, QJsonObject{{"success", false}})
                                         : FakeBackend::Answer::closeAtOnce());
    NotificationService notices{c.log, NotificationService::MessageForCode()};
    QStringList posted;
    QObject::connect(&notices, &NotificationService::notificationPosted, &notices,
                     [&posted](const NotificationInfo& notice) { posted << notice.message; });
    ConnectionScreenModel::Actions actions;
    actions.checkAndFixState = [] {};
    actions.connect = [](ConnectionScreenModel::Done) {};
    actions.disconnect = [](ConnectionScreenModel::Done) {};
    actions.forceCleanup = [] {};
    actions.selectServer = [](const Server&, ConnectionScreenModel::Done) {};
    actions.pingServers = [&c](ConnectionScreenModel::Done done) { c.manager.pingServers(std::move(done)); };
    actions.checkBeforeConnect = [](QObject*, ConnectionScreenModel::Done) {};
    actions.servers = [] { return QList<Server>{kFirst, kSecond}; };
    actions.takeAutoConnectRequest = [] { return false; };
    ConnectionScreenModel screen(c.appState, std::move(actions), notices, c.clock, c.log, [] { return true; });

    screen.testLatency();
    QVERIFY(screen.latencyTesting());
    QVERIFY(c.until([&] { return !screen.latencyTesting(); }));
    // A closed connection may be tried twice by the HTTP stack.
    const int asked = c.sent("/api/servers/ping");
    QVERIFY(asked >= 1);
    QCOMPARE(screen.testButtonText(), QStringLiteral("Test Latency"));
    QVERIFY(c.log.has(LogLevel::Error, QStringLiteral("ConnectionManager"), QStringLiteral("Ping servers operation failed")));
    QCOMPARE(c.notifier.errors.size(), 1);
    QVERIFY(!c.notifier.errors.first().isEmpty());
    QCOMPARE(posted, QStringList{"Testing latency..."});

    screen.testLatency();
    QVERIFY(screen.latencyTesting());
    QVERIFY(c.until([&] { return !screen.latencyTesting(); }));
    QVERIFY(c.sent("/api/servers/ping") > asked);
    QCOMPARE(c.notifier.errors.size(), 2);
    QCOMPARE(posted, (QStringList{"Testing latency...", "Testing latency..."}));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::LatencyTestFailureTest)
#include "latency_test_failure_test.moc"
