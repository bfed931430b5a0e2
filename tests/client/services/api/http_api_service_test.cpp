// The transport against the fake backend: each operation's request, its result, the answer
// handling (status mapping, the envelope's error, gateway results), failures (refused, time-out
// on the manual clock, bad bodies, endless and oversized answers), the listener check before a
// password leaves, and the event channel (relay, drops, heartbeat, reopening).

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "api_test_support.h"
#include "services/config/simple_encryptor.h"

using namespace zelvane::client;
using namespace zelvane::client::testing;
using namespace std::chrono_literals;

namespace {

// Starts one operation by name; `end` gets its failure (none on success).
using End = std::function<void(std::optional<ApiException>)>;

// Adapts the shared `End` to an operation's own result type. A success becomes nullopt and its
// value is dropped, so tests that look at values use `Outcome` instead. `end` is captured by value
// because the callback runs after the caller's copy has gone.
template <typename T>
ApiDone<T> ending(End end) {
  return [end](const ApiResult<T>& result) { end(result.ok() ? std::nullopt : std::optional(result.error())); };
}

// Compares the name with each operation in turn. A name that matches none starts nothing and `end`
// is not called, so a misspelt row shows up as a wait that runs out. The arguments are fixed here,
// and the expected bodies in the request test repeat them: "alice", server "7" and the IP filter
// route.
void start(HttpApiService& api, QObject* context, const QString& operation, End end) {
  const BackendPassword password = BackendPassword::fromPlain(kPlainPassword);
  if (operation == "login") api.login("alice", password, context, ending<UserInfo>(end));
  if (operation == "connect") api.connect("7", "alice", password, context, ending<std::optional<QJsonObject>>(end));
  if (operation == "disconnect") api.disconnect(context, ending<void>(end));
  if (operation == "getServers") api.getServers(context, ending<QList<Server>>(end));
  if (operation == "pingServers") api.pingServers(context, ending<void>(end));
  if (operation == "updateRoutingSettings") {
    api.updateRoutingSettings({RoutingMode::IpFilter, "203.0.113.0/24"}, context, ending<void>(end));
  }
  // The last three operations have no failure to hand on, so they report nullopt once they end,
  // whatever the status or health value was.
  if (operation == "getConnectionStatus") api.getConnectionStatus(context, [end](ConnectionStatus) { end({}); });
  if (operation == "healthCheck") api.healthCheck(context, [end](bool) { end({}); });
  if (operation == "shutdown") api.shutdown(context, [end] { end({}); });
}

// Runs `operation` to its end and gives its failure.
std::optional<ApiException> run(BackendLink& link, const QString& operation, bool* ended = nullptr) {
  // The callback writes into these locals by reference, and the wait below runs the event loop
  // until it has done so.
  bool done = false;
  std::optional<ApiException> failure;
  start(*link.transport, &link.context, operation, [&](std::optional<ApiException> error) {
    done = true;
    failure = std::move(error);
  });
  // An operation that does not end within Qt's default wait also gives no failure. A test that
  // expects success and must tell the two apart passes `ended`.
  const bool finished = QTest::qWaitFor([&] { return done; });
  if (ended != nullptr) *ended = finished;
  return failure;
}

// Empty when `failure` is the one described, else what it is instead.
QString mismatch(const std::optional<ApiException>& failure, int code, const QString& type, const QString& message) {
  // Gives text and not a bool, so that QVERIFY2 can print the failure that really came.
  if (!failure) return QStringLiteral("no failure");
  if (failure->code() == code && failure->type() == type && failure->message() == message) return {};
  return failure->toString();
}

// The rows must stream code, type and message last and in this order, since the columns are added
// after the test's own ones and QFETCH finds them by these names.
void addFailureColumns() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("type");
  QTest::addColumn<QString>("message");
}

// Builds balanced brackets, so nested(2) is "[[]]" and the length is twice the depth. The text is
// well-formed at any depth, which leaves the depth itself as the reason to turn it down.
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

}  // namespace

