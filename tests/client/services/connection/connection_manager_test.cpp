// The connection controller against the fake backend (real HTTP), a logged-in AuthService and the
// real server-list pieces, on a manual clock: connect to connected through the status poll, the
// double-command guards, the 15 s time-out and its fall-back, a connect the controller gave up on
// that the backend still takes, disconnect (and what counts while it runs), the server switch, the
// clean-up, and a backend that goes away.

#include <QtTest>

#include "controller_fixture.h"

namespace zelvane::client {

using namespace testing;

// Every test builds its own Controller, so no state passes between them. A check placed directly
// after a command or a clock step covers what the manager does at once, before the event loop
// runs; what depends on an HTTP answer is awaited with until. The controller's timers run on
// c.clock and the limits of the HTTP requests on c.link.clock, so a test can let one expire
// without the other. Moving a wait across a clock step changes what is tested.
class ConnectionManagerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void connectFollowsTheBackendToConnected() {
    Controller c;
    Answered answered;
    c.manager.connect(answered.done());
    // Nothing has been sent yet: the connecting state is set inside connect itself, so the screen
    // reacts to the press without waiting for the backend.
    QCOMPARE(c.appState.status(), ConnectionStatus::Connecting);
    QCOMPARE(c.appState.message(), QString("Connecting..."));
    QVERIFY(c.manager.isConnecting());
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    // True means that the backend accepted the request, not that the tunnel is up: the status
    // below is still Connecting.
    QCOMPARE(answered.value, std::optional(true));
    // The server list and the IP filter reached the backend before the connect.
    const QList<FakeBackend::Request> requests = c.link.backend.requests();
    // Keeps the first arrival of each path and leaves out the health checks, so the list shows the
    // order of the steps however often one of them is repeated.
    QStringList paths;
    for (const FakeBackend::Request& r : requests) {
      if (!r.path.endsWith("/health") && !paths.contains(r.path)) paths.append(QString::fromUtf8(r.path));
    }
    QCOMPARE(paths, (QStringList{"/api/serverlist/reload", "/api/ipfilter/reload", "/api/connect", "/api/status"}));
    const QJsonObject body = QJsonDocument::fromJson(c.link.backend.requestsTo("/api/connect").value(0).body).object();
    QCOMPARE(body.value("server_id").toString(), QString("1"));
    QCOMPARE(body.value("username").toString(), QString("ann"));
    // The request carries the password in its encrypted form. The next check guards against the
    // case where that form is the plain text itself.
    QCOMPARE(body.value("password").toString(), c.auth.backendPassword().encrypted());
    QVERIFY(body.value("password").toString() != kPlainPassword);
    QCOMPARE(c.appState.tunnelIp(), QString("198.18.0.2"));

    // Still connecting: polled every 3 s until the backend says connected.
    QCOMPARE(c.appState.status(), ConnectionStatus::Connecting);
    // The first status read came with the accepted request, so this step makes it the second. The
    // backend does not yet say connected, and the state must stay as it is.
    c.clock.advance(3s);
    QVERIFY(c.until([&] { return c.sent("/api/status") == 2; }));
    QCOMPARE(c.appState.status(), ConnectionStatus::Connecting);
    c.backendSays("connected");
    c.clock.advance(3s);
    QVERIFY(c.until([&] { return c.appState.isConnected(); }));
    QVERIFY(!c.manager.isConnecting());
    // Connected: no time-out any more, and the poll goes on.
    c.clock.advance(15s);
    QVERIFY(c.until([&] { return c.sent("/api/status") >= 7; }));
    QVERIFY2(c.appState.isConnected(), qPrintable(c.shown.join(' ')));
    QCOMPARE(c.notifier.errors, QStringList());
    // Covers the whole run, from the press to the polls: the plain password may not appear in a
    // log message at any level.
    for (const RecordingLog::Line& line : c.log.lines) QVERIFY(!line.message.contains(kPlainPassword));
  }

