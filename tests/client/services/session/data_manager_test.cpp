// The data manager on the real event client and transport, fed by the fake backend over real
// sockets: the 16 ms batch on a manual clock, the skipped repeat of a status event, the blocked
// bare "disconnected" during a connect, the connection time, the backend's server against the
// user's choice, the interface kept across updates, failures in status messages, the server
// list, and bad input of every kind. Then the operations the screens start: initializeData,
// the user information, logout.

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "core/app_state.h"
#include "core/async_operation_manager.h"
#include "core/errors/error_handler.h"
#include "services/api/api_service.h"
#include "services/api/api_test_support.h"
#include "services/api/websocket_service.h"
#include "services/notification/notification_service.h"
#include "services/routing/routing_test_support.h"
#include "services/session/data_manager.h"

using namespace zelvane::client;
using namespace zelvane::client::testing;
using namespace std::chrono_literals;

// Lets a ConnectionStatus be held in a QVariant. The macro specialises a Qt template, so it has to
// stand outside the namespaces and spell the type in full.
Q_DECLARE_METATYPE(zelvane::client::ConnectionStatus)

namespace {

// Stands where the user would see messages and keeps one entry per call, without merging equal
// ones. A failure reported twice therefore shows as two entries in errors, which the
// repeated-status test relies on.
class RecordingNotifier final : public Notifier {
 public:
  void showErrorNotification(const QString& message) override { errors << message; }
  void showWarningNotification(const QString& message) override { warnings << message; }
  QStringList errors;
  QStringList warnings;
};

// The names are derived from the id, so a test can predict log text: id "A" gives "Server A" and
// "gwA:443". Ping varies independently of the id, so a test can tell which copy of the same server
// is held, for example 10 for the selected one and 55 for the pushed one.
QJsonObject serverJson(const QString& id, int ping = 10) {
  return {{"id", id}, {"name", "服务器" + id}, {"name_en", "Server " + id}, {"server_name", "gw" + id},
          {"server_port", 443}, {"ping", ping}, {"isauto", true}, {"status", "online"}, {"isdefault", false}};
}

// Takes a QJsonValue because the payload differs by event: "servers" carries an array, "status"
// and "traffic" an object. Envelopes that are themselves malformed cannot be built here and are
// written as raw text in the bad input table.
QJsonObject eventOf(const QString& name, const QJsonValue& data) { return {{"event", name}, {"data", data}}; }

QString text(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// Drops the fraction of a second, so the result can be compared with QDateTime::toSecsSinceEpoch.
qint64 secondsOf(Clock::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A data manager on an event client linked to the fake backend, with the routing settings of
// the last domain in the installation's storage; its own clock moves the batch.
struct Session {
  // Members are built in the order of their declaration, not of this list. The three references
  // point into world, and the data manager takes nearly everything else by reference, so world has
  // to come first and data after all it uses. Moving a declaration can hand out a reference to an
  // object not yet built.
  Session()
      : link(world.link),
        api(world.api),
        storage(world.app.storage),
        notifications(log, {}),
        events(*link.transport, notifications, log),
        state(log, clock),
        errors(log, notifier, [] { return QStringLiteral("en"); }),
        operations(clock),
        data(events, api, state, storage, errors, operations, clock, log, routing, world.service, world.manager) {
    // Queued, and subscribed after the data manager: it sees an event only after the manager
    // has processed it.
    QObject::connect(&events, &WebSocketService::eventReceived, &link.context,
                     [this](const QJsonObject& event) { processed << event; }, Qt::QueuedConnection);
    // The state writes its cached entries to the same storage the tests look into; the interface
    // test finds the cached interface there.
    state.initializeStorage(storage);
  }

  // Waits for both ends in turn. The client's callback can come before the backend has counted the
  // new socket, and a text sent in that gap could miss this client. A refused connection or a
  // timeout of either wait gives false.
  bool connect() {
    std::optional<bool> connected;
    events.connect(&link.context, [&](bool value) { connected = value; });
    return QTest::qWaitFor([&] { return connected.has_value(); }) && *connected &&
           QTest::qWaitFor([&] { return link.backend.eventClientCount() == 1; });
  }
  // Sends the event texts and waits until the manager has processed them all.
  bool send(const QStringList& texts) {
    // Without this, the marker left by an earlier call would end the wait below before the new
    // texts had arrived.
    processed.clear();
    for (const QString& t : texts) link.backend.sendText(t);
    // The marker goes last over the same ordered socket, so its arrival means that everything
    // before it has been handled. Waiting for it rather than counting events also works for texts
    // that yield no event, such as broken JSON. It has no event name, so the manager makes nothing
    // of it.
    link.backend.sendText(R"({"marker":true})");
    // Returns once the events are processed, which is not yet applied: values held for the batch
    // reach the state only when the test advances the clock.
    return QTest::qWaitFor([&] { return !processed.isEmpty() && processed.last() == QJsonObject{{"marker", true}}; });
  }
  // For well-formed events. Tests that need text which is not a JSON object call the other
  // overload with an explicit QStringList.
  bool send(const QList<QJsonObject>& list) {
    QStringList texts;
    for (const QJsonObject& e : list) texts << text(e);
    return send(texts);
  }
  // Waits for an operation of the manager: its start is a zero-delay timer of the manual clock.
  bool settle(const std::function<bool()>& finished) {
    // qWaitFor runs the Qt event loop, which brings in the real network replies, while runDue
    // fires the manual timers. An operation may need both in turn, so the timers are run again at
    // each poll and not just once at the start.
    return QTest::qWaitFor([&] {
      clock.runDue();
      return finished();
    });
  }
  // Counts matches where RecordingLog::has only tells whether there is one, so a test can prove
  // that something was logged once and not twice. The part may be the beginning of a line whose
  // end varies, such as a time.
  int lines(LogLevel level, const QString& part) const {
    int count = 0;
    // The comparison binds tighter than +=, so each line adds 1 or 0.
    for (const auto& line : log.lines) count += line.level == level && line.module == "DataManager" && line.message.contains(part);
    return count;
  }

  // Owns the backend link, the API service and the storage that the references below name. Being
  // the first member it is also destroyed last, after the objects that use them.
  RoutingWorld world;
  BackendLink& link;
  ApiService& api;
  MemoryStorage& storage;
  RecordingLog log;
  NotificationService notifications;
  WebSocketService events;
  // Drives the state, the operations and the data manager. The link has a clock of its own, so
  // advancing this one does not move the transport's timers.
  ManualClock clock;
  AppState state;
  RoutingSettingsModel routing;
  RecordingNotifier notifier;
  ErrorHandler errors;
  AsyncOperationManager operations;
  DataManager data;
  // Events in the order they came out of the client, each added after the manager's turn. It
  // covers just the latest send, which clears it first.
  QList<QJsonObject> processed;
};

// Goes through the same parser as a pushed server, so a server selected by a test and one sent by
// the backend differ in nothing but what the test varies.
Server serverOf(const QString& id, int ping = 10) { return Server::fromJson(serverJson(id, ping)); }

}  // namespace

// Each slot builds its own Session, so no test depends on another or on their order. A slot ending
// in _data fills the table for the slot of the same name, which Qt Test then runs once per row.
// Q_OBJECT in a .cpp file is why the moc output is included at the end.
class DataManagerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The values grow with i, so the expected numbers can only be those of the tenth event: 10, 2 *
  // 10, 100 * 10, 200 * 10 and 1796000000 + 10. Any mixture with an earlier event would show.
  void tenTrafficEventsMakeOneUpdateWithTheLastValues() {
    Session s;
    QVERIFY(s.connect());
    QList<QJsonObject> burst;
    for (int i = 1; i <= 10; ++i) {
      burst << eventOf("traffic", QJsonObject{{"upload_speed", i}, {"download_speed", 2 * i}, {"total_upload", 100 * i},
                                              {"total_download", 200 * i}, {"timestamp", 1796000000 + i}});
    }
    QVERIFY(s.send(burst));
    // Created after the events were processed and still in time to see the update, since the clock
    // has not moved yet and the batch is waiting.
    QSignalSpy changed(&s.state, &AppState::changed);
    // Fifteen milliseconds are one short of the batch; the next single millisecond completes the
    // 16 and gives exactly one change.
    s.clock.advance(15ms);
    QCOMPARE(changed.count(), 0);
    s.clock.advance(1ms);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.state.traffic(), (TrafficStats{10, 20, 1000, 2000, 1796000010}));
    // A further second without events brings no second change, so the batch timer does not repeat
    // by itself.
    s.clock.advance(1s);
    QCOMPARE(changed.count(), 1);
  }

