// The domain lookup against a scripted transport on a manual clock: requests, answers, the
// error mapping, the order and timing of attempts, and the cache fallback.

#include <memory>
#include <optional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "client_build_settings.h"
#include "services/cloud/fake_cloud_http_client.h"
#include "services/cloud/lookup_service.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"

using namespace zelvane::client;
using namespace std::chrono_literals;
using Failure = CloudResponse::Failure;
using testing::FakeCloudHttpClient;

namespace {

// Runs LookupService against scripted answers and checks which requests it sends, when it sends
// them, and what it reports. Each test builds a Fixture, scripts outcomes per URL and calls
// lookup(), which starts the service and then moves the manual clock so that answers, pauses and
// time limits play out without waiting. Afterwards the test reads the recorded requests, the
// stored strings and the log. Scripts have to be set before the lookup, because the fake client
// picks the outcome at the moment of sending. A URL without a script behaves like a refused
// connection.
const QString kPrimary = QStringLiteral("https://lookup1.test/primary/lookup");
const QString kSecondary = QStringLiteral("https://lookup2.test/secondary/lookup");

QByteArray serverListAnswer(const QString& domain = QStringLiteral("acme.zelvane.test")) {
  return QJsonDocument(QJsonObject{{"success", true},
                                   {"data", QJsonObject{{"type", "serverlist"},
                                                        {"address", "203.0.113.7"},
                                                        {"domain", domain},
                                                        {"serverlistaddress", "https://cdn.test/acme.json"},
                                                        {"timestamp", "2026-12-01T00:00:00Z"},
                                                        {"latency", 12}}}})
      .toJson();
}

// One complete service with its surroundings. The order of the members matters: the fake client
// and the security service are built on the clock, and the service, declared after everything it
// is given, is destroyed before them.
struct Fixture {
  testing::ManualClock clock;
  FakeCloudHttpClient http{clock};
  // Fixed bytes in place of random ones, so that requestIsSigned() can predict the header that
  // carries them.
  ApiSecurityService security{clock, [] { return QByteArray::fromHex("00112233445566778899aabbccddeeff"); }};
  testing::MemoryStorage storage;
  testing::RecordingLog log;
  // One base URL ends in a slash and the other does not; both must lead to a single slash before
  // lookup, as kPrimary and kSecondary show.
  CloudEndpoints endpoints{QUrl(QStringLiteral("https://lookup1.test/primary")),
                           QUrl(QStringLiteral("https://lookup2.test/secondary/")), {}, {}, {}, {}};
  std::unique_ptr<LookupService> service;
  QObject context;

  Fixture() { make(); }
  // Has to be called again after endpoints is changed, so that a new service is built from the new
  // values.
  void make() { service = std::make_unique<LookupService>(http, security, storage, clock, log, endpoints); }

  // The one result of a lookup, after every attempt has had its time; none when done never ran.
  std::optional<ApiResult<LookupResult>> lookup(const QString& domain) {
    std::optional<ApiResult<LookupResult>> result;
    int calls = 0;
    service->getServerListUrl(domain, &context, [&](ApiResult<LookupResult> r) {
      ++calls;
      result = std::move(r);
    });
    // The answer is expected from a timer, after getServerListUrl has returned. A call from inside
    // prints a warning but does not by itself fail the test.
    if (calls != 0) qWarning("done ran inside the call");
    // Far more than the 21 seconds that the slowest lookup takes, so a second, late call of done
    // would be counted as well.
    clock.advance(60s);
    if (calls > 1) qWarning("done ran %d times", calls);
    // Both no call and several calls give an empty result, which REQUIRE_RESULT then reports.
    return calls == 1 ? result : std::nullopt;
  }
  QStringList sentUrls() const {
    QStringList urls;
    for (const auto& sent : http.sent) urls.append(sent.request.url.toString());
    return urls;
  }
  // Milliseconds after the first request of each request.
  QList<qint64> sentTimes() const {
    QList<qint64> times;
    for (const auto& sent : http.sent) {
      // The first request is touched only inside the loop, so an empty list of requests gives an
      // empty list of times.
      times.append(std::chrono::duration_cast<std::chrono::milliseconds>(sent.at - http.sent.first().at).count());
    }
    return times;
  }
};

// A macro, because a failing QVERIFY2 returns from the function it stands in. In a helper function
// the test would carry on and read an empty optional.
#define REQUIRE_RESULT(result) QVERIFY2((result).has_value(), "done was not called exactly once")

}  // namespace