  void doubleCommandsAreRefused_data() {
    QTest::addColumn<QString>("scenario");
    // The first word of a scenario is the command under test and the rest is the state it meets.
    // The test body takes both from this text with startsWith and endsWith, so a new row must keep
    // the pattern.
    QTest::newRow("connect while connecting") << "connect connecting";
    QTest::newRow("connect while connected") << "connect connected";
    QTest::newRow("connect while disconnecting") << "connect disconnecting";
    QTest::newRow("disconnect while disconnecting") << "disconnect disconnecting";
    QTest::newRow("disconnect while disconnected") << "disconnect disconnected";
    QTest::newRow("connect without a server") << "connect no server";
  }
  void doubleCommandsAreRefused() {
    QFETCH(QString, scenario);
    Controller c;
    // The order of the branches matters because "disconnected" also ends with "connected". Without
    // its exclusion, the row "disconnect disconnected" would first build a connection. It matches
    // no branch and so meets the fresh, disconnected controller.
    if (scenario == "connect connecting") {
      c.manager.connect();
    } else if (scenario.endsWith("connected") && scenario != "disconnect disconnected") {
      QVERIFY(c.connectThrough());
    } else if (scenario.endsWith("disconnecting")) {
      QVERIFY(c.connectThrough());
      c.manager.disconnect();
    } else if (scenario == "connect no server") {
      c.appState.reset();
    }
    // Forgets the requests of the set-up. A connect or disconnect started just above has not been
    // sent yet, because the loop has not run, so it still counts below.
    c.link.backend.clearRequests();
    const QString before = c.appState.statusName();
    Answered second;
    // A scenario that begins with "disconnect" does not begin with "connect", so this test alone
    // separates the two commands.
    if (scenario.startsWith("connect")) {
      c.manager.connect(second.done());
    } else {
      c.manager.disconnect(second.done());
    }
    QVERIFY(c.until([&] { return second.calls == 1; }));
    QCOMPARE(second.value, std::optional(false));
    // A refused command must leave the shown state alone; the name is compared with the one taken
    // just before the command.
    QCOMPARE(c.appState.statusName(), before);
    // One request is the set-up's own connect, still on its way when the list was cleared. Two
    // would mean that the second press got through.
    const int expectedConnects = scenario == "connect connecting" ? 1 : 0;
    // Also waits for a running disconnect to end, so that a connect wrongly queued behind it would
    // have its chance to appear before the counts are checked.
    QVERIFY(c.until([&] { return !c.manager.isDisconnecting() && c.sent("/api/connect") == expectedConnects; }));
    QCOMPARE(c.sent("/api/connect"), expectedConnects);
    QCOMPARE(c.sent("/api/disconnect"), scenario.endsWith("disconnecting") ? 1 : 0);
    if (scenario == "connect no server") {
      QCOMPARE(c.notifier.warnings, QStringList{"Please select a server first"});
    } else if (scenario.startsWith("connect") && scenario != "connect disconnecting") {
      QVERIFY(c.log.has(LogLevel::Warning, "ConnectionManager", "Connect blocked - already connecting or connected"));
    }
  }

