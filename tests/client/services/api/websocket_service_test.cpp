// The event client on the transport's stream from the fake backend: every event type reaches its
// typed signal with its data, heartbeats reach nobody, the status, error and notification
// notices with their rules, the reconnect procedure through its handler, and connect.

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "api_test_support.h"
#include "services/api/websocket_service.h"

using namespace zelvane::client;
using namespace zelvane::client::testing;

namespace {

// Only the id and the "gw" host name vary between records; server("1") has server_name "gw1" and
// port 443. The keys are in the backend's snake_case form, so a test that reads the name back has
// also checked the parsing.
QJsonObject server(const QString& id) {
  return {{"id", id}, {"name", "东京"}, {"name_en", "Tokyo"}, {"server_name", "gw" + id}, {"server_port", 443},
          {"ping", 9}, {"isauto", true}, {"status", "unknown"}, {"isdefault", false}};
}

// Gives each server as id@serverName in list order, so servers 1 and 2 read "1@gw1,2@gw2". A lost,
// swapped or half-parsed server changes the text; an empty list gives an empty string.
QString ids(const QList<Server>& servers) {
  QStringList list;
  for (const Server& s : servers) list << s.id + "@" + s.serverName;
  return list.join(',');
}

// Stands in for the reconnect procedure: it notes each request in asked and answers with the
// success and error set on it beforehand.
class ScriptedReconnect final : public ReconnectHandler {
 public:
  // The answer is queued, so done runs from the event loop after this call has returned. success
  // and error are copied when the request comes in; changing the fields later does not alter an
  // answer already on its way.
  void handleReconnectRequired(const QString& reason, const QString& message, Done done) override {
    asked << reason + "|" + message;
    // Not qApp: with QtGui's headers it names a QGuiApplication, and this test runs without one.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done, success = success, error = error] { done(success, error); },
        Qt::QueuedConnection);
  }
  QStringList asked;
  bool success = true;
  QString error;
};

