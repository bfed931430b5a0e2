// The user page's model over the real connection controller, authentication service and AppState,
// the fake backend answering: the account it shows, the confirmation by state, and the logout's
// order (login screen at once; disconnect only when connected or connecting; then the logout,
// the reset and the session's clean-up), also when the disconnect fails.

#include <QSignalSpy>
#include <QtTest>

#include "services/connection/controller_fixture.h"
#include "services/screens/main_pages/user_screen_model.h"

namespace zelvane::client {

using namespace std::chrono_literals;

namespace {

// Drives the user page's model over the connection test fixture, which supplies the services and
// the fake backend. The struct hands the model callbacks that write to one list, steps, and a
// listener on the authentication service adds to the same list, so a single comparison checks the
// order across both. Logout runs partly in the background against a manual clock, so tests start
// it and then poll, moving time on, until the model's loggedOut signal arrives. Each test builds
// its own UserPage, so no state carries over.
struct UserPage : testing::Controller {
  QStringList steps;  // what the model did, in order
  bool clearSucceeds = true;
  UserScreenModel model{auth,
                        appState,
                        manager,
                        [this](std::function<void(bool)> done) {
                          steps << QStringLiteral("clear session");
                          done(clearSucceeds);
                        },
                        [this] {
                          steps << QStringLiteral("login screen");
                          return true;
                        },
                        [] { return QStringLiteral("device-42"); },
                        clock,
                        log,
                        [this] { return english; }};
  bool english = true;

  UserPage() {
    QObject::connect(&auth, &AuthService::changed, &app.context, [this] {
      // Adds an entry for each change signal that finds the user logged out, so the exact lists
      // compared below also fail when the service signals that twice.
      if (!auth.isLoggedIn()) steps << QStringLiteral("logged out");
    });
  }
  // Moves time on until the logout's background steps are over.
  bool untilLoggedOut() {
    return until([&] {
      // Each poll moves the manual clock by 100 ms, so that waits measured on it can end. The size
      // must be exactly 1: two signals arriving together would never match and the wait would
      // fail.
      clock.advance(100ms);
      return finished.size() == 1;
    });
  }
  bool logOutAndWait() {
    model.logout();
    return untilLoggedOut();
  }
  // Declared after model: the spy connects to it in its constructor, so the model must exist by
  // then.
  QSignalSpy finished{&model, &UserScreenModel::loggedOut};
};

}  // namespace

class UserScreenModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void showsTheSignedInAccount() {
    UserPage page;
    QCOMPARE(page.model.username(), QStringLiteral("ann"));
    QCOMPARE(page.model.domain(), testing::kDomain);
    QCOMPARE(page.model.deviceId(), QStringLiteral("device-42"));
  }

  void theConfirmationFollowsTheState_data() {
    QTest::addColumn<QString>("backend");  // what the backend says before the dialog opens
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("disconnects");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("server");
    const QString enNote = QStringLiteral(
        "Are you sure you want to logout?\n\nNote: Current connection will be automatically disconnected.");
    QTest::newRow("disconnected en") << "disconnected" << true << false << "Are you sure you want to logout?"
                                     << "Exit" << "Node 1";
    QTest::newRow("disconnected zh") << "disconnected" << false << false << "确定要登出吗？" << "退出" << "Node 1";
    QTest::newRow("connected en") << "connected" << true << true << enNote << "Disconnect and Exit" << "Node 1";
    QTest::newRow("connected zh") << "connected" << false << true
                                  << "确定要登出吗？\n\n注意：当前连接将会自动断开。" << "断开并退出" << "Node 1";
  }
  void theConfirmationFollowsTheState() {
    QFETCH(QString, backend);
    QFETCH(bool, english);
    QFETCH(bool, disconnects);
    QFETCH(QString, message);
    QFETCH(QString, confirm);
    QFETCH(QString, server);
    UserPage page;
    page.english = english;
    if (backend == QStringLiteral("connected")) QVERIFY(page.connectThrough());
    QCOMPARE(page.model.logoutDisconnects(), disconnects);
    QCOMPARE(page.model.logoutMessage(), message);
    QCOMPARE(page.model.logoutConfirmText(), confirm);
    QCOMPARE(page.model.connectedServerName(), server);
  }

  void aServerlessConnectingStateNamesAnUnknownServer() {
    UserPage page;
    // The fixture starts with a server chosen (Node 1), so the reset has to come first; afterwards
    // the state is Connecting with no server to name.
    page.appState.reset();
    page.appState.updateConnectionStatus(ConnectionStatus::Connecting);
    QVERIFY(page.model.logoutDisconnects());
    QCOMPARE(page.model.connectedServerName(), QStringLiteral("Unknown server"));
    page.english = false;
    QCOMPARE(page.model.connectedServerName(), QStringLiteral("未知服务器"));
  }