  // A connect the backend never answers.
  void theTimeOutBecomesAnErrorThenDisconnected() {
    Controller c;
    // The answer must be set before the connect, or the request would get the fake backend's
    // normal reply.
    c.link.backend.setAnswer("POST", "/api/connect", FakeBackend::Answer::silent());
    Answered answered;
    c.manager.connect(answered.done());
    QVERIFY(c.until([&] { return c.sent("/api/connect") == 1; }));
    // One millisecond short of the limit, then the last one: 14,999 ms leaves the state untouched
    // and 15,000 ms turns it into the error. The same pair below pins the 3 s for which the error
    // stays on screen.
    c.clock.advance(14'999ms);
    QCOMPARE(c.appState.status(), ConnectionStatus::Connecting);
    QCOMPARE(answered.calls, 0);
    c.clock.advance(1ms);
    // The error is shown in the same clock step, without waiting for the HTTP request, which is
    // still open.
    QCOMPARE(c.appState.status(), ConnectionStatus::Error);
    QCOMPARE(c.appState.message(), kTimeoutText);
    QVERIFY(!c.manager.isConnecting());
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    QCOMPARE(answered.value, std::optional(false));
    QCOMPARE(c.notifier.errors, QStringList{kTimeoutText});
    c.clock.advance(2'999ms);
    QCOMPARE(c.appState.status(), ConnectionStatus::Error);
    c.clock.advance(1ms);
    QCOMPARE(c.appState.status(), ConnectionStatus::Disconnected);
    QCOMPARE(c.appState.message(), QString("Disconnected"));
    // The request's own limits end later and change nothing: one notice, no second state.
    c.clock.advance(20s);
    // Only now does the link's own clock move, which ends the HTTP request that the controller
    // gave up long before. Its failure must be recognised as belonging to an abandoned connect, or
    // it would bring a second notice and a second answer to the caller.
    c.link.clock.advance(25s);
    QVERIFY(c.until([&] {
      return c.log.has(LogLevel::Debug, "ConnectionManager", "Ignoring the failure of an abandoned connect request");
    }));
    QCOMPARE(c.appState.status(), ConnectionStatus::Disconnected);
    QCOMPARE(c.notifier.errors.size(), 1);
    QCOMPARE(answered.calls, 1);
    // The operation's name must be free again at the end, even though the request outlived the
    // connect it belonged to.
    QVERIFY(!c.operations.isActive("wan_connect"));
  }

  // The backend takes a connect after the controller gave it up: the UI never shows it connected,
  // and the session it built is ended at the backend.
  void aConnectGivenUpIsNeverShownAndItsSessionIsEnded_data() {
    // The rows differ in where the connect stands when it is given up: its request not yet sent,
    // already accepted but still connecting, or overtaken by the user's disconnect.
    QTest::addColumn<QString>("when");
    QTest::newRow("answered after the time-out") << "late answer";
    QTest::newRow("accepted, never connected in time") << "accepted";
    QTest::newRow("answered after a disconnect") << "disconnect";
  }
  void aConnectGivenUpIsNeverShownAndItsSessionIsEnded() {
    QFETCH(QString, when);
    Controller c;
    Answered answered;
    c.manager.connect(answered.done());
    if (when == "accepted") {
      QVERIFY(c.until([&] { return answered.calls == 1; }));
      // The clock jumps past four polls and the time-out without the loop running in between. The
      // polls are therefore sent but still unanswered when the time-out strikes.
      c.clock.advance(15s);
    } else {
      // Up to the connect request, which is queued but not yet sent: the loop has not run since.
      QVERIFY(QTest::qWaitFor([&] { return c.operations.isActive("wan_connect"); }));
      c.clock.runDue();
      if (when == "late answer") {
        // The time-out comes before the loop can send the queued request, so the backend accepts a
        // connect that the controller has already reported as failed.
        c.clock.advance(15s);
      } else {
        c.manager.disconnect();
      }
    }
    QVERIFY2(c.appState.status() == ConnectionStatus::Error || c.appState.status() == ConnectionStatus::Disconnecting,
             qPrintable(c.shown.join(' ')));
    // Whatever the backend still says about that session, then every pause of the procedure.
    c.backendSays("connected");
    // After a disconnect two are due: the user's own, and a second for the session that the
    // backend builds when it takes the late connect. In the other rows only the clean-up sends
    // one.
    const int expectedDisconnects = when == "disconnect" ? 2 : 1;
    QVERIFY(c.until([&] { return c.sent("/api/disconnect") == expectedDisconnects; }));
    c.backendSays("disconnected");
    // Steps of one second let answers arrive between the timers, where a single jump of ten
    // seconds would fire all of them first.
    for (int i = 0; i < 10; ++i) c.advance(1s);
    QVERIFY(c.until([&] { return !c.operations.isActive("timeout_cleanup_disconnect"); }));
    if (when == "accepted") {
      // The polls of 3, 6, 9 and 12 s are answered after the time-out: none of them counts.
      QVERIFY(c.until([&] {
        int dropped = 0;
        // Counts the reads that were recognised as out of date. Fewer than four would mean that an
        // answer was taken at its word or is still on its way.
        for (const RecordingLog::Line& line : c.log.lines) dropped += line.message.startsWith("Dropping a status read");
        return dropped == 4;
      }));
    }
    QCOMPARE(c.sent("/api/connect"), 1);
    QCOMPARE(c.sent("/api/disconnect"), expectedDisconnects);
    // The list is searched for a whole entry, so "disconnected" does not match.
    QVERIFY2(!c.shown.contains("connected"), qPrintable(c.shown.join(' ')));
    QCOMPARE(c.appState.status(), ConnectionStatus::Disconnected);
    // Only the accepted row had its answer before the time-out, and that true is not taken back.
    // In the other rows the caller learns that the connect failed.
    QCOMPARE(answered.value, std::optional(when == "accepted"));
    QVERIFY(c.notifier.errors.size() <= 1);
  }

  void disconnectEndsTheSession_data() {
    QTest::addColumn<bool>("backendAccepts");
    QTest::newRow("accepted") << true;
    QTest::newRow("refused") << false;
  }
  void disconnectEndsTheSession() {
    QFETCH(bool, backendAccepts);
    Controller c;
    QVERIFY(c.connectThrough());
    // Kept to prove that a refused disconnect restores the running session's start time instead of
    // beginning a new one.
    const QDateTime since = c.appState.connectedTime();
    if (!backendAccepts) {
      c.link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::json(500, QJsonObject{}));
    }
    Answered answered;
    c.manager.disconnect(answered.done());
    // Set at once, before the request is sent, as with connect.
    QCOMPARE(c.appState.status(), ConnectionStatus::Disconnecting);
    QCOMPARE(c.appState.message(), QString("Disconnecting..."));
    QVERIFY(c.manager.isDisconnecting());
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    QCOMPARE(answered.value, std::optional(backendAccepts));
    QVERIFY(!c.manager.isDisconnecting());
    QCOMPARE(c.sent("/api/disconnect"), 1);
    if (backendAccepts) {
      QCOMPARE(c.appState.status(), ConnectionStatus::Disconnected);
      QCOMPARE(c.appState.message(), QString("Disconnected"));
      QVERIFY(!c.appState.connectedTime().isValid());
      // The poll has stopped.
      const int polls = c.sent("/api/status");
      c.advance(10s);
      QCOMPARE(c.sent("/api/status"), polls);
      QCOMPARE(c.notifier.errors, QStringList());
    } else {
      // Back to what it was, and the user is told.
      QCOMPARE(c.appState.status(), ConnectionStatus::Connected);
      QCOMPARE(c.appState.connectedTime(), since);
      QCOMPARE(c.notifier.errors.size(), 1);
      QVERIFY(c.log.has(LogLevel::Warning, "ConnectionManager", "Disconnect failed, but resetting all flags to allow retry"));
    }
  }

  // A disconnect (also a switch's) the backend takes 10 s to answer: no status read in that time
  // counts, no connect starts beside it, and its time-out shows what the backend holds then.
  void duringADisconnectOnlyItsAnswerCounts_data() {
    QTest::addColumn<bool>("switching");
    QTest::addColumn<QString>("atTheEnd");
    QTest::addColumn<bool>("pushedDisconnected");
    QTest::newRow("disconnect, still connected at the end") << false << "connected" << false;
    QTest::newRow("disconnect, ended by the request after all") << false << "disconnected" << false;
    QTest::newRow("disconnect, pushed disconnected meanwhile") << false << "disconnected" << true;
    QTest::newRow("switch, still connected at the end") << true << "connected" << false;
    QTest::newRow("switch, ended by the request after all") << true << "disconnected" << false;
  }
  void duringADisconnectOnlyItsAnswerCounts() {
    QFETCH(bool, switching);
    QFETCH(QString, atTheEnd);
    QFETCH(bool, pushedDisconnected);
    Controller c;
    QVERIFY(c.connectThrough());
    const QDateTime since = c.appState.connectedTime();
    // The disconnect stays open for the whole test and can end only at the request's own limit.
    c.link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::silent());
    Answered answered;
    if (switching) {
      c.manager.selectServer(kSecond, answered.done());
    } else {
      c.manager.disconnect(answered.done());
    }
    QVERIFY(c.until([&] { return c.sent("/api/disconnect") == 1; }));
    // Cleared only after the disconnect has arrived, so the counts below cover the time during it
    // and after it.
    c.link.backend.clearRequests();
    c.shown.clear();

    // The backend still reports the session while it is being ended.
    for (int i = 0; i < 3; ++i) c.advance(3s);
    bool read = false;
    // An explicit refresh still asks the backend and calls back, but what it reads must not
    // replace Disconnecting. It is also the one status request counted below.
    c.manager.refreshStatus([&] { read = true; });
    QVERIFY(c.until([&] { return read; }));
    QCOMPARE(c.sent("/api/status"), 1);  // the poll stopped
    QCOMPARE(c.appState.status(), ConnectionStatus::Disconnecting);
    QVERIFY(c.manager.isDisconnecting());

    // Then the end of it: the disconnect is still running, so a connect is still refused.
    c.backendSays("disconnected");
    // Stands for an event that sets the state directly, past the manager. It does change what is
    // shown, while the disconnect itself goes on.
    if (pushedDisconnected) c.appState.updateConnectionStatus(ConnectionStatus::Disconnected, QString("Disconnected"));
    read = false;
    c.manager.refreshStatus([&] { read = true; });
    QVERIFY(c.until([&] { return read; }));
    // The read said disconnected in all rows, yet only the pushed row shows it: a read does not
    // count during the disconnect.
    QCOMPARE(c.appState.statusName(), QString(pushedDisconnected ? "disconnected" : "disconnecting"));
    QVERIFY(c.manager.isDisconnecting());
    Answered pressed;
    // Refused even where the screen already says disconnected. The guard looks at the running
    // request, because a connect sent now could be ended by the disconnect still in progress.
    c.manager.connect(pressed.done());
    QVERIFY(c.until([&] { return pressed.calls == 1; }));
    QCOMPARE(pressed.value, std::optional(false));
    QVERIFY(!c.manager.isConnecting());

    // The request's 10 s limit: the backend's state is read and shown.
    c.backendSays(atTheEnd);
    c.advance(1s);
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    // False in every row, even where the session did end: the caller is told about the request,
    // and the state shows the outcome.
    QCOMPARE(answered.value, std::optional(false));
    QVERIFY(!c.manager.isDisconnecting());
    QCOMPARE(c.appState.statusName(), atTheEnd);
    // The shown list was emptied while disconnecting, so one entry means a single return to
    // connected at the end, with no flicker before it.
    QVERIFY2(c.shown.count("connected") == (atTheEnd == "connected" ? 1 : 0), qPrintable(c.shown.join(' ')));
    if (atTheEnd == "connected") {
      QCOMPARE(c.appState.connectedTime(), since);
      // Followed again by the poll.
      const int reads = c.sent("/api/status");
      c.clock.advance(3s);
      QVERIFY(c.until([&] { return c.sent("/api/status") == reads + 1; }));
    }
    // A failed switch stays on the old server and connects nowhere.
    c.advance(2s);
    QCOMPARE(c.sent("/api/connect"), 0);
    QCOMPARE(c.appState.currentServer()->id, QString("1"));
  }