  // Guards against a timer that restarts with every event. The events come at 0, 10 and 20 ms and
  // the clock stops at 30. A restarted timer would be due at 36 and nothing would have changed
  // yet; a fixed one fires at 16.
  void aSteadyStreamStillRefreshesEvery16ms() {
    Session s;
    QVERIFY(s.connect());
    QSignalSpy changed(&s.state, &AppState::changed);
    for (int i = 1; i <= 3; ++i) {
      QVERIFY(s.send({eventOf("traffic", QJsonObject{{"upload_speed", i}})}));
      s.clock.advance(10ms);
    }
    // Applied at 16 ms after the first, although the second came within 16 ms of it.
    QCOMPARE(changed.count(), 1);
    // At 16 ms the second event was the latest, hence 2. The third arrived at 20 ms and belongs to
    // a batch that is still waiting when the test ends.
    QCOMPARE(s.state.uploadSpeed(), 2);
  }

  void keysApplyInFirstScheduledOrder() {
    Session s;
    QVERIFY(s.connect());
    QStringList seen;
    // Notes both values at every change, so the order in which the two keys were applied can be
    // read from the list.
    QObject::connect(&s.state, &AppState::changed, &s.link.context, [&] {
      seen << QStringLiteral("%1/%2").arg(s.state.statusName()).arg(s.state.uploadSpeed());
    });
    // The two kinds alternate on purpose. Neither "connecting" nor speed 1 may appear in the
    // result, since each was replaced before the batch ran.
    QVERIFY(s.send({eventOf("status", QJsonObject{{"status", "connecting"}, {"message", "m"}}),
                    eventOf("traffic", QJsonObject{{"upload_speed", 1}}),
                    eventOf("status", QJsonObject{{"status", "connected"}, {"message", "m"}}),
                    eventOf("traffic", QJsonObject{{"upload_speed", 7}})}));
    s.clock.advance(16ms);
    // The status key was scheduled first: it is applied first, with its last value.
    QCOMPARE(seen, (QStringList{"connected/0", "connected/7"}));
  }

