// The facade: initialisation on first use (and again after a failure), forwarding with the
// transport's failures unchanged, its own failure when the backend is not there, the best server
// of the last login, the shutdown request, and no plain password in anything it produces.

#include <QJsonArray>
#include <QTest>

#include "api_test_support.h"
#include "services/api/api_service.h"

using namespace zelvane::client;
using namespace zelvane::client::testing;

// Runs the API facade over a real transport connected to a fake backend, whose answers each test
// sets by method and path. A call on the facade initialises it if needed, goes through the
// transport, and comes back through a callback, so tests store the result in an optional and wait
// for it. Each test has its own link and facade, with the link declared first because the facade
// is built on its transport and log. Besides results, the tests read the recorded log and the
// requests the backend received.
class ApiServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void healthCheckInitialisesAndTriesAgainAfterAFailure() {
    BackendLink link;
    ApiService api(*link.transport, link.log);
    link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(503, QJsonObject{}));
    std::optional<bool> healthy;
    api.healthCheck(&link.context, [&](bool value) { healthy = value; });
    QTRY_COMPARE(healthy, std::optional(false));
    QVERIFY(!api.isInitialized());
    // Each layer puts its own prefix before the cause, so the line names the facade, then the HTTP
    // service, then the reason.
    QVERIFY(link.log.has(LogLevel::Error, "ApiService",
                         "Failed to initialize platform API service: Failed to initialize HTTP API service: "
                         "Backend service not available"));

    // Only the backend's answer changes; the same facade is asked again, so a failed
    // initialisation must not be remembered as final.
    link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, BackendLink::healthAnswer()));
    healthy.reset();
    api.healthCheck(&link.context, [&](bool value) { healthy = value; });
    QTRY_COMPARE(healthy, std::optional(true));
    QVERIFY(api.isInitialized());
    // Initialising also connects an event client, which may arrive after the health answer, hence
    // the wait.
    QTRY_COMPARE(link.backend.eventClientCount(), 1);
  }

  // Qt Test pairs this with the test of the same name without _data and runs that test once per
  // row. The first column must match one of the comparisons in the test: an unknown operation
  // would start nothing and time out there.
  void operationsInitialiseFirstAndFailWithTheirPrefix_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("login") << "login" << "Login failed: ";
    QTest::newRow("connect") << "connect" << "Connection failed: ";
    QTest::newRow("disconnect") << "disconnect" << "Disconnect failed: ";
    QTest::newRow("status") << "getStatus" << "Get status failed: ";
    QTest::newRow("servers") << "getServers" << "Get server list failed: ";
    QTest::newRow("ping") << "pingServers" << "Server ping failed: ";
    QTest::newRow("routing") << "setRoutingSettings" << "Set routing mode failed: ";
  }
  void operationsInitialiseFirstAndFailWithTheirPrefix() {
    QFETCH(QString, operation);
    QFETCH(QString, prefix);
    BackendLink link;
    ApiService api(*link.transport, link.log);
    // Stopped before the first call, so what fails is the initialisation that each operation does
    // first, not the operation itself.
    link.backend.stop();
    std::optional<ApiException> failure;
    // Generic because the operations give different result types. An unexpected success is stored
    // with code 0, so it fails at the code check below instead of looking like a missing answer.
    auto record = [&](auto result) { failure = result.ok() ? ApiException(0, {}, {}) : result.error(); };
    const BackendPassword password = BackendPassword::fromPlain(kPlainPassword);
    if (operation == "login") api.login("alice", password, &link.context, record);
    if (operation == "connect") api.connect("7", "alice", password, &link.context, record);
    if (operation == "disconnect") api.disconnect(&link.context, record);
    if (operation == "getStatus") api.getStatus(&link.context, record);
    if (operation == "getServers") api.getServers(&link.context, record);
    if (operation == "pingServers") api.pingServers(&link.context, record);
    if (operation == "setRoutingSettings") api.setRoutingSettings({}, &link.context, record);
    QTRY_VERIFY(failure.has_value());
    QCOMPARE(failure->code(), 1);
    QCOMPARE(failure->type(), QStringLiteral("unknown"));
    // Only the prefix differs between rows; the login row expects "Login failed: Failed to
    // initialize API service".
    QCOMPARE(failure->message(), prefix + QStringLiteral("Failed to initialize API service"));
  }

  void forwardsAndKeepsTheBestServerOfTheLastLogin() {
    BackendLink link;
    ApiService api(*link.transport, link.log);
    // Empty until a login has brought a best server.
    QVERIFY(!api.getBestServerFromLoginResponse().has_value());
    const QJsonObject best{{"id", "7"}, {"name", "东京"}, {"server_name", "gw.example"}, {"server_port", 443}};
    link.backend.setAnswer("POST", "/api/login",
                           FakeBackend::Answer::json(200, QJsonObject{{"success", true}, {"data", QJsonObject{{"best_server", best}}}}));
    Outcome<UserInfo> login;
    api.login("alice", BackendPassword::fromPlain(kPlainPassword), &link.context, login.done());
    QTRY_VERIFY(login.result.has_value());
    QVERIFY(login.result->ok());
    QCOMPARE(api.getBestServerFromLoginResponse()->serverName, QStringLiteral("gw.example"));

    // A refused login passes unchanged and keeps the earlier answer.
    link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::raw(200, R"({"success":false,"error":{"error_code":202,"error_type":"auth_failed","message":"Authentication failed"}})"));
    // The refusal arrives with HTTP status 200, so it is recognised from the body, and its code
    // 202 and type come through as the backend gave them.
    Outcome<UserInfo> refused;
    api.login("alice", BackendPassword::fromPlain(kPlainPassword), &link.context, refused.done());
    QTRY_VERIFY(refused.result.has_value());
    QCOMPARE(refused.result->error().code(), 202);
    QCOMPARE(refused.result->error().type(), QStringLiteral("auth_failed"));
    // Still the server of the first login: a refused one does not clear it.
    QCOMPARE(api.getBestServerFromLoginResponse()->id, QStringLiteral("7"));

    link.backend.setAnswer("GET", "/api/status",
                           FakeBackend::Answer::json(200, QJsonObject{{"data", QJsonObject{{"status", "connected"}}}}));
    Outcome<ConnectionStatus> status;
    api.getStatus(&link.context, status.done());
    QTRY_VERIFY(status.result.has_value());
    QCOMPARE(status.result->value(), ConnectionStatus::Connected);

    // The answer carries no error code of its own, so the 7002 below is supplied on the client's
    // side.
    link.backend.setAnswer("POST", "/api/servers/ping", FakeBackend::Answer::json(500, QJsonObject{}));
    Outcome<void> ping;
    api.pingServers(&link.context, ping.done());
    QTRY_VERIFY(ping.result.has_value());
    QCOMPARE(ping.result->error().code(), 7002);
    QVERIFY(link.log.has(LogLevel::Debug, "ApiService", "Starting pingServers operation"));
    QVERIFY(link.log.has(LogLevel::Error, "ApiService", "Platform-specific pingServers failed"));
  }

  // Covers both ends: a facade never initialised, which answers true without sending anything, and
  // an initialised one whose backend has gone, which still answers true.
  void shutdownAsksOnlyWhenInitialisedAndAlwaysAnswersTrue() {
    BackendLink link;
    ApiService api(*link.transport, link.log);
    std::optional<bool> answered;
    api.shutdownBackend(&link.context, [&](bool value) { answered = value; });
    QTRY_COMPARE(answered, std::optional(true));
    QVERIFY(link.backend.requestsTo("/api/shutdown").isEmpty());

    QVERIFY(link.initialize());
    std::optional<bool> first;
    api.initialize(&link.context, [&](bool value) { first = value; });
    QTRY_COMPARE(first, std::optional(true));
    // With the backend stopped the shutdown request can't succeed; the callback must come all the
    // same.
    link.backend.stop();
    answered.reset();
    api.shutdownBackend(&link.context, [&](bool value) { answered = value; });
    QTRY_COMPARE(answered, std::optional(true));
    // Shutting down resets the facade and the transport even though the backend could not be
    // reached.
    QVERIFY(!api.isInitialized());
    QVERIFY(!link.transport->isInitialized());
  }

  void thePlainPasswordIsInNoLogLineFailureOrMessage() {
    // Static because the message handler is a plain function pointer: its lambda can't capture,
    // but it can use a static local.
    static QStringList messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages.append(text); });
    QStringList seen;
    bool trusted = true;
    // The link holds a function that reads the variable by reference, so setting trusted later
    // changes the outcome for the same link.
    BackendLink link([&] { return trusted; });
    ApiService api(*link.transport, link.log);
    // Starts a login and a connect together, waits for both, and does so twice. A failed wait
    // returns from this lambda only, so the test still reaches the line that restores the message
    // handler.
    auto both = [&] {
      for (int i = 0; i < 2; ++i) {
        Outcome<UserInfo> login;
        Outcome<std::optional<QJsonObject>> connect;
        api.login("alice", BackendPassword::fromPlain(kPlainPassword), &link.context, login.done());
        api.connect("7", "alice", BackendPassword::fromPlain(kPlainPassword), &link.context, connect.done());
        QTRY_VERIFY(login.result.has_value() && connect.result.has_value());
        if (!login.result->ok()) seen << login.result->error().toString();
        if (!connect.result->ok()) seen << connect.result->error().toString();
      }
    };
    // Answered with the backend's own refusals, refused at the listener check, cut off.
    link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::raw(200, R"j({"error":{"error_code":2105,"message":"Authentication failed, Invalid password (2105)"}})j"));
    // A second shape of refusal: HTTP 400 with only a message, against the login's HTTP 200 with
    // an error object.
    link.backend.setAnswer("POST", "/api/connect", FakeBackend::Answer::raw(400, R"({"message":"Invalid password format"})"));
    both();
    trusted = false;
    both();
    trusted = true;
    link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::closeAtOnce());
    link.backend.setAnswer("POST", "/api/connect", FakeBackend::Answer::closeAtOnce());
    both();
    // Put back before the checks, so that their own output goes through the usual handler again.
    qInstallMessageHandler(previous);

    // Three rounds of two passes with two operations each make 12, so this shows that every call
    // failed and left its text to be searched.
    QCOMPARE(seen.size(), 12);
    // Both the message and the attached error of each log line are searched, along with the
    // failures and Qt's messages.
    for (const RecordingLog::Line& line : link.log.lines) seen << line.message << line.error;
    seen << messages;
    QVERIFY(!seen.join('\n').contains(kPlainPassword));
    // Request bodies are bytes, so the password is compared as UTF-8. This covers what was sent,
    // not only what was logged.
    for (const FakeBackend::Request& request : link.backend.requests()) QVERIFY(!request.body.contains(kPlainPassword.toUtf8()));
  }
};

// No GUI is needed here; the core application object supplies the event loop that the requests and
// waits run on.
QTEST_GUILESS_MAIN(ApiServiceTest)
#include "api_service_test.moc"
