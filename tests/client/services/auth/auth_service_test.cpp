// AuthService against the fake backend: what the login sends and stores (the secure entry only
// in the encrypted form the backend received, removed when remember is off), the best server
// handed to AppState as the backend's push, a refused login or a failed store leaving the
// previous user in place, logout (also one while a login still runs: the logout wins), and no
// form of the password in any log line or failure text.

#include <QSignalSpy>
#include <QtTest>

#include "services/api/api_test_support.h"
#include "services/auth/auth_service.h"
#include "services/config/simple_encryptor.h"
#include "support/memory_storage.h"

namespace zelvane::client {

using namespace testing;

namespace {

const QString kDomain = QStringLiteral("corp.example");
// The name and ping return in the log line checked below, "Tokyo 2 (23ms)", so changing them here
// means changing that text as well.
const QJsonObject kBest{{"id", "7"}, {"name", "Tokyo 2"}, {"server_name", "gw7.corp.example"}, {"server_port", 8007},
                        {"ping", 23}};

// Without the best server the key is left out altogether rather than set to null.
QJsonObject loginAnswer(bool withBest = true) {
  QJsonObject data{{"displayName", "Alice"}};
  if (withBest) data.insert("best_server", kBest);
  return {{"success", true}, {"message", "Login successful"}, {"data", data}};
}

// Sent with HTTP status 200, so the refusal can be recognised only from the body; its error_code
// 202 is what the failed login reports as its code.
const QByteArray kRefused =
    R"({"success":false,"error":{"error_code":202,"error_type":"auth_failed","message":"Authentication failed"}})";

// Everything a login touches, with members declared in the order they depend on one another: auth
// comes last since it takes references to the others. AuthService and AppState write to log, while
// the transport and ApiService write to link.log.
struct Session {
  Session() {
    link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, loginAnswer()));
  }
  // Runs a login to its end. The wait moves the manual clock on each pass, since otherwise the
  // credential save would never start and the outcome would never come.
  ApiResult<UserInfo> login(const QString& user, const QString& password, bool remember, const QString& domain) {
    Outcome<UserInfo> outcome;
    auth.login(user, password, remember, domain, &link.context, outcome.done());
    // The credential writes run as a named operation, started on the manual clock.
    if (!QTest::qWaitFor([&] {
          link.clock.runDue();
          return outcome.result.has_value();
        })) {
      // If no outcome arrives in time, the caller gets a failure of type "test" with code 0, so a
      // hang shows up as a failed check instead of a read of an empty optional.
      return ApiResult<UserInfo>::failure(ApiException(0, "test", "no outcome"));
    }
    return *outcome.result;
  }
  // False means either that removal was reported as failed or that no report came within the wait.
  bool logout() {
    std::optional<bool> removed;
    auth.logout(&link.context, [&](bool ok) { removed = ok; });
    return QTest::qWaitFor([&] {
             link.clock.runDue();
             return removed.has_value();
           }) &&
           *removed;
  }
  // With no login request yet it returns an empty object, so looking up a field gives an empty
  // string.
  QJsonObject lastLoginBody() const {
    const QList<FakeBackend::Request> requests = link.backend.requestsTo("/api/login");
    return requests.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(requests.last().body).object();
  }

  BackendLink link;
  ApiService api{*link.transport, link.log};
  MemoryStorage storage;
  RecordingLog log;
  AppState appState{log, link.clock};
  // Shares the link's manual clock, so a save stays pending until a test calls runDue. The logout
  // tests use this to step in while a save is waiting.
  AsyncOperationManager operations{link.clock};
  AuthService auth{api, storage, appState, operations, log};
};

}  // namespace

class AuthServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void loginStoresWhatTheUserAskedFor_data() {
    QTest::addColumn<bool>("remember");
    QTest::newRow("remember") << true;
    QTest::newRow("do not remember") << false;
  }
  void loginStoresWhatTheUserAskedFor() {
    QFETCH(bool, remember);
    Session s;
    // An older entry is put in first, so the row without remember proves that the entry is removed
    // and not merely left unwritten.
    s.storage.secure.insert("password", "an earlier password");
    QSignalSpy changed(&s.auth, &AuthService::changed);
    const ApiResult<UserInfo> result = s.login("alice", kPlainPassword, remember, kDomain);
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().toString()));
    QCOMPARE(result.value().displayName, QString("Alice"));

    const QString sent = s.lastLoginBody().value("password").toString();
    // Comparing two separate encryptions works only because encrypt gives the same text for the
    // same input.
    QCOMPARE(sent, SimpleEncryptor().encrypt(kPlainPassword));
    QCOMPARE(s.lastLoginBody().value("username").toString(), QString("alice"));
    QCOMPARE(s.storage.secure.value("password"), remember ? sent : QString());
    QCOMPARE(s.storage.secure.contains("password"), remember);
    // The fallback is the opposite of the expected value, so a flag that was never stored fails
    // the check in both rows.
    QCOMPARE(s.storage.bools.value("remember_credentials", !remember), remember);
    QCOMPARE(s.storage.strings.value("username"), QString("alice"));
    QCOMPARE(s.storage.strings.value("domain"), kDomain);

    QCOMPARE(s.auth.username(), QString("alice"));
    // The password is kept in memory for the session even when remember is off; only the stored
    // copy depends on that choice.
    QCOMPARE(s.auth.password(), kPlainPassword);
    QCOMPARE(s.auth.backendPassword().encrypted(), sent);
    QCOMPARE(s.auth.domain(), kDomain);
    QCOMPARE(s.auth.rememberCredentials(), remember);
    QVERIFY(s.auth.autoConnectPending());
    QVERIFY(changed.size() >= 1);
  }

  void theBestServerIsTheBackendsPush() {
    Session s;
    QVERIFY(s.login("alice", kPlainPassword, false, kDomain).ok());
    QCOMPARE(s.auth.bestServer()->id, QString("7"));
    QCOMPARE(s.appState.currentServer()->id, QString("7"));
    QCOMPARE(s.appState.selectionSource(), ServerSelectionSource::BackendPush);
    QVERIFY(s.log.has(LogLevel::Info, "AuthService", "Best server selected: Tokyo 2 (23ms)"));

    // The user's own choice of another server stays.
    Server chosen;
    // The backend offers server 7 again at the next login, yet 3 must remain current: a push does
    // not replace a user's selection.
    chosen.id = "3";
    chosen.name = "Osaka";
    s.appState.selectServer(chosen, ServerSelectionSource::UserSelection);
    QVERIFY(s.login("alice", kPlainPassword, false, kDomain).ok());
    QCOMPARE(s.appState.currentServer()->id, QString("3"));

    // A login without a best server must also drop the one kept from the earlier login, so
    // bestServer is empty afterwards instead of still being 7.
    s.link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, loginAnswer(false)));
    QVERIFY(s.login("alice", kPlainPassword, false, kDomain).ok());
    QVERIFY(!s.auth.bestServer());
    QVERIFY(s.log.has(LogLevel::Warning, "AuthService", "No best_server found in login response"));
  }

  void aFailedLoginKeepsThePreviousUser_data() {
    QTest::addColumn<bool>("refused");  // by the backend; else the credentials cannot be stored
    QTest::newRow("refused by the backend") << true;
    QTest::newRow("credentials not stored") << false;
  }
  void aFailedLoginKeepsThePreviousUser() {
    QFETCH(bool, refused);
    Session s;
    QVERIFY(s.login("alice", kPlainPassword, true, kDomain).ok());
    // The first login set this flag. It is cleared so that finding it unset at the end shows the
    // failed login did not raise it.
    s.auth.clearAutoConnectPending();
    // A full copy of the storage after the good login, against which the entries are compared once
    // the second login has failed.
    const MemoryStorage before = s.storage;
    if (refused) {
      s.link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::raw(200, kRefused));
    } else {
      s.storage.failWrites = true;
    }
    // Created after the first login, so the expected count of 0 covers the failed attempt alone.
    QSignalSpy changed(&s.auth, &AuthService::changed);
    const ApiResult<UserInfo> result = s.login("bob", "other-secret", false, refused ? "other.example" : "");
    QVERIFY(!result.ok());
    if (refused) {
      QCOMPARE(result.error().code(), 202);
      QCOMPARE(result.error().type(), QString("auth_failed"));
    } else {
      QCOMPARE(result.error().code(), 1);
    }
    QCOMPARE(changed.size(), 0);
    QCOMPARE(s.auth.username(), QString("alice"));
    QCOMPARE(s.auth.password(), kPlainPassword);
    QCOMPARE(s.auth.domain(), kDomain);
    QVERIFY(s.auth.rememberCredentials());
    QVERIFY(!s.auth.autoConnectPending());
    // Of the stored entries only the domain may have changed.
    QCOMPARE(s.storage.secure, before.secure);
    QCOMPARE(s.storage.bools, before.bools);
    QCOMPARE(s.storage.strings.value("username"), QString("alice"));
    // A refused login still leaves its domain in storage, while auth.domain() above stays with the
    // previous user. In the other row the domain is empty and writes fail, so the stored value is
    // unchanged.
    QCOMPARE(s.storage.strings.value("domain"), refused ? QString("other.example") : kDomain);
    QVERIFY(s.log.has(LogLevel::Error, "AuthService", "Login failed"));
  }

  void logoutForgetsTheUserButKeepsNameAndDomain() {
    Session s;
    QVERIFY(s.login("alice", kPlainPassword, true, kDomain).ok());
    QSignalSpy changed(&s.auth, &AuthService::changed);
    QVERIFY(s.logout());
    QCOMPARE(changed.size(), 1);
    QVERIFY(!s.auth.isLoggedIn());
    QVERIFY(s.auth.password().isEmpty());
    QVERIFY(s.auth.backendPassword().isEmpty());
    QVERIFY(!s.auth.bestServer());
    QVERIFY(!s.auth.autoConnectPending());
    QVERIFY(!s.storage.secure.contains("password"));
    QVERIFY(!s.storage.bools.contains("remember_credentials"));
    QCOMPARE(s.storage.strings.value("username"), QString("alice"));
    QCOMPARE(s.storage.strings.value("domain"), kDomain);

    // Removing entries counts as a write for this storage, so the second logout reports false and
    // logs the failure.
    s.storage.failWrites = true;
    QVERIFY(!s.logout());
    QVERIFY(s.log.has(LogLevel::Error, "AuthService", "Failed to clear stored credentials"));
  }

  // A logout while a login runs wins, whichever step of the login it meets.
  void aLogoutVoidsALoginStillRunning_data() {
    QTest::addColumn<bool>("duringTheSave");  // else while the backend's answer is on its way
    QTest::newRow("answer arrives after the logout") << false;
    QTest::newRow("credentials saved after the logout") << true;
  }
  void aLogoutVoidsALoginStillRunning() {
    QFETCH(bool, duringTheSave);
    Session s;
    std::optional<bool> removed;
    // Shared by both rows, which differ only in when it is called: from the request handler, or
    // once the save has become active.
    const auto logout = [&] { s.auth.logout(&s.link.context, [&](bool ok) { removed = ok; }); };
    if (!duringTheSave) {
      // Before the backend writes its answer, so the answer reaches the client after the logout.
      connect(&s.link.backend, &FakeBackend::requestReceived, &s.link.context, [&](const FakeBackend::Request& r) {
        if (r.path == "/api/login") logout();
      });
    }
    QSignalSpy changed(&s.auth, &AuthService::changed);
    Outcome<UserInfo> outcome;
    s.auth.login("alice", kPlainPassword, true, kDomain, &s.link.context, outcome.done());
    if (duringTheSave) {
      // The operation name ends in the user name. The clock is not moved during this wait, so the
      // save is registered but held back when the logout comes in.
      QVERIFY(QTest::qWaitFor([&] { return s.operations.isActive("save_auth_data_alice"); }));
      logout();
    }
    // Now the clock moves, letting the held save and the logout's removal both finish. Waiting for
    // both results ensures that the storage checks below see the final state.
    QVERIFY(QTest::qWaitFor([&] {
      s.link.clock.runDue();
      return outcome.result.has_value() && removed.has_value();
    }));
    QVERIFY(*removed);
    QCOMPARE(changed.size(), 1);  // the logout's own
    QVERIFY(!s.auth.isLoggedIn());
    QVERIFY(s.auth.password().isEmpty());
    QVERIFY(s.auth.backendPassword().isEmpty());
    QVERIFY(!s.auth.autoConnectPending());
    QVERIFY(!s.auth.bestServer());
    // The best server must not reach AppState either, although the backend's answer contained one.
    QVERIFY(!s.appState.currentServer());
    QVERIFY(!s.storage.secure.contains("password"));
    QVERIFY(!s.storage.bools.contains("remember_credentials"));
    QVERIFY(!outcome.result->ok());
    QCOMPARE(outcome.result->error().type(), QString("cancelled"));

    // The next login is not voided by the earlier logout.
    disconnect(&s.link.backend, nullptr, &s.link.context, nullptr);
    // The request slot has just been disconnected; had it stayed, this login would have triggered
    // another logout in the first row.
    QVERIFY(s.login("alice", kPlainPassword, true, kDomain).ok());
    QVERIFY(s.auth.isLoggedIn());
    QVERIFY(s.auth.autoConnectPending());
  }

  void noFormOfThePasswordIsLoggedOrInAFailure() {
    Session s;
    // The encrypted form counts as the password too, since it is what the backend accepts at
    // login.
    const QStringList forms{kPlainPassword, SimpleEncryptor().encrypt(kPlainPassword)};
    QStringList texts;
    QVERIFY(s.login("alice", kPlainPassword, true, kDomain).ok());
    s.link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::raw(200, kRefused));
    const ApiResult<UserInfo> refused = s.login("alice", kPlainPassword, true, kDomain);
    texts << refused.error().toString();
    // Three failures are provoked in turn, a refusal, a dropped connection and a failed store,
    // because each may build its error text differently.
    s.link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::closeAtOnce());
    texts << s.login("alice", kPlainPassword, true, kDomain).error().toString();
    s.link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, loginAnswer()));
    s.storage.failWrites = true;
    texts << s.login("alice", kPlainPassword, true, "").error().toString();
    s.logout();
    // Both logs are searched, so request logging in the transport and API layer is covered as well
    // as AuthService's own lines.
    for (const RecordingLog* log : {&s.log, &s.link.log}) {
      for (const RecordingLog::Line& line : log->lines) texts << line.message << line.error;
    }
    // Guards against an empty pass: if nothing had been logged, the search below would succeed
    // without checking any log line.
    QVERIFY(s.log.lines.size() >= 4);
    for (const QString& text : texts) {
      for (const QString& form : forms) QVERIFY2(!text.contains(form), qPrintable(text));
    }
    // Only the secure entry holds it.
    for (const QString& value : s.storage.strings) {
      for (const QString& form : forms) QVERIFY(!value.contains(form));
    }
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::AuthServiceTest)
#include "auth_service_test.moc"