  void loggingOutWhileConnectedDisconnectsFirst() {
    UserPage page;
    QVERIFY(page.connectThrough());
    page.shown.clear();
    page.model.logout();
    // The login screen at once, before anything else.
    QCOMPARE(page.steps, QStringList{QStringLiteral("login screen")});
    QVERIFY(page.model.loggingOut());
    page.model.logout();  // a second press changes nothing
    QVERIFY(page.until([&] { return page.sent("/api/disconnect") == 1; }));
    QCOMPARE(page.shown.value(0), QStringLiteral("disconnecting"));
    QVERIFY(page.untilLoggedOut());
    // Counted again at the end: a second press that queued its own logout could send its request
    // only after the first had finished.
    QCOMPARE(page.sent("/api/disconnect"), 1);
    QCOMPARE(page.steps,
             (QStringList{QStringLiteral("login screen"), QStringLiteral("logged out"), QStringLiteral("clear session")}));
    QVERIFY(!page.auth.isLoggedIn());
    QCOMPARE(page.auth.password(), QString());
    QCOMPARE(page.appState.status(), ConnectionStatus::Disconnected);
    QVERIFY(!page.appState.hasServer());
    QVERIFY(!page.model.loggingOut());
  }

  void theDisconnectMessageIsShownWhileDisconnecting() {
    UserPage page;
    QVERIFY(page.connectThrough());
    QStringList messages;
    QObject::connect(&page.appState, &AppState::connectionStatusChanged, &page.app.context,
                     [&](ConnectionStatus, ConnectionStatus now) {
                       // The message is read inside the signal, because the state moves on to
                       // Disconnected and the text may be gone when the wait ends.
                       if (now == ConnectionStatus::Disconnecting) messages << page.appState.message();
                     });
    page.model.logout();
    QVERIFY(page.until([&] { return !messages.isEmpty(); }));
    QCOMPARE(messages.first(), UserScreenModel::kDisconnectingMessage);
  }

  void loggingOutWhileDisconnectedSendsNoDisconnect() {
    UserPage page;
    QVERIFY(page.logOutAndWait());
    QCOMPARE(page.sent("/api/disconnect"), 0);
    QCOMPARE(page.steps,
             (QStringList{QStringLiteral("login screen"), QStringLiteral("logged out"), QStringLiteral("clear session")}));
    QVERIFY(!page.auth.isLoggedIn());
  }

  // A refused disconnect and a failed clean-up are logged; the logout still ends.
  void failuresAreLoggedAndTheLogoutGoesOn() {
    UserPage page;
    QVERIFY(page.connectThrough());
    page.link.backend.setAnswer("POST", "/api/disconnect",
                                testing::FakeBackend::Answer::json(500, QJsonObject{{"success", false}}));
    // Both failures are set in one run, so the second warning also shows that the first did not
    // stop the steps after it.
    page.clearSucceeds = false;
    QVERIFY(page.logOutAndWait());
    QVERIFY(!page.auth.isLoggedIn());
    QVERIFY(page.log.has(LogLevel::Warning, QStringLiteral("UserScreen"), QStringLiteral("Disconnect before logout failed")));
    QVERIFY(page.log.has(LogLevel::Warning, QStringLiteral("UserScreen"), QStringLiteral("Failed to clear the session data")));
  }

  // The login screen could not be shown: the state is reset and it is shown again.
  void aFailedScreenChangeResetsAndRetries() {
    UserPage page;
    int tries = 0;
    // A second model over the page's services, since the page's own callback always returns true.
    // Here ++tries > 1 gives false on the first call and true on the second.
    UserScreenModel model(
        page.auth, page.appState, page.manager, [](std::function<void(bool)> done) { done(true); },
        [&tries] { return ++tries > 1; }, {}, page.clock, page.log);
    // An error state makes the reset visible: ending at Disconnected would prove nothing if the
    // test had started there.
    page.appState.updateConnectionStatus(ConnectionStatus::Error, QStringLiteral("Connection failed"));
    model.logout();
    // Compared straight after logout(), without waiting: the failed try, the reset and the retry
    // all take place inside the call.
    QCOMPARE(tries, 2);
    QCOMPARE(page.appState.status(), ConnectionStatus::Disconnected);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::UserScreenModelTest)
#include "user_screen_model_test.moc"