  // A pushed error overrules a connect whose request the backend then accepts: the time-out still
  // ends its connecting phase and the session it built, so the next connect can run.
  void aConnectUnderAPushedErrorEndsAtTheTimeOut() {
    Controller c;
    Answered answered;
    c.manager.connect(answered.done());
    QVERIFY(QTest::qWaitFor([&] { return c.operations.isActive("wan_connect"); }));
    // Pushed while the request is pending: the shown state and the manager's own connecting phase
    // now differ, which is the case under test.
    c.appState.updateConnectionStatus(ConnectionStatus::Error, QString("Gateway unreachable"));
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    QCOMPARE(answered.value, std::optional(true));
    // Judged by the shown state alone the connect would be over, but its request was accepted and
    // the backend is building a session. The phase must stay open until something ends it.
    QVERIFY(c.manager.isConnecting());
    c.clock.advance(15s);
    QVERIFY(!c.manager.isConnecting());
    QCOMPARE(c.appState.status(), ConnectionStatus::Error);
    // The pushed message names the real cause, so the time-out ends the phase without writing its
    // own text over it.
    QCOMPARE(c.appState.message(), QString("Gateway unreachable"));
    QVERIFY(c.until([&] {
      return c.sent("/api/disconnect") == 1 && !c.operations.isActive("timeout_cleanup_disconnect");
    }));
    // Only a connect that runs through proves that neither a flag nor an operation was left behind
    // to block it.
    QVERIFY(c.connectThrough());
    QCOMPARE(c.sent("/api/connect"), 2);
  }

