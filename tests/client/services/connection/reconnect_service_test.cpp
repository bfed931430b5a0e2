// The reconnect procedure through the event client: a "reconnect_required" event from the fake
// backend runs one disconnect and one connect to the server in use; a second event meanwhile is
// refused; without a server every attempt fails, on the procedure's own timing.

#include <QtTest>

#include "controller_fixture.h"
#include "services/api/websocket_service.h"
#include "services/connection/reconnect_service.h"
#include "services/notification/notification_service.h"

namespace zelvane::client {

using namespace testing;

namespace {

// The controller fixture with the event client and the reconnect service on top. `events` is given
// a pointer to `reconnect`, which in turn works on the base's `manager`, `appState` and `clock`,
// so the member order builds each one before its user and destroys it after.
struct Reconnecting : Controller {
  Reconnecting() {
    QObject::connect(&events, &WebSocketService::eventReceived, &app.context, [this](const QJsonObject& event) {
      published.append(event.value("event").toString());
    });
  }
  // Matches by prefix and module, so a test can count how often a step ran without pinning the end
  // of the message.
  int logged(const QString& start) const {
    int count = 0;
    for (const RecordingLog::Line& line : log.lines) count += line.module == "ReconnectService" && line.message.startsWith(start);
    return count;
  }

  NotificationService notifications{log, {}};
  ReconnectService reconnect{manager, appState, clock, log};
  WebSocketService events{*link.transport, notifications, log, {}, &reconnect};
  QStringList published;
};

}  // namespace

class ReconnectServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void reconnectRequiredRebuildsTheSessionOnce() {
    Reconnecting r;
    QVERIFY(r.connectThrough());
    // The event client has to be connected before the first event is sent.
    QVERIFY(r.until([&] { return r.link.backend.eventClientCount() == 1; }));
    r.link.backend.clearRequests();
    // With the status back at "connecting", the new session can't count as connected until the
    // test changes the answer.
    r.backendSays("connecting");
    const QJsonObject lost{{"reason", "heartbeat_timeout"}, {"message", "no answer"}};
    r.link.backend.sendEvent("reconnect_required", lost);
    // Sent while the first event's procedure is running, so it is answered by the single
    // "reconnect_process_failed" awaited next.
    r.link.backend.sendEvent("reconnect_required", lost);
    QVERIFY(r.until([&] { return r.published.count("reconnect_process_failed") == 1; }));
    QVERIFY(r.log.has(LogLevel::Warning, "ReconnectService", "Reconnection already in progress, ignoring new request"));
    QVERIFY(r.until([&] { return r.appState.status() == ConnectionStatus::Disconnected; }));
    QCOMPARE(r.reconnect.lastConnectedServer()->id, QString("1"));

    // 3 s for the network to settle, then the connect to the same server.
    r.clock.advance(2'999ms);
    QCOMPARE(r.sent("/api/connect"), 0);
    r.clock.advance(1ms);
    // The status changes only after the attempt has sent its connect and is waiting for the
    // result, so success has to come through that wait.
    QVERIFY(r.until([&] { return r.sent("/api/connect") == 1 && r.logged("Waiting for connection result") == 1; }));
    r.backendSays("connected");
    r.clock.advance(3s);
    QVERIFY(r.until([&] { return r.appState.isConnected(); }));
    r.clock.advance(500ms);
    QVERIFY(r.until([&] { return r.published.contains("reconnect_process_completed"); }));
    QVERIFY(!r.reconnect.isInProgress());
    QCOMPARE(r.sent("/api/disconnect"), 1);
    QCOMPARE(r.sent("/api/connect"), 1);
    const QJsonObject body = QJsonDocument::fromJson(r.link.backend.requestsTo("/api/connect").value(0).body).object();
    QCOMPARE(body.value("server_id").toString(), QString("1"));
    QCOMPARE(r.logged("Reconnection completed successfully on attempt 1"), 1);
  }

  void withoutAServerEveryAttemptFails() {
    Reconnecting r;
    // Drops the server the fixture selected, leaving the procedure nothing to connect to.
    r.appState.reset();
    std::optional<bool> outcome;
    r.reconnect.handleReconnectRequired("connection_lost", "gone", [&](bool success, const QString&) { outcome = success; });
    QVERIFY(r.until([&] { return r.logged("Step 1 warning: Disconnect returned false") == 1; }));
    // Five attempts: 3 s stability waits each, 2 s pauses between them.
    r.clock.advance(22'999ms);
    // Empty means no answer yet, which is different from false. The total is 5 x 3 s + 4 x 2 s =
    // 23 s, so one millisecond is still missing.
    QVERIFY(!outcome);
    r.clock.advance(1ms);
    QCOMPARE(outcome, std::optional(false));
    QCOMPARE(r.logged("Step 4 failed: No server information available for reconnection"), 5);
    // The disconnect belongs to the procedure and not to the attempt: it runs once, while step 4
    // fails five times.
    QCOMPARE(r.logged("Step 1: Disconnecting current connection..."), 1);
    QCOMPARE(r.logged("Maximum reconnection attempts reached, giving up"), 1);
    QCOMPARE(r.sent("/api/connect"), 0);
    QVERIFY(!r.reconnect.isInProgress());
  }

  void anAttemptEndsWithTheControllersError() {
    Reconnecting r;
    r.link.backend.setAnswer("POST", "/api/connect", FakeBackend::Answer::json(500, QJsonObject{}));
    std::optional<bool> outcome;
    r.reconnect.handleReconnectRequired("connection_lost", "gone", [&](bool success, const QString&) { outcome = success; });
    QVERIFY(r.until([&] { return r.logged("Step 1 warning") == 1; }));
    for (int attempt = 1; attempt <= 5; ++attempt) {
      // The first attempt needs only its 3 s wait; later ones need the 2 s pause as well. The
      // clock moves one attempt at a time because each refusal arrives over real HTTP and must be
      // handled before the next wait can begin.
      r.clock.advance(attempt == 1 ? 3s : 5s);
      QVERIFY(r.until([&] { return r.logged("Reconnection attempt ") == attempt; }));
    }
    QVERIFY(r.until([&] { return outcome.has_value(); }));
    QCOMPARE(outcome, std::optional(false));
    QCOMPARE(r.sent("/api/connect"), 5);
    // The fixture selected a server but never connected, so the disconnect step sends no request.
    QCOMPARE(r.sent("/api/disconnect"), 0);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::ReconnectServiceTest)
#include "reconnect_service_test.moc"