  void aRepeatedStatusEventIsProcessedOnce_data() {
    QTest::addColumn<bool>("trafficBetween");
    QTest::addColumn<int>("reports");
    // A repeat is dropped only if it directly follows its twin. With another event in between, the
    // same status is handled again and reported again, so the count goes from 1 to 2.
    QTest::newRow("back to back") << false << 1;
    QTest::newRow("a traffic event between") << true << 2;
  }
  void aRepeatedStatusEventIsProcessedOnce() {
    QFETCH(bool, trafficBetween);
    QFETCH(int, reports);
    Session s;
    QVERIFY(s.connect());
    // The spaces around "no route" are deliberate: the log and the error are expected to hold the
    // trimmed text.
    const QJsonObject failure = eventOf(
        "status", QJsonObject{{"status", "error"}, {"message", "connection_failure:  no route "}, {"server_address", "gw1"}});
    QList<QJsonObject> sent{failure};
    if (trafficBetween) sent << eventOf("traffic", QJsonObject{{"upload_speed", 1}});
    sent << failure;
    QVERIFY(s.send(sent));
    // The clock is not advanced here, so the failure is logged and reported while the event is
    // being processed, not when the batch is applied.
    QCOMPARE(s.lines(LogLevel::Warning, "VPN connection failed - error: no route, server: gw1"), reports);
    QCOMPARE(s.notifier.errors.size(), reports);
    QVERIFY(s.log.has(LogLevel::Error, "DataManager", "API Error [1004]: VPN connection failed: no route"));
  }