// One linked event client, every signal written down as a line of text.
struct EventLink {
  // Members are built in declaration order, so link, log and notifications exist before events
  // takes references to them. The two lambdas read serverName and english at each call, which lets
  // a test change either between two sends. The event client logs to link.log, while notifications
  // write to the separate log member.
  EventLink() : notifications(log, {}), events(*link.transport, notifications, link.log, {[this] { return serverName; }, [this] { return english; }}) {
    QObject::connect(&notifications, &NotificationService::notificationPosted, &link.context,
                     [this](const NotificationInfo& notice) { notices << notice.message; });
    // The slots below keep their own copy of note. It holds nothing but this, so it stays valid
    // after the constructor ends, as long as the EventLink is not copied or moved.
    auto note = [this](const QString& line) { seen << line; };
    // raw keeps whole events as they are republished, while seen keeps one line per typed signal.
    // They are separate so that a test can check the two routes independently.
    QObject::connect(&events, &WebSocketService::eventReceived, &link.context,
                     [this](const QJsonObject& e) { raw << e; });
    // The space before the message is written even when the message is empty, so a bare status
    // gives "status disconnected " with a trailing space. The status object in the third argument
    // is not recorded.
    QObject::connect(&events, &WebSocketService::statusReceived, &link.context,
                     [note](ConnectionStatus s, const QString& m, const QJsonObject&) { note("status " + connectionStatusName(s) + " " + m); });
    QObject::connect(&events, &WebSocketService::trafficReceived, &link.context, [note](const TrafficStats& t) {
      note(QStringLiteral("traffic %1 %2 %3 %4").arg(t.uploadSpeed).arg(t.downloadSpeed).arg(t.totalUpload).arg(t.totalDownload));
    });
    QObject::connect(&events, &WebSocketService::serversReceived, &link.context, [note](const QList<Server>& s) { note("servers " + ids(s)); });
    QObject::connect(&events, &WebSocketService::pingStarted, &link.context, [note] { note("ping_start"); });
    QObject::connect(&events, &WebSocketService::pingCompleted, &link.context, [note] { note("ping_complete"); });
    QObject::connect(&events, &WebSocketService::pingResultsReceived, &link.context, [note](const QList<Server>& s) { note("ping_results " + ids(s)); });
    QObject::connect(&events, &WebSocketService::connectedServerReceived, &link.context,
                     [note](const Server& s, qint64 t) { note(QStringLiteral("conn_server %1 %2").arg(s.id).arg(t)); });
    // A missing tunnel address is written as "-", which keeps it apart from an address that is
    // present but empty.
    QObject::connect(&events, &WebSocketService::interfaceInfoReceived, &link.context,
                     [note](const InterfaceInfo& i) { note("interface " + i.tunIp.value_or("-")); });
    // arg(c) fills %1, then the two-argument arg fills %2 and %3 in one pass, so marker-like text
    // inside the type is not replaced by the message.
    QObject::connect(&events, &WebSocketService::backendErrorReceived, &link.context,
                     [note](int c, const QString& t, const QString& m) { note(QStringLiteral("error %1 %2 %3").arg(c).arg(t, m)); });
    QObject::connect(&events, &WebSocketService::backendNotificationReceived, &link.context,
                     [note](const QString& l, const QString& m) { note("notification " + l + " " + m); });
    QObject::connect(&events, &WebSocketService::reconnectRequired, &link.context,
                     [note](const QString& r, const QString& m, qint64 t) { note(QStringLiteral("reconnect %1 %2 %3").arg(r, m).arg(t)); });
    QObject::connect(&events, &WebSocketService::shutdownInitiated, &link.context, [note] { note("shutdown_initiated"); });
    QObject::connect(&events, &WebSocketService::shutdownCompleted, &link.context, [note] { note("shutdown_complete"); });
  }
  // True only when the client reports success and the backend counts exactly one event client. raw
  // is then emptied, because connecting publishes websocket_connected itself and tests expect to
  // find only their own events there.
  bool connect() {
    std::optional<bool> connected;
    events.connect(&link.context, [&](bool value) { connected = value; });
    // The order of the conditions matters: connected is read only after the wait has shown that it
    // holds a value. The comma expression clears raw and still yields true.
    return QTest::qWaitFor([&] { return connected.has_value(); }) && *connected &&
           QTest::qWaitFor([&] { return link.backend.eventClientCount() == 1; }) && (raw.clear(), true);
  }
  // Sends events and waits for the marker after them.
  void send(const QList<QJsonObject>& list) {
    for (const QJsonObject& e : list) link.backend.sendText(QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)));
    // The marker has no event name but is still republished. The stream keeps its order, so once
    // the marker shows up in raw, the events sent before it have been received and a missing
    // signal is a real absence, not an early look.
    link.backend.sendText(R"({"marker":true})");
    // A failing QVERIFY here returns from send alone; the calling test carries on, though it is
    // already marked as failed.
    QVERIFY(QTest::qWaitFor([&] { return !raw.isEmpty() && raw.last() == QJsonObject{{"marker", true}}; }));
    // Takes only the marker away. Events from earlier sends stay in raw, as seen and notices also
    // build up over the whole test.
    raw.removeLast();
  }

  BackendLink link;
  RecordingLog log;
  NotificationService notifications;
  QString serverName;
  bool english = true;
  // Must stay below link, notifications, serverName and english: it is built from the first two
  // and its callbacks read the others. Being declared later, it is also destroyed before them.
  WebSocketService events;
  QStringList seen;
  QStringList notices;
  QList<QJsonObject> raw;
};

// data may be any JSON value, not just an object, which lets the rows below send null, a number, a
// string or a list where an object would be usual.
QJsonObject eventOf(const QString& name, const QJsonValue& data) { return {{"event", name}, {"data", data}}; }

}  // namespace

class WebSocketServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs the method of the same name once per row. An empty expected list means that no
  // typed signal may fire.
  void everyEventReachesItsTypedSignal_data() {
    QTest::addColumn<QJsonObject>("sent");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("status") << eventOf("status", QJsonObject{{"status", "connected"}, {"message", "connected"}, {"server", server("1")}})
                            << QStringList{"status connected connected"};
    // A status word that is not recognised is reported as disconnected, and the absent message
    // becomes an empty string, hence the trailing space.
    QTest::newRow("status unknown word") << eventOf("status", QJsonObject{{"status", "unknown"}}) << QStringList{"status disconnected "};
    QTest::newRow("traffic") << eventOf("traffic", QJsonObject{{"upload_speed", 1}, {"download_speed", 2}, {"total_upload", 3}, {"total_download", 4}, {"timestamp", 5}})
                             << QStringList{"traffic 1 2 3 4"};
    QTest::newRow("traffic not an object") << eventOf("traffic", "x") << QStringList{};
    QTest::newRow("servers list") << eventOf("servers", QJsonArray{server("1"), server("2")}) << QStringList{"servers 1@gw1,2@gw2"};
    // The list is accepted both bare, as in the row above, and wrapped in an object under
    // "servers".
    QTest::newRow("servers in an object") << eventOf("servers", QJsonObject{{"servers", QJsonArray{server("3")}}}) << QStringList{"servers 3@gw3"};
    QTest::newRow("servers of another shape") << eventOf("servers", 5) << QStringList{};
    QTest::newRow("ping start") << eventOf("ping_start", QJsonValue::Null) << QStringList{"ping_start"};
    QTest::newRow("ping complete") << eventOf("ping_complete", QJsonValue::Null) << QStringList{"ping_complete"};
    QTest::newRow("ping results") << eventOf("ping_results", QJsonObject{{"servers", QJsonArray{server("4")}}, {"timestamp", 1}})
                                  << QStringList{"ping_results 4@gw4"};
    // Without a list nothing is emitted at all; a signal with an empty list would have left the
    // line "ping_results ".
    QTest::newRow("ping results without list") << eventOf("ping_results", QJsonObject{}) << QStringList{};
    QTest::newRow("conn server") << eventOf("conn_server", QJsonObject{{"server", server("5")}, {"timestamp", 77}})
                                 << QStringList{"conn_server 5 77"};
    QTest::newRow("interface info") << eventOf("interface_info", QJsonObject{{"tun_ip", "198.18.0.2"}}) << QStringList{"interface 198.18.0.2"};
    QTest::newRow("error") << eventOf("error", QJsonObject{{"code", 7014}, {"message", "no route"}, {"type", "connection_failed"}})
                           << QStringList{"error 7014 connection_failed no route"};
    // The level is sent in capitals and arrives in lower case.
    QTest::newRow("notification") << eventOf("notification", QJsonObject{{"level", "WARNING"}, {"message", "m"}})
                                  << QStringList{"notification warning m"};
    QTest::newRow("reconnect required") << eventOf("reconnect_required", QJsonObject{{"reason", "connection_lost"}, {"message", "gone"}, {"timestamp", 9}})
                                        << QStringList{"reconnect connection_lost gone 9"};
    QTest::newRow("reconnect required without object") << eventOf("reconnect_required", "x") << QStringList{};
    QTest::newRow("shutdown initiated") << eventOf("shutdown_initiated", QJsonObject{{"message", "Service is shutting down"}})
                                        << QStringList{"shutdown_initiated"};
    QTest::newRow("shutdown complete") << eventOf("shutdown_complete", QJsonObject{}) << QStringList{"shutdown_complete"};
    QTest::newRow("heartbeat") << eventOf("heartbeat", QJsonObject{{"timestamp", 1}}) << QStringList{};
    QTest::newRow("unknown") << eventOf("novel", QJsonObject{}) << QStringList{};
  }
  // Each row gets a fresh connection. The whole of seen is compared, so an extra or repeated
  // signal fails the row just as a missing one does.
  void everyEventReachesItsTypedSignal() {
    QFETCH(QJsonObject, sent);
    QFETCH(QStringList, expected);
    EventLink link;
    QVERIFY(link.connect());
    link.send({sent});
    QCOMPARE(link.seen, expected);
    // Republished as received, after the typed signal; heartbeats reach nobody.
    if (sent["event"] == "heartbeat") {
      QVERIFY(link.raw.isEmpty());
    } else {
      QVERIFY(!link.raw.isEmpty());
      // Only the last entry is compared, because some events publish others before themselves:
      // conn_server a rebuilt copy, reconnect_required a reconnect_process_started.
      QCOMPARE(link.raw.last(), sent);
    }
    // An unknown name is still republished above; the warning is the only other trace of it.
    if (sent["event"] == "novel") QVERIFY(link.link.log.has(LogLevel::Warning, "WebSocket", "Received unknown event type: novel"));
  }

  // Each notice depends on the status before it as well as on the new one, so the sends below form
  // one continuous sequence and cannot be reordered.
  void statusNoticesFollowTheirRules() {
    EventLink link;
    QVERIFY(link.connect());
    link.serverName = "Tokyo";
    auto status = [](const QString& s, const QString& m) { return eventOf("status", QJsonObject{{"status", s}, {"message", m}}); };
    // Two connecting events in a row give a single notice. Its text is built from serverName, not
    // from the message the backend sent.
    link.send({status("connecting", "Authenticating with Tokyo"), status("connecting", "again")});
    QCOMPARE(link.notices, QStringList{"Connecting to Tokyo..."});
    // The backend's first word to a new client after "connecting": no notice.
    link.send({status("disconnected", "disconnected")});
    QCOMPARE(link.notices.size(), 1);
    link.send({status("connected", "connected"), status("disconnecting", "Disconnecting")});
    // From here the notices are in Chinese and name no server: "connected" gave "Connected to
    // Tokyo" before and now gives "已连接".
    link.english = false;
    link.serverName.clear();
    link.send({status("error", "connection_failed"), status("connected", "connected")});
    QCOMPARE(link.notices, (QStringList{"Connecting to Tokyo...", "Connected to Tokyo", "Disconnecting...", "连接失败", "已连接"}));
    QVERIFY(link.link.log.has(LogLevel::Info, "Connection", "Status changed to connected: connected"));
    QVERIFY(link.link.log.has(LogLevel::Error, "Connection", "Connection error: connection_failed"));
  }

  // The notice carries only the message text; the error's code and type go to the log. The last
  // event has no level and is shown all the same.
  void errorsAndNotificationsAreShown() {
    EventLink link;
    QVERIFY(link.connect());
    link.send({eventOf("error", QJsonObject{{"code", 7014}, {"message", "no route"}, {"type", "connection_failed"}}),
               eventOf("notification", QJsonObject{{"level", "success"}, {"message", "done"}}),
               eventOf("notification", QJsonObject{{"level", "error"}, {"message", "bad"}}),
               eventOf("notification", QJsonObject{{"message", "fyi"}})});
    QCOMPARE(link.notices, (QStringList{"no route", "done", "bad", "fyi"}));
    QVERIFY(link.link.log.has(LogLevel::Error, "WebSocket", "Error notification [7014] connection_failed: no route"));
    QVERIFY(link.link.log.has(LogLevel::Error, "WebSocket", "Notification: bad"));
  }

  void aCurrentServerIsPublishedRebuiltThenAsReceived() {
    EventLink link;
    QVERIFY(link.connect());
    // The server uses the key serverName rather than server_name, so the copy rebuilt through
    // Server differs from what was received and the two published events can be told apart.
    const QJsonObject received = eventOf("conn_server", QJsonObject{{"server", QJsonObject{{"id", "5"}, {"serverName", "h"}}}, {"timestamp", 3}});
    link.send({received});
    QCOMPARE(link.raw.size(), 2);
    // The expected value goes through the same fromJson and toJson as the service, so this checks
    // that the rebuilt form is published first with its timestamp kept, not which keys toJson
    // writes.
    QCOMPARE(link.raw[0], eventOf("conn_server", QJsonObject{{"server", Server::fromJson(received["data"]["server"].toObject()).toJson()}, {"timestamp", 3}}));
    QCOMPARE(link.raw[1], received);
  }

  void reconnectRequiredRunsTheHandler_data() {
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("error");
    QTest::newRow("succeeds") << true << true << "reconnect_process_completed" << "";
    // The test leaves handler.error empty, so this text is the service's own wording for a failure
    // without a reason.
    QTest::newRow("fails") << true << false << "reconnect_process_failed" << "ReconnectService failed to reconnect";
    QTest::newRow("no handler") << false << false << "reconnect_process_failed" << "No reconnect handler";
  }
  // raw must end up as started, required, then the outcome. Each of the three data rows gives this
  // order; only the last event and its error differ.
  void reconnectRequiredRunsTheHandler() {
    QFETCH(bool, withHandler);
    QFETCH(bool, success);
    QFETCH(QString, last);
    QFETCH(QString, error);
    EventLink link;
    ScriptedReconnect handler;
    handler.success = success;
    if (withHandler) link.events.setReconnectHandler(&handler);
    QVERIFY(link.connect());
    link.send({eventOf("reconnect_required", QJsonObject{{"reason", "heartbeat_timeout"}, {"message", "silent"}})});
    // The outcome depends on an answer queued by the handler and may come after the marker, so
    // send returning is not enough and the third event is waited for.
    QTRY_VERIFY(link.raw.size() == 3);
    QCOMPARE(link.raw[0]["event"].toString(), QStringLiteral("reconnect_process_started"));
    QCOMPARE(link.raw[1]["event"].toString(), QStringLiteral("reconnect_required"));
    QCOMPARE(link.raw[2]["event"].toString(), last);
    QCOMPARE(link.raw[2]["data"].toObject()["reason"].toString(), QStringLiteral("heartbeat_timeout"));
    // toString gives an empty string for a missing key too, so the success row passes whether
    // error is absent or empty.
    QCOMPARE(link.raw[2]["data"].toObject()["error"].toString(), error);
    QCOMPARE(handler.asked, withHandler ? QStringList{"heartbeat_timeout|silent"} : QStringList{});
    QVERIFY(link.link.log.has(LogLevel::Error, "WebSocket", "Heartbeat timeout detected - server communication lost"));
  }

  void connectInitialisesTheTransportOnce() {
    EventLink link;
    // The health check answers 503, so connect must report false and leave the client unconnected.
    link.link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(503, QJsonObject{}));
    std::optional<bool> down;
    link.events.connect(&link.link.context, [&](bool value) { down = value; });
    // Comparing with an optional holding false tells a reported failure from no answer yet, which
    // would be an empty optional.
    QTRY_COMPARE(down, std::optional(false));
    QVERIFY(!link.events.isConnected());
    QVERIFY(link.link.log.has(LogLevel::Error, "WebSocket", "Platform service connection failed: "));

    link.link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, BackendLink::healthAnswer()));
    std::optional<bool> first;
    std::optional<bool> second;
    // Both calls are made before the event loop runs again, so the second meets the first still
    // under way: the first reports true, the second false.
    link.events.connect(&link.link.context, [&](bool value) { first = value; });
    link.events.connect(&link.link.context, [&](bool value) { second = value; });
    QTRY_VERIFY(first.has_value() && second.has_value());
    QCOMPARE(*first, true);
    QCOMPARE(*second, false);
    QVERIFY(link.events.isConnected());
    // This test calls events.connect directly, so raw was never cleared. The single entry shows
    // that neither the failed attempt nor the second call published websocket_connected.
    QCOMPARE(link.raw.size(), 1);
    QCOMPARE(link.raw[0]["event"].toString(), QStringLiteral("websocket_connected"));
    // Disposing the transport is seen by isConnected at once, without waiting for the event loop.
    link.link.transport->dispose();
    QVERIFY(!link.events.isConnected());
  }
};

QTEST_GUILESS_MAIN(WebSocketServiceTest)
#include "websocket_service_test.moc"