Q_DECLARE_METATYPE(FakeCloudHttpClient::Outcome)

class LookupServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void requestIsSigned() {
    Fixture f;
    f.http.script(kPrimary, {FakeCloudHttpClient::answer(serverListAnswer())});
    // The spaces around the domain must be gone from the body checked below.
    const auto result = f.lookup(QStringLiteral("  acme.zelvane.test "));
    REQUIRE_RESULT(result);
    QVERIFY(result->ok());
    QCOMPARE(f.http.sent.size(), 1);
    const CloudRequest& request = f.http.sent[0].request;
    QCOMPARE(request.method, CloudRequest::Method::Post);
    QCOMPARE(request.url.toString(), kPrimary);
    QCOMPARE(request.body, QByteArray("{\"domain\":\"acme.zelvane.test\"}"));
    QCOMPARE(request.timeout, 5000ms);
    QCOMPARE(request.maxBodyBytes, qint64(1024 * 1024));
    // The headers are checked by position, so adding or reordering one means changing the indexes
    // below.
    QCOMPARE(request.headers.size(), 5);
    QCOMPARE(request.headers[0], std::pair(QByteArray("Content-Type"), QByteArray("application/json")));
    QCOMPARE(request.headers[3].second, QByteArray("00112233445566778899aabbccddeeff"));
    // Builds the expected signature from the request's own headers, so no fixed time is needed.
    // The signed path is /lookup, although the URL's path is /primary/lookup.
    const QByteArray canonical = ApiSecurityService::canonicalString(
        request.body, QStringLiteral("/lookup"), QString::fromUtf8(request.headers[2].second),
        QString::fromUtf8(request.headers[3].second));
    const auto& secret = zelvane::build::client::kSigningWindows.secret;
    // The secret is passed with its explicit size, so nothing depends on a terminating zero.
    QCOMPARE(request.headers[4], std::pair(QByteArray("X-Auth-Sign"),
                                           ApiSecurityService::sign(canonical, QByteArray(secret.data(), secret.size()))));
  }

  void answers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");  // 0: a result
    QTest::addColumn<QString>("text");  // the result's text form, or the failure's

    QTest::newRow("serverlist") << "acme.zelvane.test" << serverListAnswer() << 0
        << "LookupResult(serverListUrl: https://cdn.test/acme.json, completeDomain: acme.zelvane.test, originalDomain: "
           "acme.zelvane.test, isFuzzyMatch: false, serviceType: serverlist, saasInfo: null, controllerInfo: null)";
    QTest::newRow("fuzzy") << "acme" << serverListAnswer() << 0
        << "LookupResult(serverListUrl: https://cdn.test/acme.json, completeDomain: acme.zelvane.test, originalDomain: "
           "acme, isFuzzyMatch: true, serviceType: serverlist, saasInfo: null, controllerInfo: null)";
    // The type is recognised in upper case and reported unchanged. The domain equals the typed
    // text, so the match is not fuzzy.
    QTest::newRow("saas") << "acme" << QByteArray("{\"success\":true,\"data\":{\"type\":\"SAAS\",\"address\":\"a\",\"domain\":\"acme\",\"saas_info\":{\"app_id\":\"acme-app\",\"url\":{\"serverlist\":\"https://saas.test/l\"}}}}") << 0
        << "LookupResult(serverListUrl: https://saas.test/l, completeDomain: acme, originalDomain: acme, isFuzzyMatch: "
           "false, serviceType: SAAS, saasInfo: {\"app_id\":\"acme-app\",\"url\":{\"serverlist\":\"https://saas.test/l\"}}, "
           "controllerInfo: null)";
    QTest::newRow("controller") << "acme" << QByteArray("{\"success\":true,\"data\":{\"type\":\"controller\",\"address\":\"a\",\"domain\":\"acme\",\"controller_info\":{\"url\":{\"serverlist\":\"https://ctl.test/l\"}}}}") << 0
        << "LookupResult(serverListUrl: https://ctl.test/l, completeDomain: acme, originalDomain: acme, isFuzzyMatch: "
           "false, serviceType: controller, saasInfo: null, controllerInfo: {\"url\":{\"serverlist\":\"https://ctl.test/l\"}})";
    // The service's own codes are translated: 1001 becomes 1101 and 1002 becomes 1102. The text
    // joins message and detail with a colon.
    QTest::newRow("1001: not found") << "acme"
        << QByteArray("{\"success\":false,\"error\":{\"code\":1001,\"message\":\"not found\",\"detail\":\"x\"}}") << 1101
        << "ApiException: not found: x (Code: 1101, Type: domain_not_found)";
    QTest::newRow("1002: invalid") << "acme"
        << QByteArray("{\"success\":false,\"error\":{\"code\":1002,\"message\":\"bad\",\"detail\":\"y\"}}") << 1102
        << "ApiException: bad: y (Code: 1102, Type: domain_invalid)";
    // Shares code 1101 with a domain that was not found; only the type tells the two apart.
    QTest::newRow("other code: failed") << "acme"
        << QByteArray("{\"success\":false,\"error\":{\"code\":1500,\"message\":\"busy\",\"detail\":\"z\"}}") << 1101
        << "ApiException: busy: z (Code: 1101, Type: domain_lookup_failed)";
    // A usable list URL does not help when the type is not one of the three known ones.
    QTest::newRow("unsupported type") << "acme"
        << QByteArray("{\"success\":true,\"data\":{\"type\":\"mesh\",\"address\":\"a\",\"domain\":\"acme\",\"serverlistaddress\":\"https://l\"}}")
        << 1102 << "ApiException: Invalid domain: unsupported service type mesh (Code: 1102, Type: domain_invalid)";
    QTest::newRow("saas without serverlist url") << "acme"
        << QByteArray("{\"success\":true,\"data\":{\"type\":\"saas\",\"address\":\"a\",\"domain\":\"acme\",\"saas_info\":{\"url\":{}}}}")
        << 1102 << "ApiException: Invalid saas response: missing serverlist URL (Code: 1102, Type: domain_invalid)";
    // Readable, but isValid() is false without an address, so it ends as an invalid response,
    // 1003.
    QTest::newRow("successful but without address") << "acme"
        << QByteArray("{\"success\":true,\"data\":{\"type\":\"serverlist\",\"domain\":\"acme\",\"serverlistaddress\":\"https://l\"}}")
        << 1003 << "ApiException: Invalid lookup response (Code: 1003, Type: invalid_response)";
  }
  void answers() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(QString, text);
    Fixture f;
    // Status 404 in every row shows that the body decides: the successful answers are accepted all
    // the same.
    f.http.script(kPrimary, {FakeCloudHttpClient::answer(answer, 404)});
    const auto result = f.lookup(typed);
    REQUIRE_RESULT(result);
    // An answer ends the lookup, whatever its verdict or status.
    QCOMPARE(f.sentUrls(), QStringList{kPrimary});
    QCOMPARE(result->ok() ? result->value().toString() : result->error().toString(), text);
    QCOMPARE(result->ok() ? 0 : result->error().code(), code);
    // Only what a lookup hands out is cached.
    QCOMPARE(int(f.storage.strings.size()), code == 0 ? 1 : 0);
    // The warning belongs to answers that carry an error object. The unsupported type and the
    // missing list URL also end in 1102, but contain no error and must not log it.
    if (code == 1101 || code == 1102) {
      QCOMPARE(f.log.has(LogLevel::Warning, "LookupService", "Lookup service returned error response: LookupError(code: "),
               answer.contains("error"));
    }
  }

  // What the transport or the body make of an attempt, and what comes next.
  void attempts_data() {
    QTest::addColumn<QList<FakeCloudHttpClient::Outcome>>("primary");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QString>("failure");  // with every endpoint failing the same way

    // Valid brackets throughout, so it is the depth alone that makes the JSON parser give up.
    const QByteArray deep = QByteArray(100'000, '[') + QByteArray(100'000, ']');
    // Outcomes that a second try would not improve. The service goes straight to the secondary
    // endpoint, and as these answers arrive without delay, both requests are sent at 0 ms.
    const auto skips = [&](const char* name, FakeCloudHttpClient::Outcome outcome, const QString& failure) {
      QTest::newRow(name) << QList{outcome} << QStringList{kPrimary, kSecondary} << QList<qint64>{0, 0} << failure;
    };
    skips("html", FakeCloudHttpClient::answer("<html><body>Bad gateway</body></html>", 502),
          "ApiException: Invalid JSON response: illegal value (Code: 1003, Type: invalid_response)");
    skips("nested 100,000 deep", FakeCloudHttpClient::answer(deep),
          "ApiException: Invalid JSON response: too deeply nested document (Code: 1003, Type: invalid_response)");
    skips("a list", FakeCloudHttpClient::answer("[]"),
          "ApiException: Invalid JSON response: the answer is not a JSON object (Code: 1003, Type: invalid_response)");
    // The parser's format error is reported with its reason, in the same form as broken JSON.
    skips("wrong kind", FakeCloudHttpClient::answer("{\"success\":true,\"data\":{\"domain\":7}}"),
          "ApiException: Invalid JSON response: \"domain\" is not a text (Code: 1003, Type: invalid_response)");
    // The transport gave up here, not the parser, yet the caller sees the same kind of error,
    // 1003.
    skips("too large", FakeCloudHttpClient::failure(Failure::TooLarge, "answer longer than 1048576 bytes"),
          "ApiException: Invalid JSON response: answer longer than 1048576 bytes (Code: 1003, Type: invalid_response)");

    // Outcomes worth a second try: the primary is asked again 500 ms after its failure, and the
    // secondary follows at once when that fails too.
    const auto retries = [&](const char* name, FakeCloudHttpClient::Outcome outcome, QList<qint64> times,
                             const QString& failure) {
      QTest::newRow(name) << QList{outcome} << QStringList{kPrimary, kPrimary, kSecondary} << times << failure;
    };
    // The first try runs out at 5000 ms and the pause ends at 5500. The second runs out at 10500,
    // when the secondary is asked.
    retries("time-out", FakeCloudHttpClient::failure(Failure::Timeout, "no answer within 5000 ms"), {0, 5'500, 10'500},
            "ApiException: Domain lookup timeout (Code: 1104, Type: domain_lookup_timeout)");
    // The failures arrive immediately, so only the pause counts: the retry fails at 500 ms and the
    // secondary is asked in the same moment.
    retries("network", FakeCloudHttpClient::failure(Failure::Network, "Connection refused"), {0, 500, 500},
            "ApiException: Network error during domain lookup: Connection refused (Code: 1105, Type: "
            "domain_lookup_network_error)");
    // Unlike a value of the wrong kind, a missing section is tried again. Its exception is wrapped
    // in a second one, which keeps code 1003 but has the type unknown, so the text holds both.
    retries("missing data", FakeCloudHttpClient::answer("{\"success\":true}"), {0, 500, 500},
            "ApiException: Lookup service error: ApiException: Invalid lookup response: missing data field (Code: 1003, "
            "Type: invalid_response) (Code: 1003, Type: unknown)");
  }
  void attempts() {
    QFETCH(QList<FakeCloudHttpClient::Outcome>, primary);
    QFETCH(QStringList, urls);
    QFETCH(QList<qint64>, times);
    QFETCH(QString, failure);
    {
      // First half: the primary fails on each try and the secondary answers, which shows the order
      // and the times.
      Fixture f;
      f.http.script(kPrimary, primary);
      f.http.script(kSecondary, {FakeCloudHttpClient::answer(serverListAnswer())});
      const auto result = f.lookup(QStringLiteral("acme.zelvane.test"));
      REQUIRE_RESULT(result);
      QVERIFY(result->ok());
      QCOMPARE(f.sentUrls(), urls);
      QCOMPARE(f.sentTimes(), times);
    }
    // A new fixture, because the success above has left a cached result that would hide the
    // failure expected here.
    Fixture f;
    f.http.script(kPrimary, primary);
    f.http.script(kSecondary, primary);
    const auto result = f.lookup(QStringLiteral("acme.zelvane.test"));
    REQUIRE_RESULT(result);
    QVERIFY(!result->ok());
    QCOMPARE(result->error().toString(), failure);
    // Two URLs in the row mean one try for each endpoint, 2 requests. Three mean a retry, which
    // the secondary now needs as well, so 4.
    QCOMPARE(f.http.sent.size(), urls.size() == 2 ? 2 : 4);
    QVERIFY(f.log.has(LogLevel::Error, "LookupService",
                      QStringLiteral("(tried %1, %2)").arg(kPrimary, kSecondary)));
  }

  void timeoutsTakeAtMostTwentyOneSeconds() {
    Fixture f;
    f.http.script(kPrimary, {FakeCloudHttpClient::failure(Failure::Timeout, "t")});
    f.http.script(kSecondary, {FakeCloudHttpClient::failure(Failure::Timeout, "t")});
    std::optional<ApiResult<LookupResult>> result;
    f.service->getServerListUrl(QStringLiteral("acme"), &f.context, [&](ApiResult<LookupResult> r) { result = std::move(r); });
    // Four tries of 5000 ms and one pause of 500 ms per endpoint make 21000 ms. One millisecond
    // earlier there must be no result yet.
    f.clock.advance(20'999ms);
    QVERIFY(!result);
    f.clock.advance(1ms);
    QVERIFY(result && !result->ok());
    // The last try starts at 10500 + 5000 + 500 = 16000 ms; there is no pause between the two
    // endpoints.
    QCOMPARE(f.sentTimes(), (QList<qint64>{0, 5'500, 10'500, 16'000}));
    QVERIFY(f.log.has(LogLevel::Error, "LookupService", "Domain lookup failed on every endpoint after 21000 ms"));
  }

  void httpEndpointIsRefused() {
    Fixture f;
    f.endpoints.lookupPrimary = QUrl(QStringLiteral("http://lookup1.test/primary"));
    // The fixture's first service was built with the https address, so it is replaced.
    f.make();
    f.http.script(kSecondary, {FakeCloudHttpClient::answer(serverListAnswer())});
    const auto result = f.lookup(QStringLiteral("acme.zelvane.test"));
    REQUIRE_RESULT(result);
    QVERIFY(result->ok());
    // Refused once (a second attempt could not do better), nothing sent to it.
    QCOMPARE(f.http.refused, 1);
    QCOMPARE(f.sentUrls(), QStringList{kSecondary});
  }

  void cacheServesBothEndpointsDown() {
    Fixture f;
    const QString domain = QStringLiteral("acme.zelvane.test");
    // The first lookup uses up the good answer and the failure then repeats. The secondary has no
    // script and refuses too, which leaves only the cache.
    f.http.script(kPrimary, {FakeCloudHttpClient::answer(serverListAnswer()),
                             FakeCloudHttpClient::failure(Failure::Network, "Connection refused")});
    const auto first = f.lookup(domain);
    REQUIRE_RESULT(first);
    QVERIFY(first->ok());
    const QJsonObject entry =
        QJsonDocument::fromJson(f.storage.strings.value(QStringLiteral("lookup_cache_acme.zelvane.test")).toUtf8()).object();
    // The time is stored in milliseconds, hence the factor 1000.
    QCOMPARE(entry.value("cachedAt").toInteger(), qint64(1796083200) * 1000);
    QCOMPARE(entry.value("response").toObject().value("serverlistaddress").toString(), "https://cdn.test/acme.json");

    const auto start = f.clock.wallNow();
    // The age of an entry goes by the wall clock, which is moved on its own here. After 6 days the
    // entry still serves.
    f.clock.setWallNow(start + std::chrono::hours(24 * 6));
    // The leading space checks that the domain is trimmed before the cache is searched.
    const auto cached = f.lookup(QStringLiteral(" acme.zelvane.test"));
    REQUIRE_RESULT(cached);
    QVERIFY(cached->ok());
    QCOMPARE(cached->value().toString(), first->value().toString());
    QVERIFY(f.log.has(LogLevel::Info, "LookupService", "Using cached lookup result for domain: acme.zelvane.test"));

    // After 8 days the entry is too old, so the caller gets the network error of the last attempt.
    f.clock.setWallNow(start + std::chrono::hours(24 * 8));
    const auto expired = f.lookup(domain);
    REQUIRE_RESULT(expired);
    QVERIFY(!expired->ok());
    QCOMPARE(expired->error().code(), 1105);
    // Finding an expired entry also removes it from the storage.
    QVERIFY(!f.storage.strings.contains(QStringLiteral("lookup_cache_acme.zelvane.test")));
  }

  // Typed "acme", completed to "acme.zelvane.test": the fallback reads under the typed text.
  void cacheIsReadUnderTheTypedDomain() {
    Fixture f;
    // Only the first lookup gets an answer. The second one finds both endpoints failing and has to
    // turn to the cache.
    f.http.script(kPrimary, {FakeCloudHttpClient::answer(serverListAnswer()),
                             FakeCloudHttpClient::failure(Failure::Network, "down")});
    QVERIFY(f.lookup(QStringLiteral("acme"))->ok());
    const auto again = f.lookup(QStringLiteral("acme"));
    REQUIRE_RESULT(again);
    QVERIFY(!again->ok());
  }

  void cacheWriteFailureIsOnlyLogged() {
    Fixture f;
    // The cache is a help for later lookups, so failing to write it must not spoil the answer
    // already in hand.
    f.storage.failWrites = true;
    f.http.script(kPrimary, {FakeCloudHttpClient::answer(serverListAnswer())});
    const auto result = f.lookup(QStringLiteral("acme.zelvane.test"));
    REQUIRE_RESULT(result);
    QVERIFY(result->ok());
    QVERIFY(f.log.has(LogLevel::Warning, "LookupService", "Failed to cache lookup result for domain: acme.zelvane.test"));
  }

  // The domain is checked before anything is sent, and the codes are those of DomainValidator. An
  // empty domain has its own log line, the others share one.
  void refusedBeforeAnyRequest_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("empty") << "   " << 1103 << "Client domain cannot be empty";
    QTest::newRow("inner space") << "acme corp" << 1107 << "Domain validation failed: acme corp";
    QTest::newRow("too long") << QString(129, 'a') << 1106 << "Domain validation failed: ";
  }
  void refusedBeforeAnyRequest() {
    QFETCH(QString, typed);
    QFETCH(int, code);
    QFETCH(QString, logged);
    Fixture f;
    const auto result = f.lookup(typed);
    REQUIRE_RESULT(result);
    QCOMPARE(result->error().code(), code);
    // An invalid domain must not leave the machine, not even in a failed attempt.
    QVERIFY(f.http.sent.isEmpty());
    QVERIFY(f.log.has(LogLevel::Error, "LookupService", logged));
  }

  void goneContextEndsTheLookup() {
    Fixture f;
    f.http.script(kPrimary, {FakeCloudHttpClient::failure(Failure::Network, "down")});
    bool called = false;
    auto context = std::make_unique<QObject>();
    f.service->getServerListUrl(QStringLiteral("acme"), context.get(), [&](ApiResult<LookupResult>) { called = true; });
    // Lets the first failure arrive, so that the context goes away during the pause before the
    // retry and not during a request.
    f.clock.runDue();
    context.reset();
    f.clock.advance(60s);
    QVERIFY(!called);
    // The retry that was due after 500 ms must not be sent once nobody waits for it.
    QCOMPARE(f.http.sent.size(), 1);

    // The same once the service itself is gone.
    f.service->getServerListUrl(QStringLiteral("acme"), &f.context, [&](ApiResult<LookupResult>) { called = true; });
    // The context is still alive this time, so the service's own end has to stop the lookup. The
    // clock lives on, and whatever is still scheduled on it must neither use the destroyed service
    // nor call done.
    f.service.reset();
    f.clock.advance(60s);
    QVERIFY(!called);
  }
};

QTEST_GUILESS_MAIN(LookupServiceTest)
#include "lookup_service_test.moc"