// Each test builds its own BackendLink, sets an answer on the fake backend, starts an operation
// through `run`, `start` or the transport itself, and waits for the callback. Network traffic runs
// in real time on the event loop, while the transport's limits, heartbeat and reopening follow the
// manual clock. A test therefore waits first for the request or the state it needs and then
// advances the clock; the other way round, the time would pass before the timer in question had
// started.
class HttpApiServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void everyRequestHasItsMethodPathHeadersAndBody_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QJsonObject>("body");  // empty: no body at all
    // The rows hold the encrypted form made by a separate encryptor, so the comparison relies on
    // the same password giving the same text each time.
    const QString encrypted = SimpleEncryptor().encrypt(kPlainPassword);
    QTest::newRow("login") << "login" << QByteArray("POST") << QByteArray("/api/login")
                           << QJsonObject{{"username", "alice"}, {"password", encrypted}};
    QTest::newRow("connect") << "connect" << QByteArray("POST") << QByteArray("/api/connect")
                             << QJsonObject{{"server_id", "7"}, {"username", "alice"}, {"password", encrypted}};
    QTest::newRow("disconnect") << "disconnect" << QByteArray("POST") << QByteArray("/api/disconnect") << QJsonObject{};
    QTest::newRow("servers") << "getServers" << QByteArray("GET") << QByteArray("/api/servers") << QJsonObject{};
    // The empty object here does not mean an empty body for this operation: the test expects a
    // literal "{}" from it.
    QTest::newRow("ping") << "pingServers" << QByteArray("POST") << QByteArray("/api/servers/ping") << QJsonObject{};
    QTest::newRow("routing") << "updateRoutingSettings" << QByteArray("POST") << QByteArray("/api/settings/routing")
                             << QJsonObject{{"mode", "ipfilter"}, {"custom_routes", "203.0.113.0/24"}};
    QTest::newRow("status") << "getConnectionStatus" << QByteArray("GET") << QByteArray("/api/status") << QJsonObject{};
    QTest::newRow("health") << "healthCheck" << QByteArray("GET") << QByteArray("/api/health") << QJsonObject{};
    QTest::newRow("shutdown") << "shutdown" << QByteArray("POST") << QByteArray("/api/shutdown") << QJsonObject{};
  }
  void everyRequestHasItsMethodPathHeadersAndBody() {
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QJsonObject, body);
    BackendLink link;
    QVERIFY(link.initialize());
    // Initialising has already made a health request. Clearing it makes the operation's own
    // request the first and only one.
    link.backend.clearRequests();
    // This answer has no data, so login and getServers end in a failure. That does not matter
    // here, as the outcome is ignored and just the request is looked at.
    link.backend.setAnswer(method, path, FakeBackend::Answer::json(200, QJsonObject{{"success", true}}));
    run(link, operation);

    QCOMPARE(link.backend.requests().size(), 1);
    const FakeBackend::Request request = link.backend.requests()[0];
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Accept"), QByteArray("application/json"));
    // The port is part of the Host header because the backend does not listen on the default HTTP
    // port.
    QCOMPARE(request.header("Host"), "127.0.0.1:" + QByteArray::number(link.backend.httpPort()));
    if (operation == "pingServers") {
      QCOMPARE(request.body, QByteArray("{}"));
    } else if (body.isEmpty()) {
      QCOMPARE(request.body, QByteArray());
    } else {
      // Parsed objects are compared, so the order of keys and the spacing do not count. The
      // password is then searched for in the raw bytes, where it would show up in whatever field
      // it sat.
      QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
      QVERIFY(!request.body.contains(kPlainPassword.toUtf8()));
    }
  }

  void resultsAreReadFromTheAnswers() {
    BackendLink link;
    QVERIFY(link.initialize());
    // One server object serves all three answers: as the login's best server, as the connected
    // server and as the first entry of the list.
    const QJsonObject best{{"id", "7"}, {"name", "东京"}, {"name_en", "Tokyo"}, {"server_name", "gw.example"},
                           {"server_port", 443}, {"ping", 12}, {"isauto", true}, {"status", "unknown"}, {"isdefault", false}};
    const QJsonObject loginAnswer{{"success", true}, {"message", "Login successful"},
                                  {"data", QJsonObject{{"best_server", best}, {"displayName", " Alice "}}}};
    link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::json(200, loginAnswer));
    Outcome<UserInfo> user;
    link.transport->login("alice", BackendPassword::fromPlain(kPlainPassword), &link.context, user.done());
    QTRY_VERIFY(user.result.has_value());
    QVERIFY(user.result->ok());
    // The answer holds " Alice " with spaces around it, and the name comes out trimmed.
    QCOMPARE(user.result->value().displayName, QStringLiteral("Alice"));
    // The whole envelope is kept, with "success" and "message", and not just its data.
    QCOMPARE(link.transport->lastLoginResponse(), std::optional(loginAnswer));

    const QJsonObject connected{{"server", best}, {"interface_info", QJsonValue::Null}};
    link.backend.setAnswer("POST", "/api/connect",
                           FakeBackend::Answer::json(200, QJsonObject{{"success", true}, {"data", connected}}));
    Outcome<std::optional<QJsonObject>> connect;
    link.transport->connect("7", "alice", BackendPassword::fromPlain(kPlainPassword), &link.context, connect.done());
    QTRY_VERIFY(connect.result.has_value());
    // The data object is handed on as it came, including the null interface_info.
    QCOMPARE(connect.result->value(), std::optional(connected));

    // The second entry has nothing but an id. It must stay in the list, so missing fields do not
    // cost a server its place.
    link.backend.setAnswer("GET", "/api/servers",
                           FakeBackend::Answer::json(200, QJsonObject{{"success", true}, {"data", QJsonArray{best, QJsonObject{{"id", "8"}}}}}));
    Outcome<QList<Server>> servers;
    link.transport->getServers(&link.context, servers.done());
    QTRY_VERIFY(servers.result.has_value());
    QCOMPARE(servers.result->value().size(), 2);
    QCOMPARE(servers.result->value()[0].nameEn, QStringLiteral("Tokyo"));
    QCOMPARE(servers.result->value()[0].serverPort, 443);
    QCOMPARE(servers.result->value()[1].id, QStringLiteral("8"));
  }

  // An answer that names no known state counts as Disconnected, whether the word is unknown, the
  // data is missing, the body is not JSON or the envelope holds an error. Letter case is ignored,
  // and rows without "success" show that the flag is not needed.
  void connectionStatusIsReadLenientlyAndNeverFails_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<ConnectionStatus>("expected");
    QTest::newRow("connected") << QByteArray(R"({"success":true,"data":{"status":"connected"}})") << ConnectionStatus::Connected;
    QTest::newRow("upper case") << QByteArray(R"({"success":true,"data":{"status":"CONNECTING"}})") << ConnectionStatus::Connecting;
    QTest::newRow("disconnecting") << QByteArray(R"({"data":{"status":"disconnecting"}})") << ConnectionStatus::Disconnecting;
    QTest::newRow("error") << QByteArray(R"({"data":{"status":"error"}})") << ConnectionStatus::Error;
    QTest::newRow("unknown word") << QByteArray(R"({"data":{"status":"unknown"}})") << ConnectionStatus::Disconnected;
    QTest::newRow("no data") << QByteArray(R"({"success":true})") << ConnectionStatus::Disconnected;
    QTest::newRow("not JSON") << QByteArray("<html>") << ConnectionStatus::Disconnected;
    QTest::newRow("error envelope") << QByteArray(R"({"error":{"error_code":7002}})") << ConnectionStatus::Disconnected;
  }
  void connectionStatusIsReadLenientlyAndNeverFails() {
    QFETCH(QByteArray, answer);
    QFETCH(ConnectionStatus, expected);
    BackendLink link;
    QVERIFY(link.initialize());
    link.backend.setAnswer("GET", "/api/status", FakeBackend::Answer::raw(200, answer));
    std::optional<ConnectionStatus> status;
    // The callback takes a bare status and no result, so there is no way for a failure to reach
    // the caller.
    link.transport->getConnectionStatus(&link.context, [&](ConnectionStatus value) { status = value; });
    QTRY_VERIFY(status.has_value());
    QCOMPARE(*status, expected);
  }

  // The rows fall into two groups. With an error status, the status gives a code and type that a
  // readable body can refine. With status 200, the body alone decides: it must be a JSON object,
  // and an "error" object in it turns the answer into a failure.
  void answersBecomeTheirFailures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    addFailureColumns();
    // This text is not JSON, so nothing can be read from it and the message falls back to "HTTP"
    // and the status.
    const QByteArray plain = "Service Unavailable";
    QTest::newRow("401") << 401 << plain << 202 << "auth_failed" << "HTTP 401";
    QTest::newRow("403") << 403 << plain << 203 << "permission_denied" << "HTTP 403";
    QTest::newRow("404 no body") << 404 << QByteArray() << 7003 << "not_found" << "HTTP 404";
    // A status without a mapping keeps its own number as the code, with the type "http_error"; 418
    // below does the same.
    QTest::newRow("405 no body") << 405 << QByteArray() << 405 << "http_error" << "HTTP 405";
    QTest::newRow("408") << 408 << plain << 1001 << "timeout" << "HTTP 408";
    QTest::newRow("429") << 429 << plain << 7008 << "rate_limited" << "HTTP 429";
    QTest::newRow("500") << 500 << plain << 7002 << "server_error" << "HTTP 500";
    QTest::newRow("502") << 502 << plain << 7009 << "gateway_error" << "HTTP 502";
    QTest::newRow("503 plain text") << 503 << plain << 7010 << "service_unavailable" << "HTTP 503";
    QTest::newRow("504") << 504 << plain << 7011 << "gateway_timeout" << "HTTP 504";
    QTest::newRow("418 unmapped") << 418 << plain << 418 << "http_error" << "HTTP 418";
    // The code in the body replaces the status's 400. The type stays "http_error", as the body
    // names none.
    QTest::newRow("400 message and code") << 400 << QByteArray(R"({"message":"bad","code":7000})") << 7000 << "http_error"
                                          << "bad";
    // The type "t" gives way here to the one that belongs to status 500, while the message is
    // taken over. With the unmapped 400 two rows down, the body's type is kept.
    QTest::newRow("500 message and type, code kept: mapped code, mapped type")
        << 500 << QByteArray(R"({"message":"m","type":"t"})") << 7002 << "server_error" << "m";
    // The message is read first, and a wrong kind there stops the reading. The usable type "t" and
    // code 7 after it are therefore ignored too.
    QTest::newRow("400 message not text ends the reading")
        << 400 << QByteArray(R"({"message":5,"type":"t","code":7})") << 400 << "http_error" << "HTTP 400";
    // The code is read last, so message "m" and type "t" already count when the text "7" is turned
    // down, and the code stays 400.
    QTest::newRow("400 code not an integer keeps what came before")
        << 400 << QByteArray(R"({"message":"m","type":"t","code":"7"})") << 400 << "t" << "m";
    // The nested error object supplies both code and type: 8 replaces 400, and "server_not_found"
    // replaces "http_error".
    QTest::newRow("the backend's own envelope on 400")
        << 400 << QByteArray(R"({"success":false,"message":"Server not found","error":{"error_code":8,"error_type":"server_not_found","message":"Server not found"}})")
        << 8 << "server_not_found" << "Server not found";
    QTest::newRow("the backend's envelope of a connect that timed out")
        << 500 << QByteArray(R"({"success":false,"message":"Connection failed","error":{"error_code":7014,"error_type":"connection_failed","message":"Failed to connect: timeout"}})")
        << 7014 << "connection_failed" << "Failed to connect: timeout";
    // The error object is passed over as a whole, including its type "t". The message "m" comes
    // from the top level, and 7002 with "server_error" from status 500.
    QTest::newRow("an envelope whose code is not a number keeps the status's mapping")
        << 500 << QByteArray(R"({"message":"m","error":{"error_code":"x","error_type":"t"}})") << 7002 << "server_error" << "m";
    // Gateway codes get their text from createOpenACKError, so the expected message is built by
    // the same call. What the row checks is the detail passed to it, here the whole message "x".
    QTest::newRow("401 gateway code, detail from the message")
        << 401 << QByteArray(R"({"message":"x","code":2113})") << 2113 << "authentication_failed"
        << ApiException::createOpenACKError(2113, "x").message();
    // The text in parentheses, "abc", is the detail, and the words before it are dropped. The raw
    // string needs its own delimiter because the JSON contains a closing parenthesis followed by a
    // quote, which would end a plain one.
    QTest::newRow("401 gateway code, detail in parentheses")
        << 401 << QByteArray(R"j({"message":"Authentication failed, whatever (abc)","code":2105})j") << 2105
        << "authentication_failed" << ApiException::createOpenACKError(2105, "abc").message();
    QTest::newRow("200 error envelope") << 200
        << QByteArray(R"({"success":false,"error":{"error_code":2,"error_type":"invalid_request","message":"Username and password are required"}})")
        << 2 << "invalid_request" << "Username and password are required";
    // The detail is the "2105" in parentheses, and the answer's type "auth_failed" is replaced by
    // "authentication_failed".
    QTest::newRow("200 gateway result") << 200
        << QByteArray(R"j({"success":false,"error":{"error_code":2105,"error_type":"auth_failed","message":"Authentication failed, Invalid password (2105)"}})j")
        << 2105 << "authentication_failed" << ApiException::createOpenACKError(2105, "2105").message();
    // Without parentheses the code itself, "2101", serves as the detail here, and the word "no" is
    // lost. The 401 row with code 2113 differs, as it uses the message.
    QTest::newRow("200 gateway result without parentheses")
        << 200 << QByteArray(R"({"error":{"error_code":2101,"message":"Authentication rejected: no"}})") << 2101
        << "authentication_failed" << ApiException::createOpenACKError(2101, "2101").message();
    // The missing code becomes 500 although the HTTP status was 200, and the missing type becomes
    // "unknown_error".
    QTest::newRow("200 error without code or type") << 200 << QByteArray(R"({"error":{"message":"odd"}})") << 500
                                                    << "unknown_error" << "odd";
    QTest::newRow("200 error without anything") << 200 << QByteArray(R"({"error":{}})") << 500 << "unknown_error"
                                                << "Unknown error";
    // An "error" of the wrong kind makes the whole answer unreadable. The code is then the HTTP
    // status, 200, as in the other "invalid_json" rows.
    QTest::newRow("200 error not an object") << 200 << QByteArray(R"({"error":"bad"})") << 200 << "invalid_json"
                                             << "Invalid JSON response";
    QTest::newRow("200 error code not an integer") << 200 << QByteArray(R"({"error":{"error_code":"2"}})") << 200
                                                   << "invalid_json" << "Invalid JSON response";
    QTest::newRow("200 not JSON") << 200 << QByteArray("Internal Server Error") << 200 << "invalid_json"
                                  << "Invalid JSON response";
    QTest::newRow("200 a list") << 200 << QByteArray("[1,2]") << 200 << "invalid_json" << "Invalid JSON response";
    QTest::newRow("200 garbage after the object") << 200 << QByteArray(R"({"success":true} x)") << 200 << "invalid_json"
                                                  << "Invalid JSON response";
    // Qt's JSON parser gives up beyond 1024 levels, so this text is refused although its brackets
    // match. Under status 500 the same body is just ignored and the status decides.
    QTest::newRow("200 nested 100,000 deep") << 200 << nested(100000) << 200 << "invalid_json" << "Invalid JSON response";
    QTest::newRow("500 nested 100,000 deep") << 500 << nested(100000) << 7002 << "server_error" << "HTTP 500";
    // The text is valid JSON of 10,485,768 bytes: 10 MiB of "x" and 8 bytes around them. Its size
    // is thus the one reason to refuse it.
    QTest::newRow("200 10 MB long") << 200 << QByteArray("{\"a\":\"" + QByteArray(10 * 1024 * 1024, 'x') + "\"}") << 200
                                    << "invalid_json" << "Invalid JSON response";
  }
  void answersBecomeTheirFailures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, type);
    QFETCH(QString, message);
    BackendLink link;
    QVERIFY(link.initialize());
    // Disconnect needs no data from its answer, so the failures seen here come from the answer
    // handling and not from a check of the result's shape.
    link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::raw(status, body));
    const std::optional<ApiException> failure = run(link, "disconnect");
    QVERIFY2(mismatch(failure, code, type, message).isEmpty(), qPrintable(mismatch(failure, code, type, message)));
  }

  // Missing data and null data count as the same case, "invalid_response". Data of the wrong kind,
  // such as a list for a login, is reported as "unknown" with the operation's own prefix. The code
  // is the operation's own in both cases: 1001 for login and 1003 for servers.
  void theDataOfAnAnswerMustHaveItsShape_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    addFailureColumns();
    QTest::newRow("login without data") << "login" << QByteArray("/api/login") << QByteArray(R"({"success":true})")
                                        << 1001 << "invalid_response" << "Invalid login response: missing data field";
    QTest::newRow("login data null") << "login" << QByteArray("/api/login") << QByteArray(R"({"data":null})") << 1001
                                     << "invalid_response" << "Invalid login response: missing data field";
    QTest::newRow("login data a list") << "login" << QByteArray("/api/login") << QByteArray(R"({"data":[]})") << 1001
                                       << "unknown" << "Login failed: the answer's data is not an object";
    QTest::newRow("servers without data") << "getServers" << QByteArray("/api/servers") << QByteArray(R"({})") << 1003
                                          << "invalid_response" << "Invalid servers response: missing data field";
    QTest::newRow("servers data an object") << "getServers" << QByteArray("/api/servers") << QByteArray(R"({"data":{}})")
                                            << 1003 << "unknown" << "Get servers failed: the answer's data is not a list";
  }
  void theDataOfAnAnswerMustHaveItsShape() {
    QFETCH(QString, operation);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, type);
    QFETCH(QString, message);
    BackendLink link;
    QVERIFY(link.initialize());
    link.backend.setAnswer(operation == "login" ? "POST" : "GET", path, FakeBackend::Answer::raw(200, body));
    const std::optional<ApiException> failure = run(link, operation);
    QVERIFY2(mismatch(failure, code, type, message).isEmpty(), qPrintable(mismatch(failure, code, type, message)));
    // A login answer that was refused must not be kept as the last login response.
    QVERIFY(!link.transport->lastLoginResponse().has_value());
  }

  // The code belongs to the operation and not to the cause: the time-out, the cut connection and
  // the refusal all carry it. The time-out has a fixed text of its own, while the other two put
  // the prefix before the reason.
  void failuresOfEachOperation_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("login") << "login" << QByteArray("POST") << QByteArray("/api/login") << 10000 << 1001
                           << "Login request timeout" << "Login failed: ";
    QTest::newRow("connect") << "connect" << QByteArray("POST") << QByteArray("/api/connect") << 25000 << 1004
                             << "Connection request timeout" << "Connection failed: ";
    QTest::newRow("disconnect") << "disconnect" << QByteArray("POST") << QByteArray("/api/disconnect") << 10000 << 1005
                                << "Disconnect request timeout" << "Disconnect failed: ";
    QTest::newRow("servers") << "getServers" << QByteArray("GET") << QByteArray("/api/servers") << 10000 << 1003
                             << "Get servers request timeout" << "Get servers failed: ";
    QTest::newRow("ping") << "pingServers" << QByteArray("POST") << QByteArray("/api/servers/ping") << 20000 << 1005
                          << "Ping servers request timeout" << "Ping servers failed: ";
    QTest::newRow("routing") << "updateRoutingSettings" << QByteArray("POST") << QByteArray("/api/settings/routing")
                             << 10000 << 1009 << "Update routing settings timeout" << "Update routing settings failed: ";
  }
  void failuresOfEachOperation() {
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, limitMs);
    QFETCH(int, code);
    QFETCH(QString, timeout);
    QFETCH(QString, prefix);
    BackendLink link;
    QVERIFY(link.initialize());

    // Time-out: a silent backend, an answer that stops half-way and one that never ends, each cut
    // at the limit on the clock and not before.
    for (const FakeBackend::Answer& answer : {FakeBackend::Answer::silent(),
                                              FakeBackend::Answer::stalled(200, R"({"success":true,"data":{}})")}) {
      link.backend.setAnswer(method, path, answer);
      // The list already holds the health request of the initialisation and, on the second pass,
      // the request of the first. The check below therefore looks for one more and not for a fixed
      // number.
      const qsizetype before = link.backend.requests().size();
      bool done = false;
      std::optional<ApiException> failure;
      start(*link.transport, &link.context, operation, [&](std::optional<ApiException> error) {
        done = true;
        failure = std::move(error);
      });
      // The clock must not move before the request has reached the backend, since only then is the
      // time limit sure to be running.
      QTRY_COMPARE(link.backend.requests().size(), before + 1);
      // For login this goes to 9,999 ms, where nothing may have ended, and the next step to
      // exactly 10,000 ms.
      link.clock.advance(std::chrono::milliseconds(limitMs - 1));
      // Lets a time-out that came too early be delivered. Without this, `done` could be false just
      // because the event loop had not run.
      QCoreApplication::processEvents();
      QVERIFY(!done);
      link.clock.advance(1ms);
      QTRY_VERIFY(done);
      QVERIFY(failure.has_value());
      QCOMPARE(failure->code(), code);
      QCOMPARE(failure->type(), QStringLiteral("timeout"));
      QCOMPARE(failure->message(), timeout);
    }

    // An answer that goes on and on is cut at the cap, well before its time limit.
    link.backend.setAnswer(method, path, FakeBackend::Answer::endless(200, QByteArray(64 * 1024, ' ')));
    // The clock stands still here, so the time limit cannot be what ends the request. The spaces
    // are legal before a JSON value, so the body is not plainly wrong while it is still coming in.
    std::optional<ApiException> endless = run(link, operation);
    QVERIFY(endless.has_value());
    QCOMPARE(endless->type(), QStringLiteral("invalid_json"));

    // The connection cut without an answer, then refused.
    link.backend.setAnswer(method, path, FakeBackend::Answer::closeAtOnce());
    std::optional<ApiException> cut = run(link, operation);
    QVERIFY(cut.has_value());
    QCOMPARE(cut->code(), code);
    QCOMPARE(cut->type(), QStringLiteral("unknown"));
    // The reason for a cut connection is not pinned down, just that some text follows the prefix.
    QVERIFY2(cut->message().startsWith(prefix) && cut->message().size() > prefix.size(), qPrintable(cut->message()));

    // This comes last because nothing listens after it, and the cases above need the backend.
    link.backend.stop();
    std::optional<ApiException> refused = run(link, operation);
    QVERIFY(refused.has_value());
    QCOMPARE(refused->code(), code);
    QCOMPARE(refused->type(), QStringLiteral("unknown"));
    QCOMPARE(refused->message(), prefix + QStringLiteral("Connection refused"));
  }

  // Both calls start at the same moment on the clock but have different limits: the status gives
  // up after 10 seconds and the health check after 20. Neither reports a failure; they answer
  // Disconnected and false.
  void checksAndStatusNeverFailAndAnswerOnTheirLimit() {
    BackendLink link;
    QVERIFY(link.initialize());
    link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::silent());
    link.backend.setAnswer("GET", "/api/status", FakeBackend::Answer::silent());
    std::optional<bool> healthy;
    std::optional<ConnectionStatus> status;
    link.transport->healthCheck(&link.context, [&](bool value) { healthy = value; });
    link.transport->getConnectionStatus(&link.context, [&](ConnectionStatus value) { status = value; });
    // Three requests are the health check made while initialising and the two started here.
    QTRY_COMPARE(link.backend.requests().size(), 3);
    link.clock.advance(10s);
    QTRY_COMPARE(status, std::optional(ConnectionStatus::Disconnected));
    // Ten seconds have passed, half of the health check's limit, so it must still be open.
    QVERIFY(!healthy.has_value());
    link.clock.advance(10s);
    QTRY_COMPARE(healthy, std::optional(false));

    // A backend that answers with an error status counts as unhealthy at once, without waiting for
    // the limit.
    link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(503, QJsonObject{}));
    healthy.reset();
    link.transport->healthCheck(&link.context, [&](bool value) { healthy = value; });
    QTRY_COMPARE(healthy, std::optional(false));
  }

  void nothingButHealthAndShutdownBeforeInitialisation_data() {
    QTest::addColumn<QString>("operation");
    for (const char* operation : {"login", "connect", "disconnect", "getServers", "pingServers", "updateRoutingSettings"}) {
      QTest::newRow(operation) << QString::fromLatin1(operation);
    }
  }
  void nothingButHealthAndShutdownBeforeInitialisation() {
    QFETCH(QString, operation);
    BackendLink link;
    // The backend is running and could answer, so the failure comes from the transport's own
    // state. The empty request list below shows that nothing was sent.
    const std::optional<ApiException> failure = run(link, operation);
    QVERIFY(failure.has_value());
    QCOMPARE(failure->code(), 1000);
    QCOMPARE(failure->type(), QStringLiteral("not_initialized"));
    QCOMPARE(failure->message(), QStringLiteral("HTTP API service not initialized"));
    QVERIFY(link.backend.requests().isEmpty());
  }

  // A failed initialisation leaves the transport uninitialised but usable: the same object is
  // initialised again further down and then succeeds.
  void initialisationNeedsTheBackendAndIsSharedByCallsThatOverlap() {
    BackendLink link;
    link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(500, QJsonObject{}));
    Outcome<void> first;
    link.transport->initialize(&link.context, first.done());
    QTRY_VERIFY(first.result.has_value());
    QCOMPARE(first.result->error().code(), 1000);
    QCOMPARE(first.result->error().type(), QStringLiteral("initialization_failed"));
    QCOMPARE(first.result->error().message(),
             QStringLiteral("Failed to initialize HTTP API service: Backend service not available"));
    QVERIFY(!link.transport->isInitialized());

    link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, BackendLink::healthAnswer()));
    // Drops the request of the failed attempt, so that the count below covers the two overlapping
    // calls alone.
    link.backend.clearRequests();
    Outcome<void> second;
    Outcome<void> third;
    link.transport->initialize(&link.context, second.done());
    // The event loop does not run between the two calls, so the first cannot have ended yet. Both
    // callbacks must come, from a single health request.
    link.transport->initialize(&link.context, third.done());
    QTRY_VERIFY(second.result.has_value() && third.result.has_value());
    QVERIFY(second.result->ok() && third.result->ok());
    QCOMPARE(link.backend.requests().size(), 1);
    QTRY_COMPARE(link.backend.eventClientCount(), 1);
  }

  void noPasswordLeavesForAListenerThatIsNotTheSystems_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("prefix");
    // The guard's code, whose text says an untrusted program answers in place of the service.
    QTest::newRow("login") << "login" << 1016 << "Login failed: ";
    QTest::newRow("connect") << "connect" << 1016 << "Connection failed: ";
  }
  void noPasswordLeavesForAListenerThatIsNotTheSystems() {
    QFETCH(QString, operation);
    QFETCH(int, code);
    QFETCH(QString, prefix);
    // Declared before the link because its listener check refers to both variables and must not
    // outlive them.
    bool systems = true;
    int asked = 0;
    BackendLink link([&] {
      ++asked;
      return systems;
    });
    QVERIFY(link.initialize());
    link.backend.clearRequests();
    // The answer changes after initialising, so a transport that remembered an earlier verdict
    // would let the password go. The check has to be made for the request itself.
    systems = false;
    const std::optional<ApiException> failure = run(link, operation);
    QVERIFY(failure.has_value());
    QCOMPARE(failure->code(), code);
    QCOMPARE(failure->type(), QStringLiteral("untrusted_backend"));
    QVERIFY(failure->message().startsWith(prefix));
    QVERIFY(link.backend.requests().isEmpty());
    // One call in total, which also shows that initialising did not ask.
    QCOMPARE(asked, 1);

    // Requests without a password do not ask.
    link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::json(200, QJsonObject{}));
    // The check would still say no at this point, yet the request goes through.
    QVERIFY(!run(link, "disconnect").has_value());
    QCOMPARE(asked, 1);
  }

  // The object passed as context stands for the caller's lifetime. Once it is destroyed the
  // callback must not run, since what it refers to may have gone with it.
  void aCallerThatIsGoneIsNotCalled() {
    BackendLink link;
    QVERIFY(link.initialize());
    link.backend.setAnswer("GET", "/api/servers", FakeBackend::Answer::silent());
    bool called = false;
    auto caller = std::make_unique<QObject>();
    link.transport->getServers(caller.get(), [&](const ApiResult<QList<Server>>&) { called = true; });
    // The caller is destroyed while its request is open at the backend, not before it was sent.
    QTRY_COMPARE(link.backend.requestsTo("/api/servers").size(), 1);
    caller.reset();
    // Reaches the time limit of getServers, the moment at which a caller still alive would be told
    // of the failure.
    link.clock.advance(10s);
    QCoreApplication::processEvents();
    QVERIFY(!called);
  }

  void shutdownIgnoresItsOutcomeAndDisposes() {
    BackendLink link;
    QVERIFY(link.initialize());
    link.backend.setAnswer("POST", "/api/shutdown", FakeBackend::Answer::json(500, QJsonObject{}));
    bool ended = false;
    // No failure is also what `run` gives when the operation does not end, so `ended` is needed to
    // show that the callback came.
    QVERIFY(!run(link, "shutdown", &ended).has_value());
    QVERIFY(ended);
    QVERIFY(!link.transport->isInitialized());
    // The backend sees its event client leave, so the channel is really closed and not just
    // forgotten.
    QTRY_COMPARE(link.backend.eventClientCount(), 0);
    // Disposed: no reopening of the event channel any more.
    link.clock.advance(60s);
    QCoreApplication::processEvents();
    // The one connection is that of the initialisation. Sixty seconds would have covered the
    // 3-second reopening delay many times over.
    QCOMPARE(link.backend.eventConnectionsSeen(), 1);
  }

  // A message is relayed when it is a text frame holding a JSON object that can be parsed. What
  // the object contains is not checked, so the one without an "event" key gets through as well.
  void eventsAreRelayedAndAnythingElseDropped() {
    BackendLink link;
    QVERIFY(link.initialize());
    QList<QJsonObject> events;
    connect(link.transport.get(), &HttpApiService::eventReceived, this,
            [&](const QJsonObject& event) { events.append(event); });
    link.backend.sendText(R"([1,2])");
    link.backend.sendText("not json");
    link.backend.sendText(QString::fromLatin1(nested(100000)));
    // The outer value is an object, so a check for that alone would let it pass. The 2,000 levels
    // inside exceed the 1024 that Qt's parser accepts.
    link.backend.sendText(QStringLiteral("{\"event\":\"x\",\"data\":") + QString::fromLatin1(nested(2000)) + "}");
    // The content would be a proper event; it is dropped because it comes in a binary frame.
    link.backend.sendBinary(R"({"event":"binary"})");
    link.backend.sendText(R"({"no_event":true})");
    link.backend.sendEvent("traffic", QJsonObject{{"upload_speed", 1}});
    // Messages arrive in the order they were sent, so once the last one is here, the earlier ones
    // have been handled. Waiting for two therefore also shows that the five others were dropped.
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events[0], (QJsonObject{{"no_event", true}}));
    QCOMPARE(events[1], (QJsonObject{{"event", "traffic"}, {"data", QJsonObject{{"upload_speed", 1}}}}));
    // Dropping a message leaves the channel open, unlike the oversized event in the next test.
    QCOMPARE(link.backend.eventClientCount(), 1);
  }

  void anOversizedEventClosesTheChannelWhichComesBack() {
    BackendLink link;
    QVERIFY(link.initialize());
    QList<QJsonObject> events;
    QSignalSpy errors(link.transport.get(), &HttpApiService::eventStreamError);
    connect(link.transport.get(), &HttpApiService::eventReceived, this,
            [&](const QJsonObject& event) { events.append(event); });
    // The filler alone is 10 MiB, so the whole message is a little larger than that.
    link.backend.sendText("{\"event\":\"servers\",\"data\":\"" + QString(10 * 1024 * 1024, 'x') + "\"}");
    // The close must be seen before the clock moves, because the 3-second delay runs from there.
    QTRY_VERIFY(!link.transport->isEventChannelConnected());
    QVERIFY(events.isEmpty());
    link.clock.advance(3s);
    QTRY_COMPARE(link.backend.eventConnectionsSeen(), 2);
    QTRY_VERIFY(link.transport->isEventChannelConnected());
    // An event sent over the second connection shows that the relay works again, and not just that
    // a socket is open.
    link.backend.sendEvent("ping_start");
    QTRY_COMPARE(events.size(), 1);
  }

  // The clock has not moved since the channel opened, so the pings are due at 30 and 60 seconds.
  // At 29 seconds there must be none.
  void heartbeatEveryThirtySeconds() {
    BackendLink link;
    QVERIFY(link.initialize());
    link.clock.advance(29s);
    QCoreApplication::processEvents();
    QVERIFY(link.backend.receivedMessages().isEmpty());
    link.clock.advance(1s);
    QTRY_COMPARE(link.backend.receivedMessages(), QStringList{R"({"type":"ping"})"});
    link.clock.advance(30s);
    QTRY_COMPARE(link.backend.receivedMessages().size(), 2);
  }

  void theChannelIsOpenedAgainThreeSecondsAfterTheBackendReturns() {
    BackendLink link;
    QVERIFY(link.initialize());
    QSignalSpy errors(link.transport.get(), &HttpApiService::eventStreamError);
    // Kept so that the backend can come back where the transport looks for it.
    const quint16 port = link.backend.eventPort();
    link.backend.stopEvents();
    QTRY_VERIFY(!link.transport->isEventChannelConnected());
    // While it is away every attempt fails and is reported; they go on.
    link.clock.advance(3s);
    // A lower bound is enough, as it leaves room for an attempt that is reported more than once.
    // Waiting for the report also ensures that the attempt is over and the next delay has begun
    // before the clock moves again.
    QTRY_VERIFY(errors.size() >= 1);
    link.clock.advance(3s);
    QTRY_VERIFY(errors.size() >= 2);

    QVERIFY(link.backend.startEvents(port));
    // The delay counts from the last failed attempt, not from the backend's return. At 2,999 ms
    // the backend has still seen just the first connection, and the next millisecond brings the
    // second.
    link.clock.advance(2999ms);
    QCoreApplication::processEvents();
    QCOMPARE(link.backend.eventConnectionsSeen(), 1);
    link.clock.advance(1ms);
    QTRY_COMPARE(link.backend.eventConnectionsSeen(), 2);
    QTRY_COMPARE(link.backend.eventClientCount(), 1);
    QTRY_VERIFY(link.transport->isEventChannelConnected());
  }
};

// Runs the tests with a QCoreApplication and no GUI, which is enough for the event loop that the
// sockets and waits need.
QTEST_GUILESS_MAIN(HttpApiServiceTest)
#include "http_api_service_test.moc"
