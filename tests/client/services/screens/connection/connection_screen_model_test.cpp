// The connection screen's model over a real AppState and recorded controller calls: what a press
// does in each state, the update check before a connect, the clean-up after refusals, the timer
// beyond 99 hours, the selector's latency, the chooser and the latency test, and the automatic
// connect after a login.

#include <QSignalSpy>
#include <QTest>

#include "services/screens/connection/connection_screen_fixture.h"

namespace zelvane::client {

using testing::Done;
using testing::server;
using Fixture = testing::ConnectionScreenFixture;

// The fixture records every call the model makes and keeps its callback, so a test decides when
// and how the controller or the update check answers. A press goes through the repair, then the
// connection state, then the update check and at last the connect; a disconnect skips the check.
// Answering false to a connect or disconnect that was pressed leads to the clean-up. The clock is
// manual, so timers fire only when a test advances it.
class ConnectionScreenModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void aPressDoesWhatTheStateSays_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("logged");
    QTest::newRow("disconnected") << ConnectionStatus::Disconnected
                                  << QStringList{"repair", "update check", "connect"} << "User requested connection";
    QTest::newRow("error retries") << ConnectionStatus::Error << QStringList{"repair", "update check", "connect"}
                                   << "User requested connection retry";
    QTest::newRow("connected") << ConnectionStatus::Connected << QStringList{"repair", "disconnect"}
                               << "User requested disconnection";
    // While a change is under way a press does no more than the repair. The empty text means no
    // log line is checked.
    QTest::newRow("connecting") << ConnectionStatus::Connecting << QStringList{"repair"} << "";
    QTest::newRow("disconnecting") << ConnectionStatus::Disconnecting << QStringList{"repair"} << "";
  }
  void aPressDoesWhatTheStateSays() {
    QFETCH(ConnectionStatus, status);
    QFETCH(QStringList, calls);
    QFETCH(QString, logged);
    Fixture f;
    // setStatus first selects server "a" directly in the state if there is none. This does not go
    // through the model, so no "select" shows up in calls.
    f.setStatus(status);
    f.model->toggle();
    // Answering a check adds to connects and not to checks, so the list does not change while it
    // is walked. For the connected and the changing states it is empty.
    for (const Done& check : f.checks) check(true);
    QCOMPARE(f.calls, calls);
    if (!logged.isEmpty()) QVERIFY(f.log.has(LogLevel::Info, QStringLiteral("ConnectionScreen"), logged));
    // The controller's acceptance leaves the state alone.
    for (const Done& done : f.connects + f.disconnects) done(true);
    QVERIFY(!f.calls.contains(QStringLiteral("cleanup")));
  }

  void aRefusalCleansUp_data() {
    QTest::addColumn<ConnectionStatus>("status");
    QTest::newRow("connect refused") << ConnectionStatus::Disconnected;
    QTest::newRow("disconnect refused") << ConnectionStatus::Connected;
  }
  // Both refusals go through the same steps. In the connected row there is no check to answer, and
  // the disconnect is refused at once.
  void aRefusalCleansUp() {
    QFETCH(ConnectionStatus, status);
    Fixture f;
    f.setStatus(status);
    f.model->toggle();
    for (const Done& check : f.checks) check(true);
    for (const Done& done : f.connects + f.disconnects) done(false);
    QCOMPARE(f.calls.last(), QStringLiteral("cleanup"));
  }

  // A false answer from the check ends the press quietly. The connect was not tried, so there is
  // nothing to clean up either.
  void theUpdateCheckCanStopTheConnect() {
    Fixture f;
    f.setStatus(ConnectionStatus::Disconnected);
    f.model->toggle();
    QCOMPARE(f.checks.size(), 1);
    f.checks.first()(false);
    QCOMPARE(f.calls, (QStringList{"repair", "update check"}));
  }

  // The second press finds the first check still open and is dropped. Without that guard two
  // answers could start two connects.
  void pressesDuringTheUpdateCheckStartOneConnect() {
    Fixture f;
    f.setStatus(ConnectionStatus::Disconnected);
    f.model->toggle();
    f.model->toggle();
    QCOMPARE(f.checks.size(), 1);
    f.checks.first()(true);
    QCOMPARE(f.connects.size(), 1);
    // Once the check answered, a press asks again.
    f.model->toggle();
    // The state is still disconnected, since the recorded connect does not change it. The press
    // therefore counts as a new request, which shows that the guard was released by the answer.
    QCOMPARE(f.checks.size(), 2);
  }

  // The state is looked at again when the check answers. Here something else has begun to connect
  // meanwhile, and a second connect would run into it.
  void noConnectWhenTheStateMovedDuringTheCheck() {
    Fixture f;
    f.setStatus(ConnectionStatus::Disconnected);
    f.model->toggle();
    f.setStatus(ConnectionStatus::Connecting);
    f.checks.first()(true);
    QVERIFY(f.connects.isEmpty());
  }

  // The exception from the repair must not leave toggle(). It is logged, the clean-up runs, and
  // the check and the connect are not reached.
  void aFailingToggleIsLoggedAndCleansUp() {
    Fixture f;
    f.throwOnRepair = true;
    f.model->toggle();
    QCOMPARE(f.calls, (QStringList{"repair", "cleanup"}));
    QVERIFY(f.log.has(LogLevel::Error, QStringLiteral("ConnectionScreen"), QStringLiteral("Connection toggle failed")));
  }

  void theLookFollowsTheStateInBothLanguages() {
    Fixture f;
    QCOMPARE(f.model->buttonName(), QStringLiteral("Connect"));
    QVERIFY(!f.model->spinning());
    f.setStatus(ConnectionStatus::Connecting);
    QVERIFY(f.model->spinning());
    QVERIFY(!f.model->selectorActive());
    QCOMPARE(f.model->buttonName(), QStringLiteral("Connecting"));
    f.setStatus(ConnectionStatus::Connected);
    QVERIFY(f.model->rippling());
    QVERIFY(!f.model->spinning());
    QVERIFY(f.model->showRates());
    f.english = false;
    // The language comes from a callback that the model cannot watch, so it has to be told of the
    // change.
    f.model->onLanguageChanged();
    QCOMPARE(f.model->buttonName(), QString::fromUtf8("断开连接"));
    QCOMPARE(f.model->statusText(), QString::fromUtf8("已连接"));
  }

  void theTimerRunsBeyond99Hours() {
    Fixture f;
    // The timer belongs to the visible screen: it runs between attach and detach, and only while
    // connected.
    f.model->attach();
    QCOMPARE(f.model->elapsedText(), QStringLiteral("00:00:00"));
    const qint64 nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(f.clock.wallNow().time_since_epoch()).count();
    f.state.selectServer(server(QStringLiteral("a"), 40), ServerSelectionSource::UserSelection);
    // The start lies 100 × 3600 × 1000 = 360,000,000 ms before the manual clock's time, which
    // gives 100:00:00. Taking it from the real clock would make the elapsed time depend on when
    // the test runs. The hours may grow to three digits and do not wrap.
    f.state.updateConnectionStatus(ConnectionStatus::Connected, std::nullopt,
                                   QDateTime::fromMSecsSinceEpoch(nowMs - 100LL * 3600 * 1000));
    QCOMPARE(f.model->elapsedText(), QStringLiteral("100:00:00"));
    QSignalSpy redrawn(f.model.get(), &ConnectionScreenModel::elapsedChanged);
    f.clock.advance(std::chrono::seconds(2));
    // One signal for each second passed, so the two seconds give two redraws.
    QCOMPARE(redrawn.size(), 2);
    QCOMPARE(f.model->elapsedText(), QStringLiteral("100:00:02"));
    // Out of connected, or without the screen, the timer stops.
    f.state.updateConnectionStatus(ConnectionStatus::Disconnecting);
    QCOMPARE(f.model->elapsedText(), QStringLiteral("00:00:00"));
    // Checks that no timer is left behind, as the text alone would not show one that still fires.
    QCOMPARE(f.clock.pendingTimers(), std::size_t(0));
    f.state.updateConnectionStatus(ConnectionStatus::Connected);
    f.model->detach();
    QCOMPARE(f.clock.pendingTimers(), std::size_t(0));
  }

  void theSelectorShowsTheListsLatency() {
    Fixture f;
    QCOMPARE(f.model->serverName(), QStringLiteral("Please select a server first"));
    f.state.selectServer(server(QStringLiteral("a"), 150), ServerSelectionSource::UserSelection);
    // There is no list yet, so the latency is the 150 that the selected server itself carries.
    QCOMPARE(f.model->latencyText(), QStringLiteral("150ms"));
    QCOMPARE(f.model->latencyColor(), QStringLiteral("#FFC107"));
    // The list now holds "a" with a ping of 0. The list's value wins over the selected server's
    // older 150, and 0 is shown as unreachable.
    f.servers = {server(QStringLiteral("b"), 10), server(QStringLiteral("a"), 0)};
    f.model->onServersChanged();
    QCOMPARE(f.model->latencyText(), QStringLiteral("Unreachable"));
    QCOMPARE(f.model->serverName(), QStringLiteral("Server a"));
    f.english = false;
    f.model->onLanguageChanged();
    QCOMPARE(f.model->serverName(), QString::fromUtf8("服务器 a"));
    QCOMPARE(f.model->latencyText(), QString::fromUtf8("不可达"));
  }

  void theRatesInBothLanguages() {
    Fixture f;
    f.setStatus(ConnectionStatus::Connected);
    // The first two numbers are the upload and download in bytes, shown in bits: 125 × 8 = 1000
    // gives 1.0kbps, and 124 × 8 = 992 stays in bps. The unit thus changes at 1000 and not at
    // 1024.
    f.state.setTraffic(TrafficStats{125, 124, 0, 0});
    QCOMPARE(f.model->uploadText(), QString::fromUtf8("Upload：1.0kbps"));
    QCOMPARE(f.model->downloadText(), QString::fromUtf8("Download：992bps"));
    // No onLanguageChanged() follows here: the rate texts ask for the language when they are read.
    f.english = false;
    QCOMPARE(f.model->uploadText(), QString::fromUtf8("上行速率：1.0kbps"));
    QCOMPARE(f.model->downloadText(), QString::fromUtf8("下行速率：992bps"));
  }

  void theChooserOpensOnlyWhenItMay() {
    Fixture f;
    QVERIFY(!f.model->openChooser());  // no servers
    f.servers = {server(QStringLiteral("a"), 50), server(QStringLiteral("b"), 0), server(QStringLiteral("c"), -1),
                 server(QStringLiteral("d"), 20)};
    f.model->onServersChanged();
    f.setStatus(ConnectionStatus::Connecting);
    QVERIFY(!f.model->openChooser());
    QVERIFY(!f.model->chooserOpen());
    // After an error the user may pick another server, so the chooser opens as it does when
    // disconnected.
    f.setStatus(ConnectionStatus::Error);
    QVERIFY(f.model->openChooser());
    ServerChooserModel& rows = *f.model->chooser();
    QStringList order;
    for (int row = 0; row < rows.rowCount(); ++row) {
      order << rows.data(rows.index(row), ServerChooserModel::ServerIdRole).toString();
    }
    // Reachable servers come first by rising ping, d with 20 and a with 50. Those without a usable
    // ping follow, c with -1 before b with 0, although b stands first in the list.
    QCOMPARE(order, (QStringList{"d", "a", "c", "b"}));
    // The current server is matched by its id: setStatus selected its own "a" with a ping of 40,
    // while the list's "a" has 50.
    QVERIFY(rows.data(rows.index(1), ServerChooserModel::SelectedRole).toBool());  // "a", the current one
    QVERIFY(!rows.data(rows.index(0), ServerChooserModel::SelectedRole).toBool());
    // A connect starting elsewhere closes it.
    f.setStatus(ConnectionStatus::Connecting);
    QVERIFY(!f.model->chooserOpen());
  }

  void aChosenRowClosesAndSelects() {
    Fixture f;
    f.servers = {server(QStringLiteral("slow"), 180), server(QStringLiteral("fast"), 9)};
    f.model->onServersChanged();
    QVERIFY(f.model->openChooser());
    // The row counts in the sorted order of the chooser, so row 0 is "fast" with 9 ms and not
    // "slow", which is first in the servers list.
    f.model->chooseServer(0);
    QVERIFY(!f.model->chooserOpen());
    QCOMPARE(f.selected.size(), 1);
    QCOMPARE(f.selected.first().id, QStringLiteral("fast"));
    // A refused selection gives a warning that names the server; the chooser was already closed
    // before the answer.
    f.selects.first()(false);
    QVERIFY(f.log.has(LogLevel::Warning, QStringLiteral("ConnectionScreen"), QStringLiteral("Server fast")));
    f.model->chooseServer(7);  // no such row
    QCOMPARE(f.selected.size(), 1);
  }

  void theLatencyTestRunsOnceUntilTheResults() {
    Fixture f;
    QList<NotificationInfo> posted;
    QObject::connect(&f.notices, &NotificationService::notificationPosted,
                     [&posted](const NotificationInfo& notice) { posted << notice; });
    f.model->attach();
    f.model->testLatency();
    // Ignored while the first test runs: no second request goes out.
    f.model->testLatency();
    QCOMPARE(f.pings.size(), 1);
    QVERIFY(f.model->latencyTesting());
    QCOMPARE(f.model->testButtonText(), QStringLiteral("Testing latency..."));
    // True means just that the request was accepted. The test goes on until the results arrive
    // through onPingResults(), so the button must still show it as running.
    f.pings.first()(true);
    QVERIFY(f.model->latencyTesting());
    f.servers = {server(QStringLiteral("a"), 12)};
    f.model->onPingResults();
    QVERIFY(!f.model->latencyTesting());
    // The results refresh the chooser's rows even though it was not opened.
    QCOMPARE(f.model->chooser()->rowCount(), 1);
    // One notice for the start and one for the end; the ignored press and the accepted request add
    // none.
    QCOMPARE(posted.size(), 2);
    QCOMPARE(posted.first().message, QStringLiteral("Testing latency..."));
    QCOMPARE(posted.last().message, QStringLiteral("Latency test complete"));
    // A failed request ends the test; a later one may start.
    f.model->testLatency();
    // No results will follow a failed request, so false has to end the test here, or the button
    // would stay blocked.
    f.pings.last()(false);
    QVERIFY(!f.model->latencyTesting());
    f.model->testLatency();
    // The three are the first test, the failed one and the one started after it.
    QCOMPARE(f.pings.size(), 3);
  }

  void theAutomaticConnectAfterALogin_data() {
    QTest::addColumn<bool>("requested");
    QTest::addColumn<bool>("withServer");
    QTest::addColumn<ConnectionStatus>("status");
    QTest::addColumn<bool>("connects");
    QTest::newRow("requested") << true << true << ConnectionStatus::Disconnected << true;
    QTest::newRow("not requested") << false << true << ConnectionStatus::Disconnected << false;
    QTest::newRow("no server") << true << false << ConnectionStatus::Disconnected << false;
    QTest::newRow("already connecting") << true << true << ConnectionStatus::Connecting << false;
  }
  // The connect comes 500 ms after attach: nothing at 499 ms, then the connect with one more. No
  // update check is answered here, so this connect does not wait for one as a press does.
  void theAutomaticConnectAfterALogin() {
    QFETCH(bool, requested);
    QFETCH(bool, withServer);
    QFETCH(ConnectionStatus, status);
    QFETCH(bool, connects);
    Fixture f;
    f.autoConnectRequest = requested;
    if (withServer) f.state.selectServer(server(QStringLiteral("a"), 30), ServerSelectionSource::BackendPush);
    f.model->attach();
    // The request is taken as soon as the screen attaches, even in the rows that end without a
    // connect, so it cannot take effect at some later attach.
    QVERIFY(!f.autoConnectRequest);  // cleared
    // Set after attach, so the "already connecting" row shows that the state is judged when the
    // delay ends and not when it starts.
    f.state.updateConnectionStatus(status);
    f.clock.advance(std::chrono::milliseconds(499));
    QVERIFY(f.connects.isEmpty());
    f.clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(f.connects.size(), connects ? 1 : 0);
    if (!connects) return;
    f.connects.first()(false);
    QVERIFY(f.log.has(LogLevel::Warning, QStringLiteral("ConnectionScreen"),
                      QStringLiteral("Auto-connect failed to initiate")));
    // Once only.
    f.model->detach();
    f.model->attach();
    f.clock.advance(std::chrono::seconds(1));
    QCOMPARE(f.connects.size(), 1);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::ConnectionScreenModelTest)
#include "connection_screen_model_test.moc"
