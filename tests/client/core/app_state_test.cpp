// The application state's rules: the blocked "disconnected" push during a connect, the
// connection time, which given server becomes current, a backend push against the user's
// choice, the tunnel IP kept across interface updates and the cached interface, reset.

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "core/app_state.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

using namespace zelvane::client;
using namespace zelvane::client::testing;

// Lets the types travel through the columns of the data tables. The macro has to stand outside any
// namespace, hence the full names.
Q_DECLARE_METATYPE(zelvane::client::ConnectionStatus)
Q_DECLARE_METATYPE(zelvane::client::InterfaceInfo)

namespace {

// Tests give a second version of a server another ping than the default 10, so the ping tells
// which version was kept.
Server server(const QString& id, int ping = 10) {
  Server s;
  s.id = id;
  s.name = "服务器" + id;
  s.nameEn = "Server " + id;
  s.ping = ping;
  return s;
}

// An empty optional stands for a value the backend did not report, which is not the same as the
// text "unknown" used further down.
InterfaceInfo interface(std::optional<QString> name, std::optional<QString> local, std::optional<QString> tun,
                        qint64 timestamp = 100) {
  return InterfaceInfo{std::move(name), std::move(local), std::move(tun), timestamp};
}

// The state refers to the log and the clock and reads english through the lambda whenever it needs
// the language, so those three are declared before it. The lambda captures this, so a Fixture must
// stay where it was built.
struct Fixture {
  RecordingLog log;
  ManualClock clock;
  bool english = true;
  AppState state{log, clock, [this] { return english; }};
  QSignalSpy changed{&state, &AppState::changed};
};

}  // namespace

class AppStateTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A single combination is held back: from connecting to disconnected with a text that gives no
  // reason, in either spelling, or with the login's late message. "gateway refused" is a reason
  // and passes, and the text "disconnected" does no harm when the new status is error or the old
  // one is connected.
  void statusChanges_data() {
    QTest::addColumn<ConnectionStatus>("from");
    QTest::addColumn<ConnectionStatus>("to");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("applied");
    using S = ConnectionStatus;
    QTest::newRow("connecting, bare disconnected") << S::Connecting << S::Disconnected << "disconnected" << false;
    QTest::newRow("connecting, bare Disconnected") << S::Connecting << S::Disconnected << "Disconnected" << false;
    QTest::newRow("connecting, the login's late push")
        << S::Connecting << S::Disconnected << "Authentication successful, preparing to connect" << false;
    QTest::newRow("connecting, disconnected with a reason") << S::Connecting << S::Disconnected << "gateway refused" << true;
    QTest::newRow("connected, bare disconnected") << S::Connected << S::Disconnected << "disconnected" << true;
    QTest::newRow("connecting, error") << S::Connecting << S::Error << "disconnected" << true;
    QTest::newRow("disconnected, connecting") << S::Disconnected << S::Connecting << "Connecting" << true;
  }
  void statusChanges() {
    QFETCH(ConnectionStatus, from);
    QFETCH(ConnectionStatus, to);
    QFETCH(QString, message);
    QFETCH(bool, applied);
    Fixture f;
    // Brings the state to the row's starting point. The signal count and the log are then emptied,
    // so the checks see the second call alone.
    QVERIFY(f.state.updateConnectionStatus(from, QStringLiteral("before")));
    f.changed.clear();
    f.log.lines.clear();

    QCOMPARE(f.state.updateConnectionStatus(to, message), applied);
    // A blocked push leaves status and message as they were, sends no signal and logs a warning in
    // place of the usual line. For an applied one it is the other way round.
    QCOMPARE(f.state.status(), applied ? to : from);
    QCOMPARE(f.state.message(), applied ? message : QStringLiteral("before"));
    QCOMPARE(f.changed.count(), applied ? 1 : 0);
    QCOMPARE(f.log.has(LogLevel::Warning, "AppState", "Blocking status change from connecting to disconnected: message=" + message),
             !applied);
    QCOMPARE(f.log.has(LogLevel::Info, "AppState", QStringLiteral("Connection status changed: ConnectionStatus.%1 -> ConnectionStatus.%2, message: %3")
                                                       .arg(connectionStatusName(from), connectionStatusName(to), message)),
             applied);
  }

  // Leaving the message out differs from passing an empty one: the stored text stays, and the log
  // line shows it.
  void aStatusWithoutMessageKeepsTheStoredOneAndLogsIt() {
    Fixture f;
    f.state.updateConnectionStatus(ConnectionStatus::Connecting, QStringLiteral("Connecting to A"));
    f.state.updateConnectionStatus(ConnectionStatus::Error);
    QCOMPARE(f.state.message(), QStringLiteral("Connecting to A"));
    QVERIFY(f.log.has(LogLevel::Info, "AppState", "ConnectionStatus.connecting -> ConnectionStatus.error, message: Connecting to A"));
    QSignalSpy statusChanged(&f.state, &AppState::connectionStatusChanged);
    f.state.updateConnectionStatus(ConnectionStatus::Error, QStringLiteral("again"));
    // The same status with a new message is not a status change, so this signal stays silent.
    QCOMPARE(statusChanged.count(), 0);
  }

  // The time is set on entering connected, from the backend if it gave one and otherwise from the
  // clock. It survives a repeated connected and the disconnecting phase, and is cleared on
  // reaching disconnected.
  void connectionTime() {
    Fixture f;
    const QDateTime backend = QDateTime::fromSecsSinceEpoch(1796000000);
    f.state.updateConnectionStatus(ConnectionStatus::Connecting, {});
    f.state.updateConnectionStatus(ConnectionStatus::Connected, {}, backend);
    QCOMPARE(f.state.connectedTime(), backend);
    QVERIFY(f.log.has(LogLevel::Info, "AppState", "Set connection time from backend: "));

    // Still connected: a later status keeps the time of the change.
    f.clock.advance(std::chrono::seconds(30));
    // No backend time is given here and the clock is 30 seconds further on. Setting the time anew
    // would restart the duration shown to the user.
    f.state.updateConnectionStatus(ConnectionStatus::Connected, QStringLiteral("still"));
    QCOMPARE(f.state.connectedTime(), backend);
    f.state.updateConnectionStatus(ConnectionStatus::Disconnecting, {});
    QCOMPARE(f.state.connectedTime(), backend);

    f.state.updateConnectionStatus(ConnectionStatus::Disconnected, {});
    QVERIFY(!f.state.connectedTime().isValid());
    QVERIFY(f.log.has(LogLevel::Info, "AppState", "Clear connection time (disconnected)"));

    // Without the backend's time: the time of the change.
    f.clock.advance(std::chrono::seconds(5));
    f.state.updateConnectionStatus(ConnectionStatus::Connected, {});
    // The manual clock moves only when told to, so the expected second can be computed exactly,
    // without a tolerance.
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(f.clock.wallNow().time_since_epoch()).count();
    QCOMPARE(f.state.connectedTime().toSecsSinceEpoch(), now);
    QVERIFY(f.log.has(LogLevel::Info, "AppState", "Set connection time to current time (backend time unavailable): "));
  }

  // A server that comes with a status becomes current if there is none yet or if the new status is
  // connecting. Otherwise it merely refreshes the current server when the ids match: with A
  // current and connected, B is ignored and A keeps its ping of 10, while a new A brings the ping
  // to 77.
  void givenServer_data() {
    QTest::addColumn<bool>("withCurrent");
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QString>("givenId");
    QTest::addColumn<QString>("expectedId");
    QTest::addColumn<int>("expectedPing");
    using S = ConnectionStatus;
    QTest::newRow("none yet") << false << S::Connected << "B" << "B" << 77;
    QTest::newRow("connecting to another") << true << S::Connecting << "B" << "B" << 77;
    QTest::newRow("connected, another") << true << S::Connected << "B" << "A" << 10;
    QTest::newRow("error, another") << true << S::Error << "B" << "A" << 10;
    QTest::newRow("the current one refreshed") << true << S::Connected << "A" << "A" << 77;
  }
  void givenServer() {
    QFETCH(bool, withCurrent);
    QFETCH(ConnectionStatus, status);
    QFETCH(QString, givenId);
    QFETCH(QString, expectedId);
    QFETCH(int, expectedPing);
    Fixture f;
    if (withCurrent) f.state.selectServer(server("A"), ServerSelectionSource::UserSelection);
    // The given server has ping 77 and the one selected before has 10, so id and ping together
    // show which object was kept.
    f.state.updateConnectionStatus(status, {}, {}, server(givenId, 77));
    QCOMPARE(f.state.currentServer()->id, expectedId);
    QCOMPARE(f.state.currentServer()->ping, expectedPing);
  }

  // Just one case is refused: a backend push of another server over the user's own choice. The
  // sources travel as int and are cast back to the enum in the test.
  void selectServer_data() {
    QTest::addColumn<int>("currentSource");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("applied");
    const int user = int(ServerSelectionSource::UserSelection);
    const int push = int(ServerSelectionSource::BackendPush);
    const int system = int(ServerSelectionSource::SystemDefault);
    QTest::newRow("push of another over the user's choice") << user << push << "B" << false;
    // A push of the server the user chose is applied, and with it the source becomes the push. As
    // the row of a push over a push shows, a later push of another server would then be accepted.
    QTest::newRow("push of the same over the user's choice") << user << push << "A" << true;
    QTest::newRow("push of another over the default") << system << push << "B" << true;
    QTest::newRow("push of another over a push") << push << push << "B" << true;
    QTest::newRow("the user picks another") << user << user << "B" << true;
    QTest::newRow("the default over the user's choice") << user << system << "B" << true;
  }
  void selectServer() {
    QFETCH(int, currentSource);
    QFETCH(int, source);
    QFETCH(QString, id);
    QFETCH(bool, applied);
    Fixture f;
    f.state.selectServer(server("A"), ServerSelectionSource(currentSource));
    f.changed.clear();
    f.log.lines.clear();

    QCOMPARE(f.state.selectServer(server(id, 55), ServerSelectionSource(source)), applied);
    QCOMPARE(f.state.currentServer()->id, applied ? id : QStringLiteral("A"));
    QCOMPARE(f.state.currentServer()->ping, applied ? 55 : 10);
    // The source moves together with the server: a refused selection leaves both untouched.
    QCOMPARE(f.state.selectionSource(), ServerSelectionSource(applied ? source : currentSource));
    QCOMPARE(f.changed.count(), applied ? 1 : 0);
    // Only a new id is logged, not a new latency of the same server.
    QCOMPARE(f.log.has(LogLevel::Info, "AppState", "Server selected: "), applied && id != "A");
  }

  // The name is picked from the two stored ones when it is read, so switching the language needs
  // no new selection. The log line keeps the name in the language of the moment it was written.
  void serverNamesFollowTheLanguage() {
    Fixture f;
    f.english = false;
    f.state.selectServer(server("A"), ServerSelectionSource::UserSelection);
    QVERIFY(f.log.has(LogLevel::Info, "AppState", "Server selected: 服务器A (source: ServerSelectionSource.userSelection)"));
    QCOMPARE(f.state.currentServerName(), QStringLiteral("服务器A"));
    f.english = true;
    QCOMPARE(f.state.currentServerName(), QStringLiteral("Server A"));
  }

  // Updates the data of the current server and nothing more. With no server, or with another id,
  // it returns false and adopts nothing, and on success the selection source stays as it was,
  // unlike with selectServer.
  void refreshCurrentServer() {
    Fixture f;
    QVERIFY(!f.state.refreshCurrentServer(server("A")));
    QVERIFY(!f.state.hasServer());
    f.state.selectServer(server("A"), ServerSelectionSource::UserSelection);
    QVERIFY(!f.state.refreshCurrentServer(server("B", 3)));
    QVERIFY(f.state.refreshCurrentServer(server("A", 3)));
    QCOMPARE(f.state.currentServer()->ping, 3);
    QCOMPARE(f.state.selectionSource(), ServerSelectionSource::UserSelection);
  }

  // Two values are followed: the current interface, which is the last update with a missing tunnel
  // IP filled in from the one before, and the shown one, which falls back to the last valid
  // interface when the current one is not valid.
  void interfaceUpdates_data() {
    QTest::addColumn<InterfaceInfo>("first");
    QTest::addColumn<InterfaceInfo>("second");
    QTest::addColumn<InterfaceInfo>("current");
    QTest::addColumn<InterfaceInfo>("shown");
    const InterfaceInfo full = interface("ZelvaneTun", "192.168.1.5", "198.18.0.2", 100);
    const InterfaceInfo empty = interface({}, {}, {}, 200);
    const InterfaceInfo unknown = interface("unknown", "unknown", {}, 200);
    QTest::newRow("no tunnel IP keeps the previous one")
        << full << interface("eth1", "10.0.0.9", {}, 200) << interface("eth1", "10.0.0.9", "198.18.0.2", 200)
        << interface("eth1", "10.0.0.9", "198.18.0.2", 200);
    QTest::newRow("a new tunnel IP replaces it")
        << full << interface("eth1", "10.0.0.9", "198.18.0.7", 200) << interface("eth1", "10.0.0.9", "198.18.0.7", 200)
        << interface("eth1", "10.0.0.9", "198.18.0.7", 200);
    QTest::newRow("unknown texts with the kept tunnel IP are valid")
        << full << unknown << interface("unknown", "unknown", "198.18.0.2", 200)
        << interface("unknown", "unknown", "198.18.0.2", 200);
    // Here the first update had no tunnel IP to carry over, so the second stays invalid. The
    // screen goes on showing the first, with its own timestamp of 100.
    QTest::newRow("nothing known shows the cached one") << interface({}, "192.168.1.5", {}, 100) << unknown << unknown
                                                        << interface({}, "192.168.1.5", {}, 100);
    // Nothing valid was ever cached, so there is nothing to fall back to and the invalid current
    // one is shown.
    QTest::newRow("never valid shows the current one") << empty << unknown << unknown << unknown;
  }
  void interfaceUpdates() {
    QFETCH(InterfaceInfo, first);
    QFETCH(InterfaceInfo, second);
    QFETCH(InterfaceInfo, current);
    QFETCH(InterfaceInfo, shown);
    Fixture f;
    f.state.updateInterfaceInfo(first);
    f.state.updateInterfaceInfo(second);
    QCOMPARE(f.state.currentInterfaceInfo(), current);
    QCOMPARE(f.state.interfaceInfo(), shown);
    // One signal for each update, also when what is shown stays the same.
    QCOMPARE(f.changed.count(), 2);
  }

  // Two states share one storage, one after the other, as two runs of the program would.
  void theCachedInterfaceOutlivesTheProcess() {
    RecordingLog log;
    ManualClock clock;
    MemoryStorage storage;
    const InterfaceInfo info = interface("ZelvaneTun", "192.168.1.5", "198.18.0.2", 100);
    {
      // Made without the language function, which is optional.
      AppState state(log, clock);
      state.initializeStorage(storage);
      state.updateInterfaceInfo(info);
    }
    QVERIFY(storage.strings.contains(AppState::kCachedInterfaceInfoKey));
    AppState next(log, clock);
    // Nothing is read from storage until initializeStorage is called, so a fresh state has no
    // valid interface before that.
    QVERIFY(!next.interfaceInfo().isValid());
    next.initializeStorage(storage);
    QCOMPARE(next.interfaceInfo(), info);
    // The tunnel IP is also taken from the restored interface, although this state has had no
    // update of its own.
    QCOMPARE(next.tunnelIp(), QStringLiteral("198.18.0.2"));
  }

  // Storage trouble costs no more than the cache: it is logged as a warning and the state works on
  // in memory. The second row is well-formed JSON, but an array, so it gets past the parser and is
  // refused by the check for an object.
  void storageFailures_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("failWrites");
    QTest::addColumn<QString>("warning");
    QTest::newRow("not JSON") << "{broken" << false << "Failed to load cached interface info: ";
    QTest::newRow("not an object") << "[1,2]" << false << "Failed to load cached interface info: not an object";
    QTest::newRow("write refused") << "" << true << "Failed to save cached interface info: ";
  }
  void storageFailures() {
    QFETCH(QString, stored);
    QFETCH(bool, failWrites);
    QFETCH(QString, warning);
    Fixture f;
    MemoryStorage storage;
    if (!stored.isEmpty()) storage.strings.insert(AppState::kCachedInterfaceInfoKey, stored);
    storage.failWrites = failWrites;
    // The unreadable entries are reported during this call, the refused write not before the
    // update below.
    f.state.initializeStorage(storage);
    QVERIFY(!f.state.cachedInterfaceInfo());
    const InterfaceInfo info = interface("ZelvaneTun", {}, {}, 5);
    f.state.updateInterfaceInfo(info);
    // The update counts for the running program even where it could not be saved.
    QCOMPARE(f.state.interfaceInfo(), info);
    QVERIFY(f.log.has(LogLevel::Warning, "AppState", warning));
  }

  void reset_data() {
    QTest::addColumn<ConnectionStatus>("before");
    QTest::addColumn<ConnectionStatus>("after");
    QTest::newRow("connected") << ConnectionStatus::Connected << ConnectionStatus::Disconnected;
    QTest::newRow("error") << ConnectionStatus::Error << ConnectionStatus::Disconnected;
    // Resetting must not break off a connect that is under way, so this status alone survives. The
    // server, the message and the rest are cleared all the same.
    QTest::newRow("a connect in progress stays") << ConnectionStatus::Connecting << ConnectionStatus::Connecting;
  }
  void reset() {
    QFETCH(ConnectionStatus, before);
    QFETCH(ConnectionStatus, after);
    Fixture f;
    f.state.selectServer(server("A"), ServerSelectionSource::UserSelection);
    // The backend time of 5 seconds gives the reset something to clear.
    f.state.updateConnectionStatus(before, QStringLiteral("m"), QDateTime::fromSecsSinceEpoch(5));
    f.state.updateUserInfo(UserInfo{"Ann", "Ops", "Lead"});
    f.state.setTraffic(TrafficStats{1, 2, 3, 4, 5});
    f.state.updateInterfaceInfo(interface("ZelvaneTun", "192.168.1.5", "198.18.0.2"));
    f.changed.clear();

    f.state.reset();
    QCOMPARE(f.state.status(), after);
    QCOMPARE(f.state.message(), QString());
    QVERIFY(!f.state.hasServer());
    QCOMPARE(f.state.selectionSource(), ServerSelectionSource::SystemDefault);
    QVERIFY(!f.state.connectedTime().isValid());
    QCOMPARE(f.state.userInfo(), UserInfo());
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(f.clock.wallNow().time_since_epoch()).count();
    // The emptied traffic and interface carry the time of the reset, taken from the clock, not
    // zero.
    QCOMPARE(f.state.traffic(), TrafficStats::empty(now));
    QCOMPARE(f.state.currentInterfaceInfo(), InterfaceInfo::empty(now));
    // The whole reset sends a single signal, so a screen does not redraw for every field or show a
    // half-cleared state.
    QCOMPARE(f.changed.count(), 1);
  }

  // Sets the state through its methods and reads it back by property name, the way QML does. A
  // renamed or missing property gives an invalid QVariant and so fails here, where the compiler
  // would not notice.
  void propertiesReadWhatTheScreensShow() {
    Fixture f;
    f.state.selectServer(server("A"), ServerSelectionSource::BackendPush);
    f.state.updateConnectionStatus(ConnectionStatus::Connected, QStringLiteral("up"), QDateTime::fromSecsSinceEpoch(9));
    f.state.updateUserInfo(UserInfo{"Ann", "Ops", "Lead"});
    // Five different numbers, so a property wired to the wrong field is caught: totalDownload has
    // to be the fourth, 4.
    f.state.setTraffic(TrafficStats{1, 2, 3, 4, 5});
    f.state.updateInterfaceInfo(interface("ZelvaneTun", "192.168.1.5", "198.18.0.2"));
    const QObject& o = f.state;
    // Enums reach the screens as text, "connected" and "backendPush", so these spellings are part
    // of what the QML relies on.
    QCOMPARE(o.property("status").toString(), QStringLiteral("connected"));
    QCOMPARE(o.property("connected").toBool(), true);
    QCOMPARE(o.property("message").toString(), QStringLiteral("up"));
    QCOMPARE(o.property("currentServer").toJsonObject().value("id").toString(), QStringLiteral("A"));
    QCOMPARE(o.property("currentServerName").toString(), QStringLiteral("Server A"));
    QCOMPARE(o.property("selectionSource").toString(), QStringLiteral("backendPush"));
    QCOMPARE(o.property("connectedTime").toDateTime().toSecsSinceEpoch(), 9);
    QCOMPARE(o.property("userDisplayName").toString(), QStringLiteral("Ann"));
    QCOMPARE(o.property("totalDownload").toLongLong(), 4);
    QCOMPARE(o.property("tunnelIp").toString(), QStringLiteral("198.18.0.2"));
  }
};

// No window is needed, so the tests run on a QCoreApplication, without a display.
QTEST_GUILESS_MAIN(AppStateTest)
#include "app_state_test.moc"