  // The app shuts down while a switch's disconnect runs: it still reaches the backend, but nothing
  // follows it.
  void disposeEndsASwitchInProgress() {
    Controller c;
    QVERIFY(c.connectThrough());
    c.link.backend.clearRequests();
    Answered answered;
    c.manager.selectServer(kSecond, answered.done());
    // Comes before the loop has run, so the disconnect is still queued. Dispose clears the flag at
    // once but must not cancel the request, or the session would outlive the app.
    c.manager.dispose();
    QVERIFY(!c.manager.isDisconnecting());
    QVERIFY(c.until([&] { return c.sent("/api/disconnect") == 1 && !c.operations.isActive("wan_disconnect"); }));
    // Lets the switch's 1 s pause pass, after which it would have changed the server and
    // connected.
    c.advance(2s);
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    QCOMPARE(answered.value, std::optional(false));
    QVERIFY(!c.manager.isConnecting());
    QCOMPARE(c.appState.currentServer()->id, QString("1"));
    QCOMPARE(c.sent("/api/connect"), 0);
  }

  void switchingWhileConnectedIsOneDisconnectAndOneConnect() {
    Controller c;
    QVERIFY(c.connectThrough());
    c.link.backend.clearRequests();
    // Keeps the new connect in its connecting phase; with "connected" the first status read could
    // complete it before the checks on the pause and the messages.
    c.backendSays("connecting");
    Answered answered;
    c.manager.selectServer(kSecond, answered.done());
    QCOMPARE(c.appState.status(), ConnectionStatus::Disconnecting);
    // The disconnect has been answered and the pause has begun; the clock stands still until the
    // test moves it.
    QVERIFY(c.until([&] { return c.appState.status() == ConnectionStatus::Disconnected; }));
    // A second press during the pause changes nothing.
    Answered pressed;
    // The state reads disconnected here, so the refusal rests on the switch still being in
    // progress. Otherwise this press would connect to the old server and the switch would add a
    // second connect.
    c.manager.connect(pressed.done());
    QVERIFY(c.until([&] { return pressed.calls == 1; }));
    QCOMPARE(pressed.value, std::optional(false));
    QCOMPARE(c.sent("/api/connect"), 0);
    c.clock.advance(999ms);
    // The selection changes only when the 1 s pause ends, not when the user picks. A switch that
    // fails before then can therefore stay on the old server.
    QCOMPARE(c.appState.currentServer()->id, QString("1"));
    c.clock.advance(1ms);
    QCOMPARE(c.appState.currentServer()->id, QString("2"));
    QCOMPARE(c.appState.selectionSource(), ServerSelectionSource::UserSelection);
    QCOMPARE(c.appState.message(), QString("Switching to Node 2..."));
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    QCOMPARE(answered.value, std::optional(true));
    c.backendSays("connected");
    c.clock.advance(3s);
    QVERIFY(c.until([&] { return c.appState.isConnected(); }));
    QCOMPARE(c.sent("/api/disconnect"), 1);
    QCOMPARE(c.sent("/api/connect"), 1);
    // The count alone would not show which server was meant; the body must name the second one.
    const QJsonObject body = QJsonDocument::fromJson(c.link.backend.requestsTo("/api/connect").value(0).body).object();
    QCOMPARE(body.value("server_id").toString(), QString("2"));
  }