  // The message's prefix chooses the case, and the text after the colon becomes the error, with or
  // without a space before it. An empty "reported" marks the row that is a success: it is logged
  // as Info and must not reach the notifier.
  void failuresInStatusMessages_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("reported");
    QTest::newRow("connection") << "connection_failure: timeout" << "VPN connection failed - error: timeout, server: gw9"
                                << "API Error [1004]: VPN connection failed: timeout";
    QTest::newRow("reconnection") << "reconnection_failure:gone" << "VPN reconnection failed - error: gone, server: gw9"
                                  << "API Error [1005]: VPN reconnection failed: gone";
    QTest::newRow("reconnected") << "reconnection_success" << "VPN reconnection successful - tunnel_ip: 198.18.0.2, server: gw9"
                                 << "";
  }
  void failuresInStatusMessages() {
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QFETCH(QString, reported);
    Session s;
    QVERIFY(s.connect());
    // The status word is "connected" in every row, even for the failures, which shows that the
    // message alone decides what is logged and reported.
    QVERIFY(s.send({eventOf("status", QJsonObject{{"status", "connected"}, {"message", message},
                                                  {"tunnel_ip", "198.18.0.2"}, {"server_address", "gw9"}})}));
    QVERIFY(s.log.has(reported.isEmpty() ? LogLevel::Info : LogLevel::Warning, "DataManager", logged));
    QCOMPARE(s.notifier.errors.size(), reported.isEmpty() ? 0 : 1);
    if (!reported.isEmpty()) QVERIFY(s.log.has(LogLevel::Error, "DataManager", reported));
  }

  // The status must be blocked together with its message: after a full batch interval the text set
  // when the connect began is still there. Only the bare form is held back; in the bad input table
  // a status object without any message does move the state from connecting to disconnected.
  void aBareDisconnectedDoesNotEndAConnect() {
    Session s;
    QVERIFY(s.connect());
    s.state.updateConnectionStatus(ConnectionStatus::Connecting, QStringLiteral("Connecting to Server A..."));
    QVERIFY(s.send({eventOf("status", QJsonObject{{"status", "disconnected"}, {"message", "disconnected"}})}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.status(), ConnectionStatus::Connecting);
    QCOMPARE(s.state.message(), QStringLiteral("Connecting to Server A..."));

    // The block leaves nothing behind: the next real status passes and ends the connect as usual.
    QVERIFY(s.send({eventOf("status", QJsonObject{{"status", "connected"}, {"message", "connected"}})}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.status(), ConnectionStatus::Connected);
  }

  void connectionTime_data() {
    QTest::addColumn<QJsonValue>("connectedTime");
    QTest::addColumn<bool>("fromBackend");
    QTest::newRow("from the event") << QJsonValue(1796000000) << true;
    QTest::newRow("as text") << QJsonValue("1796000000") << true;
    // Undefined cannot be sent as JSON; it tells the test to leave the key out. The rows after it
    // send the key with a value that is of no use, and all are expected to fall back to the local
    // time.
    QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("zero") << QJsonValue(0) << false;
    QTest::newRow("negative") << QJsonValue(-5) << false;
    QTest::newRow("unreadable") << QJsonValue("soon") << false;
  }
  void connectionTime() {
    QFETCH(QJsonValue, connectedTime);
    QFETCH(bool, fromBackend);
    Session s;
    QVERIFY(s.connect());
    QJsonObject data{{"status", "connected"}, {"message", "connected"}};
    if (!connectedTime.isUndefined()) data.insert("connected_time", connectedTime);
    QVERIFY(s.send({eventOf("status", data)}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.status(), ConnectionStatus::Connected);
    // The manual clock stands still unless a test moves it, so the fallback time can be compared
    // exactly instead of within a tolerance.
    QCOMPARE(s.state.connectedTime().toSecsSinceEpoch(), fromBackend ? 1796000000 : secondsOf(s.clock.wallNow()));
    // The line is expected once for a time taken from the event and not at all for the fallback.
    // The search text stops before the time itself.
    QCOMPARE(s.lines(LogLevel::Info, "First connection successful, setting connection time: "), fromBackend ? 1 : 0);
  }

  // The selected server has ping 10 and the pushed one 55, so the ping tells whose data won. While
  // connected, the same id refreshes the entry, and a different id replaces a default but not a
  // choice of the user. While connecting, a different id replaces not even the default.
  void theBackendsServerAgainstTheUsersChoice_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("pushed");
    QTest::addColumn<QString>("currentId");
    QTest::addColumn<int>("currentPing");
    // The source goes through the table as an int and is cast back when the server is selected,
    // which spares the enum a metatype declaration.
    const int user = int(ServerSelectionSource::UserSelection);
    const int system = int(ServerSelectionSource::SystemDefault);
    QTest::newRow("another over the user's choice") << user << "connected" << "B" << "A" << 10;
    QTest::newRow("the same refreshes it") << user << "connected" << "A" << "A" << 55;
    QTest::newRow("another over the default") << system << "connected" << "B" << "B" << 55;
    QTest::newRow("the same while connecting, batched") << user << "connecting" << "A" << "A" << 55;
    QTest::newRow("another while connecting") << system << "connecting" << "B" << "A" << 10;
  }
  void theBackendsServerAgainstTheUsersChoice() {
    QFETCH(int, source);
    QFETCH(QString, status);
    QFETCH(QString, pushed);
    QFETCH(QString, currentId);
    QFETCH(int, currentPing);
    Session s;
    QVERIFY(s.connect());
    s.state.selectServer(serverOf("A"), ServerSelectionSource(source));
    QVERIFY(s.send({eventOf("status", QJsonObject{{"status", status}, {"message", status}, {"server", serverJson(pushed, 55)}})}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.currentServer()->id, currentId);
    QCOMPARE(s.state.currentServer()->ping, currentPing);
    // Holds for every row: the server is logged on arrival, whether or not it then becomes the
    // current one.
    QVERIFY(s.log.has(LogLevel::Info, "DataManager", "Received server info from status event: Server " + pushed + " (gw" + pushed + ":443)"));
  }

  // The server object has an id but no name. It is left out, while the status in the same event is
  // still applied, so an unusable part does not cost the whole event.
  void aServerWithoutIdOrNameIsNotSelected() {
    Session s;
    QVERIFY(s.connect());
    QVERIFY(s.send({eventOf("status", QJsonObject{{"status", "connected"}, {"server", QJsonObject{{"id", "X"}}}})}));
    s.clock.advance(16ms);
    QVERIFY(!s.state.hasServer());
    QCOMPARE(s.state.status(), ConnectionStatus::Connected);
  }

  void theLatencyOfTheConnectedServer() {
    Session s;
    QVERIFY(s.connect());
    QVERIFY(s.send({eventOf("servers", QJsonArray{serverJson("A"), serverJson("B")})}));
    s.state.selectServer(s.data.servers().first(), ServerSelectionSource::UserSelection);
    // Set up after the list event, so the single change counted below is the one caused by the
    // latency.
    QSignalSpy listChanged(&s.data, &DataManager::serversChanged);
    QVERIFY(s.send({eventOf("status", QJsonObject{{"status", "connected"}, {"message", "connected"}, {"latency_ms", 42}})}));
    // The list already holds the new ping before the clock moves. The copy in the state is checked
    // only after the batch interval.
    QCOMPARE(s.data.servers().first().ping, 42);
    QCOMPARE(listChanged.count(), 1);
    QVERIFY(s.log.has(LogLevel::Info, "DataManager",
                      "Updating server latency from VPN authentication - server: 服务器A, old_ping: 10ms, new_latency: 42ms"));
    s.clock.advance(16ms);
    QCOMPARE(s.state.currentServer()->ping, 42);
  }

  void theInterfaceKeepsItsTunnelIp() {
    Session s;
    QVERIFY(s.connect());
    QVERIFY(s.send({eventOf("interface_info", QJsonObject{{"interface_name", "ZelvaneTun"}, {"local_ip", "192.168.1.5"}, {"tun_ip", "198.18.0.2"}})}));
    // Applies the first update before the second is sent. The tunnel IP therefore has to survive
    // from the state itself, not from two events merged within one batch.
    s.clock.advance(16ms);
    QVERIFY(s.send({eventOf("interface_info", QJsonObject{{"interface_name", "ZelvaneTun"}, {"local_ip", "10.0.0.9"}})}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.localIp(), QStringLiteral("10.0.0.9"));
    QCOMPARE(s.state.tunnelIp(), QStringLiteral("198.18.0.2"));
    // Valid, so cached for the next start.
    QVERIFY(s.storage.strings.value(AppState::kCachedInterfaceInfoKey).contains("10.0.0.9"));
  }

  // With both tunnel keys present, the first one wins. Without either, the interface is not taken
  // over at all: the name stays empty too, although the event carries a name and a local IP.
  void aConnectedStatusCarriesTheInterface_data() {
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QString>("tunnelIp");
    QTest::newRow("first tunnel key") << QJsonObject{{"quellix_ip", "198.18.0.3"}, {"zelvane_ip", "198.18.0.4"}} << "198.18.0.3";
    QTest::newRow("second tunnel key") << QJsonObject{{"zelvane_ip", "198.18.0.4"}} << "198.18.0.4";
    QTest::newRow("no tunnel key") << QJsonObject{} << "";
  }
  void aConnectedStatusCarriesTheInterface() {
    QFETCH(QJsonObject, keys);
    QFETCH(QString, tunnelIp);
    Session s;
    QVERIFY(s.connect());
    QJsonObject data{{"status", "connected"}, {"message", "connected"}, {"interface_name", "ZelvaneTun"}, {"local_ip", "192.168.1.5"}};
    for (auto it = keys.begin(); it != keys.end(); ++it) data.insert(it.key(), it.value());
    QVERIFY(s.send({eventOf("status", data)}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.tunnelIp(), tunnelIp);
    QCOMPARE(s.state.interfaceName(), tunnelIp.isEmpty() ? QString() : QStringLiteral("ZelvaneTun"));
  }

  void theServerList() {
    Session s;
    QVERIFY(s.connect());
    // Selected with ping 10, while the list below brings the same id with ping 33. The current
    // server is to take the new data and still count as the user's selection.
    s.state.selectServer(serverOf("B"), ServerSelectionSource::UserSelection);
    QSignalSpy listChanged(&s.data, &DataManager::serversChanged);
    // The typed and the raw subscription both see a "servers" event: one change.
    QVERIFY(s.send({eventOf("servers", QJsonArray{serverJson("A"), serverJson("B", 33)})}));
    QCOMPARE(listChanged.count(), 1);
    QCOMPARE(s.data.servers().size(), 2);
    QCOMPARE(s.state.currentServer()->ping, 33);
    QCOMPARE(s.state.selectionSource(), ServerSelectionSource::UserSelection);
    // Reads the list through the Qt property, as code that knows only the meta-object would, and
    // checks that it comes as JSON objects in the same order.
    QCOMPARE(s.data.property("servers").toJsonArray().at(1).toObject().value("id").toString(), QStringLiteral("B"));

    // This event wraps the list in an object instead of sending a bare array. It replaces the
    // whole list rather than updating the servers that match.
    QVERIFY(s.send({eventOf("ping_results", QJsonObject{{"servers", QJsonArray{serverJson("C")}}, {"timestamp", 1}})}));
    QCOMPARE(listChanged.count(), 2);
    QCOMPARE(s.data.servers().first().id, QStringLiteral("C"));

    QVERIFY(s.send({eventOf("servers", QJsonArray{serverJson("A")})}));
    QVERIFY(s.log.has(LogLevel::Warning, "DataManager", "Current server Server B not in new list, clearing selection"));
    QCOMPARE(s.state.currentServer()->id, QStringLiteral("B"));

    s.data.reset();
    QVERIFY(s.data.servers().isEmpty());
    QVERIFY(s.log.has(LogLevel::Info, "DataManager", "DataManager reset completed"));
  }

  // The status column is what the state shows after the batch, starting from connecting. So
  // "connecting" means that the event left the status alone, and another word means it was applied
  // with a substitute or in spite of the bad part. Level -1 says that no particular log line is
  // checked.
  void badInputLeavesTheStateConsistent_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("status");
    const int none = -1;
    const int warning = int(LogLevel::Warning);
    const int error = int(LogLevel::Error);
    QTest::newRow("unknown event") << R"({"event":"novel","data":{"status":"connected"}})" << none << "" << "connecting";
    QTest::newRow("no event name") << R"({"data":{"status":"connected"}})" << none << "" << "connecting";
    QTest::newRow("event name not text") << R"({"event":7,"data":{}})" << none << "" << "connecting";
    QTest::newRow("not an object") << R"([1,2,3])" << none << "" << "connecting";
    QTest::newRow("not JSON") << R"({"event":)" << none << "" << "connecting";
    QTest::newRow("traffic text") << R"({"event":"traffic","data":"x"})" << warning << "Received invalid traffic statistics data: string" << "connecting";
    QTest::newRow("traffic without data") << R"({"event":"traffic"})" << warning << "Received invalid traffic statistics data: missing" << "connecting";
    // Wrong types inside a proper traffic object do not make it invalid; only a payload that is
    // not an object draws the warning in the rows above.
    QTest::newRow("traffic mistyped") << R"({"event":"traffic","data":{"upload_speed":"abc","total_upload":[1]}})" << none << "" << "connecting";
    QTest::newRow("interface list") << R"({"event":"interface_info","data":[1]})" << error << "Invalid interface_info WebSocket event data: array" << "connecting";
    QTest::newRow("servers number") << R"({"event":"servers","data":5})" << warning << "Received invalid server list data: number" << "connecting";
    QTest::newRow("servers not objects") << R"({"event":"servers","data":[1,"x"]})" << error << "Failed to parse server list: entry 0 is number" << "connecting";
    // Status data that is not an object is ignored, whereas an object without a usable status
    // word, in the rows below, counts as disconnected.
    QTest::newRow("status text") << R"({"event":"status","data":"connected"})" << none << "" << "connecting";
    QTest::newRow("status null") << R"({"event":"status","data":null})" << none << "" << "connecting";
    QTest::newRow("status empty") << R"({"event":"status","data":{}})" << none << "" << "disconnected";
    QTest::newRow("status a number") << R"({"event":"status","data":{"status":5,"message":["m"]}})" << none << "" << "disconnected";
    // The status word is matched without regard to case, so "ERROR" becomes error. A word that is
    // not known ends up as disconnected.
    QTest::newRow("status upper case") << R"({"event":"status","data":{"status":"ERROR"}})" << none << "" << "error";
    QTest::newRow("status unknown word") << R"({"event":"status","data":{"status":"unknown","message":"m"}})" << none << "" << "disconnected";
    QTest::newRow("connected time fractional") << R"({"event":"status","data":{"status":"connected","connected_time":1.5}})" << error << "Failed to parse connection time" << "connected";
    // 9e18 still fits a signed 64-bit integer, whose limit is about 9.22e18, but the same time in
    // milliseconds would not. It is logged as a failure, and the connection still counts as
    // connected.
    QTest::newRow("connected time huge") << R"({"event":"status","data":{"status":"connected","connected_time":9e18}})" << error << "Failed to parse connection time" << "connected";
    QTest::newRow("latency text") << R"({"event":"status","data":{"status":"connected","latency_ms":"fast"}})" << error << "Failed to parse latency info from status event" << "connected";
    // The number is good, but nothing has been selected in this session, so the latency has no
    // server to go to. That is a warning, not an error.
    QTest::newRow("latency without a server") << R"({"event":"status","data":{"status":"connected","latency_ms":12}})" << warning << "Cannot update latency - no selected server" << "connected";
    QTest::newRow("server text") << R"({"event":"status","data":{"status":"connected","server":"A"}})" << error << "Failed to parse server info in status event" << "connected";
    QTest::newRow("server mistyped") << R"({"event":"status","data":{"status":"connected","server":{"id":[1],"name":{},"server_port":"x"}}})" << none << "" << "connected";
    QTest::newRow("interface keys mistyped") << R"({"event":"status","data":{"status":"connected","interface_name":1,"local_ip":[],"zelvane_ip":{}}})" << none << "" << "connected";
    // The failure prefix appears here as a key inside an object, not as message text, so it must
    // not be taken for a failure report.
    QTest::newRow("failure message not text") << R"({"event":"status","data":{"status":"error","message":{"connection_failure:":1}}})" << none << "" << "error";
  }
  void badInputLeavesTheStateConsistent() {
    QFETCH(QString, sent);
    QFETCH(int, level);
    QFETCH(QString, logged);
    QFETCH(QString, status);
    Session s;
    QVERIFY(s.connect());
    // Starting from connecting rather than the initial state makes an ignored event
    // distinguishable from one that was read as disconnected.
    s.state.updateConnectionStatus(ConnectionStatus::Connecting, QStringLiteral("Connecting..."));
    QVERIFY(s.send(QStringList{sent}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.statusName(), status);
    if (level >= 0) QVERIFY2(s.log.has(LogLevel(level), "DataManager", logged), qPrintable(logged));
    // No row may end in the general failure line: each bad value has to be dealt with where it is
    // read. Nor may any of them raise a message for the user, not even those logged as errors.
    QVERIFY(!s.log.has(LogLevel::Error, "DataManager", "Failed to process WebSocket event"));
    QCOMPARE(s.notifier.errors.size(), 0);
    // Still listening: a good event after the bad one is applied.
    QVERIFY(s.send({eventOf("traffic", QJsonObject{{"upload_speed", 5}})}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.uploadSpeed(), 5);
  }

  // The first event is processed but still waiting for its batch when dispose is called. Dispose
  // has to drop the timer together with the value, so the speed ends at 0: neither the waiting 5
  // nor the later 9 arrives.
  void disposedItChangesNothing() {
    Session s;
    QVERIFY(s.connect());
    QVERIFY(s.send({eventOf("traffic", QJsonObject{{"upload_speed", 5}})}));
    s.data.dispose();
    QCOMPARE(s.clock.pendingTimers(), std::size_t(0));
    // send still returns here because the recorder is subscribed to the event client directly and
    // does not depend on the manager.
    QVERIFY(s.send({eventOf("servers", QJsonArray{serverJson("A")}), eventOf("traffic", QJsonObject{{"upload_speed", 9}})}));
    s.clock.advance(16ms);
    QCOMPARE(s.state.uploadSpeed(), 0);
    QVERIFY(s.data.servers().isEmpty());
  }

  // --- operations ---

  void initializeData_data() {
    QTest::addColumn<bool>("connectedBefore");
    QTest::addColumn<bool>("serversAnswer");
    QTest::addColumn<QString>("logged");
    QTest::newRow("not connected yet") << false << true << "WebSocket connected successfully";
    QTest::newRow("already connected") << true << true << "WebSocket already connected";
    QTest::newRow("server list fails") << true << false << "WebSocket already connected";
  }
  // Runs the start sequence as a whole: event connection, server list and user information. A
  // failing server list costs one error message, yet the sequence completes and the user's name is
  // still loaded.
  void initializeData() {
    QFETCH(bool, connectedBefore);
    QFETCH(bool, serversAnswer);
    QFETCH(QString, logged);
    Session s;
    s.link.backend.setAnswer("GET", "/api/servers",
                             serversAnswer ? FakeBackend::Answer::json(200, QJsonObject{{"success", true}, {"data", QJsonArray{serverJson("A"), serverJson("B")}}})
                                           : FakeBackend::Answer::json(500, QJsonObject{{"success", false}, {"message", "directory down"}}));
    // The padded name checks the trimming: " Ann " in storage becomes "Ann" in the state.
    s.storage.strings.insert("user_info", R"({"displayName":" Ann ","department":"Ops"})");
    if (connectedBefore) QVERIFY(s.connect());
    QSignalSpy changed(&s.state, &AppState::changed);
    bool done = false;
    s.data.initializeData([&] { done = true; });
    // The callback must not run inside the call itself, so a caller can finish its own setup
    // first.
    QVERIFY(!done);
    QVERIFY(s.settle([&] { return done; }));
    QVERIFY(s.log.has(LogLevel::Info, "DataManager", logged));
    QVERIFY(s.events.isConnected());
    QCOMPARE(s.data.servers().size(), serversAnswer ? 2 : 0);
    QCOMPARE(s.notifier.errors.size(), serversAnswer ? 0 : 1);
    QCOMPARE(s.state.userDisplayName(), QStringLiteral("Ann"));
    QVERIFY(changed.count() >= 3);
  }

  // Storage is read again if the model is empty or belongs to another domain; a filled model for
  // the same domain is left as it is. With "reloaded" false, the model must come out exactly as it
  // went in.
  void theRoutingSettingsOfTheLastDomain_data() {
    QTest::addColumn<bool>("modelCustom");
    QTest::addColumn<QString>("modelDomain");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("ipFilter");  // the domain's filter is held now (stored: false)
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("reloaded");
    QTest::newRow("already loaded") << true << kDomain << true << false
                                    << "Routing settings already loaded: domain=corp.example, mode=RoutingMode.custom, customRoutes=10.9.0.0/16"
                                    << false;
    QTest::newRow("empty for the same domain") << false << kDomain << true << false
                                               << "Routing settings appear to be empty, attempting to reload from storage" << true;
    QTest::newRow("another domain") << true << "old.example" << true << false
                                    << "Domain changed from old.example to corp.example, reloading routing settings" << true;
    QTest::newRow("nothing stored") << false << "" << false << false
                                    << "No saved routing settings found in storage for domain: corp.example" << false;
    // The stored flag says there is no filter although one is held now. The current fact wins over
    // the stored flag and is also saved, so model and storage agree afterwards.
    QTest::newRow("filter new: written back") << false << "" << true << true
                                              << "Routing settings updated in model: domain=corp.example, mode=RoutingMode.custom, "
                                                 "customRoutes=10.3.0.0/16, hasIpFilterConfig=true"
                                              << true;
  }
  void theRoutingSettingsOfTheLastDomain() {
    QFETCH(bool, modelCustom);
    QFETCH(QString, modelDomain);
    QFETCH(bool, stored);
    QFETCH(bool, ipFilter);
    QFETCH(QString, logged);
    QFETCH(bool, reloaded);
    Session s;
    s.link.backend.setAnswer("GET", "/api/servers", FakeBackend::Answer::json(200, QJsonObject{{"success", true}, {"data", QJsonArray{}}}));
    s.storage.setString("domain", kDomain);
    if (ipFilter) s.world.giveIpFilter();
    const QJsonObject saved{{"mode", "custom"}, {"custom_routes", "10.3.0.0/16"}, {"auto_start", true},
                            {"has_ip_filter_config", false}, {"current_domain", kDomain}};
    if (stored) s.world.store("routing_settings_" + kDomain, saved);
    // An empty domain in the table means that the model has none, passed as nullopt and not as an
    // empty string.
    RoutingSettingsModel::Update before{.currentDomain = modelDomain.isEmpty() ? std::nullopt : std::optional(modelDomain)};
    if (modelCustom) {
      before.mode = RoutingMode::Custom;
      // Differs from the route in storage, so the final comparison shows which of the two the
      // model holds.
      before.customRoutes = QStringLiteral("10.9.0.0/16");
    }
    s.routing.updateSettings(before);
    const QJsonObject modelBefore = s.routing.toJson();

    bool done = false;
    s.data.initializeData([&] { done = true; });
    QVERIFY(s.settle([&] { return done; }));
    QVERIFY2(s.log.has(LogLevel::Info, "DataManager", logged), qPrintable(logged));
    if (!reloaded) {
      QCOMPARE(s.routing.toJson(), modelBefore);
      return;
    }
    QJsonObject expected = saved;
    // Everything but the filter flag has to come from storage unchanged.
    expected["has_ip_filter_config"] = ipFilter;
    QCOMPARE(s.routing.toJson(), expected);
    // Storage is rewritten only where the flag differed; otherwise it still holds the original
    // entry.
    QCOMPARE(s.world.stored("routing_settings_" + kDomain), ipFilter ? expected : saved);
    // Loading the settings stays local: no routing request may go to the backend at this point.
    QVERIFY(s.link.backend.requestsTo(kRoutingPath).isEmpty());
  }

  // The backend is stopped before the first connect, so both the event connection and the server
  // request fail. The start must still finish and call back, with a single error message for the
  // user.
  void initializeDataWithoutABackend() {
    Session s;
    s.link.backend.stop();
    bool done = false;
    s.data.initializeData([&] { done = true; });
    // Two clocks have to run: runDue starts the manager's operations, while the link's clock is
    // pushed on by a second per poll so that its timers pass without real waiting. The limit of
    // 20000 ms is real time, longer than the default of qWaitFor.
    QVERIFY(QTest::qWaitFor([&] {
      s.clock.runDue();
      s.link.clock.advance(1s);
      return done;
    }, 20000));
    QVERIFY(s.log.has(LogLevel::Warning, "DataManager", "WebSocket connection failed, will continue attempting reconnection in background"));
    QCOMPARE(s.notifier.errors.size(), 1);
  }

  // An empty key stores nothing. "before" in the shown column means that the state was not
  // touched, which is a success when there is neither an entry nor a name, and a failure when the
  // entry cannot be read. A missing entry for a named user falls back to the user name.
  void loadUserInfo_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("ok");
    QTest::newRow("stored for the user") << "user_info_ann" << R"({"name":"Ann Lee","position":" Lead "})" << "ann" << "Ann Lee" << true;
    QTest::newRow("nothing stored: the user name") << "" << "" << "ann" << "ann" << true;
    QTest::newRow("another user's entry is not read") << "user_info_bob" << R"({"displayName":"Bob"})" << "ann" << "ann" << true;
    QTest::newRow("the last user") << "user_info" << R"({"displayName":"Cy"})" << "" << "Cy" << true;
    QTest::newRow("nothing stored, no name") << "" << "" << "" << "before" << true;
    QTest::newRow("broken entry") << "user_info_ann" << R"({"displayName":)" << "ann" << "before" << false;
    QTest::newRow("entry not an object") << "user_info_ann" << R"(["Ann"])" << "ann" << "before" << false;
  }
  void loadUserInfo() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, userName);
    QFETCH(QString, shown);
    QFETCH(bool, ok);
    Session s;
    // Gives the state a recognisable name, so that an untouched state differs from one that was
    // emptied.
    s.state.updateUserInfo(UserInfo{"before", {}, {}});
    if (!key.isEmpty()) s.storage.strings.insert(key, stored);
    std::optional<bool> result;
    s.data.loadUserInfo(userName, [&](bool value) { result = value; });
    QVERIFY(s.settle([&] { return result.has_value(); }));
    QCOMPARE(*result, ok);
    QCOMPARE(s.state.userDisplayName(), shown);
    QCOMPARE(s.log.has(LogLevel::Error, "DataManager", "Failed to load user info"), !ok);
  }

  // The event loop does not run between the three calls, so the first is still waiting when the
  // second comes. Operations are told apart by user name: the second "ann" gets false through its
  // callback, while "bob" goes ahead alongside.
  void aSecondLoadOfTheSameNameIsRefused() {
    Session s;
    std::optional<bool> first;
    std::optional<bool> second;
    std::optional<bool> other;
    s.data.loadUserInfo("ann", [&](bool value) { first = value; });
    s.data.loadUserInfo("ann", [&](bool value) { second = value; });
    s.data.loadUserInfo("bob", [&](bool value) { other = value; });
    QVERIFY(s.settle([&] { return first && second && other; }));
    QCOMPARE(*first, true);
    QCOMPARE(*second, false);
    QCOMPARE(*other, true);
  }

  void saveUserInfo_data() {
    QTest::addColumn<QString>("userName");
    QTest::addColumn<bool>("failWrites");
    QTest::addColumn<QString>("key");
    QTest::newRow("for the user") << "ann" << false << "user_info_ann";
    QTest::newRow("without a name") << "" << false << "user_info";
    QTest::newRow("write refused") << "ann" << true << "user_info_ann";
  }
  // The state takes the new information only if the write succeeds. With the write refused it
  // stays empty, the callback gets false and the user sees one error.
  void saveUserInfo() {
    QFETCH(QString, userName);
    QFETCH(bool, failWrites);
    QFETCH(QString, key);
    Session s;
    s.storage.failWrites = failWrites;
    const UserInfo info{"Ann Lee", "Ops", "Lead"};
    std::optional<bool> result;
    s.data.saveUserInfo(info, userName, [&](bool value) { result = value; });
    QVERIFY(s.settle([&] { return result.has_value(); }));
    QCOMPARE(*result, !failWrites);
    QCOMPARE(s.state.userInfo(), failWrites ? UserInfo() : info);
    QCOMPARE(s.notifier.errors.size(), failWrites ? 1 : 0);
    if (failWrites) return;
    QCOMPARE(s.log.has(LogLevel::Info, "DataManager", "User info saved successfully, username: " + userName), true);
    // What was saved is what a later load shows.
    s.state.updateUserInfo({});
    std::optional<bool> loaded;
    s.data.loadUserInfo(userName, [&](bool value) { loaded = value; });
    QVERIFY(s.settle([&] { return loaded.has_value(); }));
    QCOMPARE(s.state.userInfo(), info);
    QVERIFY(s.storage.strings.contains(key));
  }

  void clearAllSensitiveData_data() {
    QTest::addColumn<bool>("failWrites");
    QTest::newRow("all removed") << false;
    QTest::newRow("removals refused") << true;
  }
  // Removes the secure password, the remember flag and the last user's entry, but keeps the entry
  // stored under a user name and the domain. Refused removals leave the stored items in place and
  // give false, yet the user information in the state is cleared either way.
  void clearAllSensitiveData() {
    QFETCH(bool, failWrites);
    Session s;
    s.storage.secure.insert("password", "encrypted");
    s.storage.bools.insert("remember_credentials", true);
    s.storage.strings.insert("user_info", R"({"displayName":"Ann"})");
    s.storage.strings.insert("user_info_ann", R"({"displayName":"Ann"})");
    s.storage.strings.insert("domain", "example.org");
    s.state.updateUserInfo(UserInfo{"Ann", {}, {}});
    // Switched on after the entries are in place, just before the call under test.
    s.storage.failWrites = failWrites;
    std::optional<bool> result;
    s.data.clearAllSensitiveData([&](bool value) { result = value; });
    QVERIFY(s.settle([&] { return result.has_value(); }));
    QCOMPARE(*result, !failWrites);
    QCOMPARE(s.state.userInfo(), UserInfo());
    QCOMPARE(s.storage.secure.contains("password"), failWrites);
    QCOMPARE(s.storage.bools.contains("remember_credentials"), failWrites);
    QCOMPARE(s.storage.strings.contains("user_info"), failWrites);
    QVERIFY(s.storage.strings.contains("user_info_ann"));
    QVERIFY(s.storage.strings.contains("domain"));
    QCOMPARE(s.log.has(LogLevel::Info, "DataManager", "All sensitive data cleared"), !failWrites);
    QCOMPARE(s.log.has(LogLevel::Error, "DataManager", "Failed to clear sensitive data"), failWrites);
  }
};

// Creates a QCoreApplication without any GUI. The application object is needed all the same,
// because the sockets and queued signals depend on its event loop.
QTEST_GUILESS_MAIN(DataManagerTest)
#include "data_manager_test.moc"