  void selectingAServer_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("connects");
    QTest::newRow("the current one: nothing") << "1" << 0;
    QTest::newRow("another while disconnected: a connect") << "2" << 1;
  }
  void selectingAServer() {
    QFETCH(QString, server);
    QFETCH(int, connects);
    Controller c;
    Answered answered;
    c.manager.selectServer(server == "1" ? kFirst : kSecond, answered.done());
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    // Selecting the current server reports false although nothing failed: true stands for a
    // connect that was started and accepted.
    QCOMPARE(answered.value, std::optional(connects == 1));
    QCOMPARE(c.sent("/api/connect"), connects);
    QCOMPARE(c.sent("/api/disconnect"), 0);
    QCOMPARE(c.appState.currentServer()->id, server);
  }

  void aBackendThatGoesAwayLeavesAConsistentState_data() {
    QTest::addColumn<bool>("connected");
    QTest::newRow("during the connect request") << false;
    QTest::newRow("while connected") << true;
  }
  void aBackendThatGoesAwayLeavesAConsistentState() {
    QFETCH(bool, connected);
    Controller c;
    Answered answered;
    if (connected) {
      QVERIFY(c.connectThrough());
      c.link.backend.stop();
      // One poll interval. The failed read is how a connected controller learns that the backend
      // has gone.
      c.clock.advance(3s);
      QVERIFY(c.until([&] { return c.appState.status() == ConnectionStatus::Disconnected; }));
    } else {
      c.link.backend.setAnswer("POST", "/api/connect", FakeBackend::Answer::silent());
      c.manager.connect(answered.done());
      QVERIFY(c.until([&] { return c.sent("/api/connect") == 1; }));
      // The request is already at the backend, so stopping it breaks an open exchange rather than
      // refusing a new one. The connect must fail on that, with no help from the 15 s time-out,
      // whose clock does not move.
      c.link.backend.stop();
      QVERIFY(c.until([&] { return answered.calls == 1; }));
      QCOMPARE(answered.value, std::optional(false));
      QCOMPARE(c.appState.status(), ConnectionStatus::Error);
      QCOMPARE(c.appState.message(), QString("Connection failed"));
      QCOMPARE(c.notifier.errors.size(), 1);
    }
    QVERIFY(!c.manager.isConnecting());
    QVERIFY(!c.manager.isDisconnecting());
    const QString settled = c.appState.statusName();
    // Unlike the error of a time-out, which gives way to disconnected after 3 s, this one stays.
    // No timer left over from the connect may change it within the 30 s.
    c.advance(30s);
    QCOMPARE(c.appState.statusName(), settled);
    // In the connected row the search starts after the first "connected", which is legitimate; in
    // the other row indexOf is not used and the whole list is searched.
    QVERIFY(!c.shown.mid(connected ? c.shown.indexOf("connected") + 1 : 0).contains("connected"));
    // The screen's clean-up after a failed press finds nothing left to undo.
    c.manager.forceCleanupConnectionState();
    QCOMPARE(c.appState.statusName(), settled);
  }

  void forceCleanupTurnsAConnectInProgressIntoAnError() {
    Controller c;
    c.link.backend.setAnswer("POST", "/api/connect", FakeBackend::Answer::silent());
    Answered answered;
    c.manager.connect(answered.done());
    QVERIFY(c.until([&] { return c.sent("/api/connect") == 1; }));
    // Takes effect at once while the request is still open, so the caller's answer has to come
    // from the clean-up and not from the backend.
    c.manager.forceCleanupConnectionState();
    QCOMPARE(c.appState.status(), ConnectionStatus::Error);
    QCOMPARE(c.appState.message(), QString("Connection failed"));
    QVERIFY(!c.manager.isConnecting());
    QVERIFY(c.until([&] { return answered.calls == 1; }));
    QCOMPARE(answered.value, std::optional(false));
    // No time-out after a clean-up.
    c.advance(20s);
    QCOMPARE(c.appState.status(), ConnectionStatus::Error);
    QCOMPARE(c.notifier.errors, QStringList());
  }

  void aStaleInBetweenStateIsReadFromTheBackend() {
    Controller c;
    // Sets the state directly, so it says connecting while the manager has no connect running. No
    // timer or answer would ever move it on.
    c.appState.updateConnectionStatus(ConnectionStatus::Connecting, QString("Connecting..."));
    c.backendSays("connected");
    c.manager.checkAndFixStateInconsistency();
    QVERIFY(c.until([&] { return c.appState.isConnected(); }));
    QVERIFY(c.log.has(LogLevel::Warning, "ConnectionManager", "Detected state inconsistency, fixing..."));
  }

  void aRefreshDoesNotReplaceAnErrorWithAnInBetweenState_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("shown");
    // An in-between state from the backend would hide the error before the user has read it. A
    // settled answer such as disconnected is taken over.
    QTest::newRow("connecting") << "connecting" << "error";
    QTest::newRow("disconnecting") << "disconnecting" << "error";
    QTest::newRow("disconnected") << "disconnected" << "disconnected";
  }
  void aRefreshDoesNotReplaceAnErrorWithAnInBetweenState() {
    QFETCH(QString, backend);
    QFETCH(QString, shown);
    Controller c;
    c.appState.updateConnectionStatus(ConnectionStatus::Error, QString("Connection failed"));
    c.backendSays(backend);
    bool done = false;
    c.manager.refreshStatus([&] { done = true; });
    QVERIFY(c.until([&] { return done; }));
    QCOMPARE(c.appState.statusName(), shown);
  }

  void pingServersAsksTheBackendOnce() {
    Controller c;
    c.link.backend.setAnswer("POST", "/api/servers/ping", FakeBackend::Answer::silent());
    Answered first;
    Answered second;
    // Both calls come before the loop runs, so the second is refused on the first one's running
    // state, not on an answer from the backend.
    c.manager.pingServers(first.done());
    c.manager.pingServers(second.done());
    QVERIFY(c.until([&] { return second.calls == 1 && c.sent("/api/servers/ping") == 1; }));
    QCOMPARE(second.value, std::optional(false));
    // The backend link's own limit (20 s) ends it silently: results may still come as events.
    c.link.clock.advance(20s);
    QVERIFY(c.until([&] { return first.calls == 1; }));
    QCOMPARE(first.value, std::optional(false));
    QCOMPARE(c.notifier.errors, QStringList());
    QCOMPARE(c.sent("/api/servers/ping"), 1);
  }
};

}  // namespace zelvane::client

// No window system is needed: the manual clocks and the fake backend require only the event loop
// of a QCoreApplication.
QTEST_GUILESS_MAIN(zelvane::client::ConnectionManagerTest)
#include "connection_manager_test.moc"
