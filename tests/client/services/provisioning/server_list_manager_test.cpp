// ServerListManager with the scripted cloud and the fake backend: the download window, the
// fall-back to the stored version, the reload requests and the backend's success rule, the
// IP-filter state, and the domain change.

#include <QtTest>

#include "provisioning_test_support.h"
#include "services/api/api_service.h"
#include "services/api/api_test_support.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The inner "success" under "data" is the one that decides. The outer one alone is not enough, as
// the "no data" row further down shows.
const QJsonObject kReloaded{{"success", true}, {"data", QJsonObject{{"success", true}, {"message", "ok"}}}};

// The starting point is a setup where everything works: the backend accepts both reloads, the
// cloud serves list v1 and filter f1, and kDomain has a cached lookup. Each test then changes only
// what it is about.
struct Manager {
  Manager() {
    link.backend.setAnswer("POST", "/api/serverlist/reload", FakeBackend::Answer::json(200, kReloaded));
    link.backend.setAnswer("POST", "/api/ipfilter/reload", FakeBackend::Answer::json(200, kReloaded));
    app.cloud.answer(kSaasUrl, serverListDocument("v1"));
    app.cloud.answer(kIpFilterUrl, ipFilterDocument("f1"));
    // getServerListFromCache refuses a domain that has no cached lookup, so this has to come
    // before it.
    manager.cacheLookupResult(kDomain, kDomain, kDomain, kSaasUrl, "saas", false, std::nullopt, provisioningObject());
  }
  // The domain may vary but the URL stays kSaasUrl, so downloads for different domains are counted
  // together under one address.
  ApiResult<void> check(const QString& domain = kDomain) {
    Awaited<void> outcome;
    manager.checkAndUpdateServerList(domain, kSaasUrl, provisioningObject(), "saas", &app.context, outcome.done());
    if (!outcome.wait()) return ApiResult<void>::failure(ApiException(0, "test", "no outcome"));
    return *outcome.result;
  }
  // For calls other than check(): the caller's lambda gets the callback and starts the operation,
  // and run() waits for its outcome.
  template <typename Start>
  ApiResult<void> run(Start start) {
    Awaited<void> outcome;
    start(outcome.done());
    if (!outcome.wait()) return ApiResult<void>::failure(ApiException(0, "test", "no outcome"));
    return *outcome.result;
  }
  QJsonObject lastBody(const QByteArray& path) const {
    const QList<FakeBackend::Request> requests = link.backend.requestsTo(path);
    // With no request sent the result is an empty object, so a comparison fails cleanly instead of
    // reading past the list.
    return requests.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(requests.last().body).object();
  }

  // The order matters: api is built from link, and manager from both app and api.
  Installation app;
  BackendLink link;
  ApiService api{*link.transport, link.log};
  ServerListManager manager{app.files, app.branding, api, app.storage, app.salts, app.clock, app.log};
};

}  // namespace

class ServerListManagerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void downloadsOnceInTenSeconds() {
    Manager m;
    QVERIFY(m.check().ok());
    // One millisecond short of the window, the second check succeeds without a request. The next
    // millisecond makes it exactly 10,000 ms, and the third check downloads again, so the limit
    // itself is already outside the window.
    m.app.clock.advance(9'999ms);
    QVERIFY(m.check().ok());
    QCOMPARE(m.app.cloud.sentTo(kSaasUrl).size(), 1);
    m.app.clock.advance(1ms);
    QVERIFY(m.check().ok());
    QCOMPARE(m.app.cloud.sentTo(kSaasUrl).size(), 2);
  }

  void aFailedDownloadFallsBackToTheStoredVersion_data() {
    QTest::addColumn<bool>("stored");
    QTest::newRow("stored version") << true;
    QTest::newRow("nothing stored") << false;
  }
  void aFailedDownloadFallsBackToTheStoredVersion() {
    QFETCH(bool, stored);
    Manager m;
    // This download is what puts v1 on disk. Without it the same failure has nothing to fall back
    // to.
    if (stored) QVERIFY(m.check().ok());
    // Eleven seconds leave the ten-second window. Otherwise the stored case would succeed without
    // asking the cloud, and the failure would go untested.
    m.app.clock.advance(11s);
    m.app.cloud.fail(kSaasUrl, CloudResponse::Failure::Network);
    const ApiResult<void> result = m.check();
    QVERIFY(m.app.log.has(LogLevel::Warning, "ServerListManager",
                          "Failed to download saas for domain: corp.example, checking local cache"));
    // The warning appears in both rows, but only the stored version turns the failed download into
    // a success.
    QCOMPARE(result.ok(), stored);
    if (stored) {
      QVERIFY(m.app.log.has(LogLevel::Info, "ServerListManager", "Using cached saas for domain: corp.example (version: v1)"));
    } else {
      // The cloud's own error text is passed on behind the manager's prefix, so the cause stays
      // readable.
      QCOMPARE(result.error().message(), QString("Failed to download config: scripted failure"));
      QCOMPARE(result.error().code(), 1204);
    }
  }

  // Both rounds fetch the same v1, and the backend is still told each time. Skipping the reload
  // for an unchanged version would break this.
  void theServerListIsReloadedEvenWhenUnchanged() {
    Manager m;
    for (int round = 1; round <= 2; ++round) {
      Awaited<QList<Server>> servers;
      m.manager.getServerListFromCache(kDomain, &m.app.context, servers.done());
      QVERIFY(servers.wait());
      QVERIFY2(servers.result->ok(), qPrintable(servers.error()));
      QCOMPARE(servers.result->value().size(), 2);
      // The requests add up over the rounds, so the count equals the round: one after the first,
      // two after the second.
      QCOMPARE(m.link.backend.requestsTo("/api/serverlist/reload").size(), round);
      // Moves past the download window so that the second round really asks the cloud again; the
      // check after the loop expects two downloads.
      m.app.clock.advance(11s);
    }
    QCOMPARE(m.app.cloud.sentTo(kSaasUrl).size(), 2);
    QCOMPARE(m.lastBody("/api/serverlist/reload"),
             (QJsonObject{{"domain", kDomain},
                          {"version", "v1"},
                          {"file_path", m.app.configPath("corp.example_saas_v1.enc")},
                          {"device_uuid", *m.app.salts.getDeviceUuid()},
                          {"service_type", "saas"}}));
  }

  // Before the first login the backend may not run: the list is still handed out (the login
  // starts the backend and pushes it); a running backend's refusal fails it.
  void onlyARunningBackendsRefusalFailsTheList() {
    Manager m;
    // A health answer of 503 counts as no running backend. The list comes back with its two
    // servers and no reload is sent.
    m.link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(503, QJsonObject{}));
    Awaited<QList<Server>> absent;
    m.manager.getServerListFromCache(kDomain, &m.app.context, absent.done());
    QVERIFY(absent.wait());
    QVERIFY2(absent.result->ok(), qPrintable(absent.error()));
    QCOMPARE(absent.result->value().size(), 2);
    QVERIFY(m.link.backend.requestsTo("/api/serverlist/reload").isEmpty());

    // Health is now good, so the reload is sent, and its status 500 becomes the error of the whole
    // call.
    m.link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(200, BackendLink::healthAnswer()));
    m.link.backend.setAnswer("POST", "/api/serverlist/reload", FakeBackend::Answer::json(500, QJsonObject{}));
    Awaited<QList<Server>> refused;
    m.manager.getServerListFromCache(kDomain, &m.app.context, refused.done());
    QVERIFY(refused.wait());
    QVERIFY(refused.error().startsWith("HTTP API call failed with status 500"));
  }

  void anUnchangedIpFilterIsStillReloaded() {
    Manager m;
    QVERIFY(m.run([&](auto done) { m.manager.reloadIpFilterOnBackend(kDomain, &m.app.context, done); }).ok());
    // This answer names f2 but says nothing was updated and carries no addresses. The reload that
    // follows must still name f1, the version whose rules were saved.
    m.app.cloud.answer(kIpFilterUrl, QJsonObject{{"version", "f2"}, {"updated", false}});
    QVERIFY(m.run([&](auto done) { m.manager.reloadIpFilterOnBackend(kDomain, &m.app.context, done); }).ok());
    QCOMPARE(m.link.backend.requestsTo("/api/ipfilter/reload").size(), 2);
    QCOMPARE(m.lastBody("/api/ipfilter/reload").value("version").toString(), QString("f1"));
    QCOMPARE(m.lastBody("/api/ipfilter/reload").value("service_type").toString(), QString("ipfilter"));
    QVERIFY(m.manager.hasIpFilterConfig(kDomain));
    // The state is kept by domain: a configuration for one says nothing about another.
    QVERIFY(!m.manager.hasIpFilterConfig("other.example"));
  }

  void withoutAnIpFilterUrlTheBackendDropsItsRules() {
    Manager m;
    // Loads a filter first, so that the missing info at the end shows that it was dropped and not
    // that it was never there.
    QVERIFY(m.run([&](auto done) { m.manager.reloadIpFilterOnBackend(kDomain, &m.app.context, done); }).ok());
    QVERIFY(m.manager.getIpFilterInfo());
    // Caching again for the same domain replaces the earlier result; this one has a branding URL
    // but no filter URL.
    m.manager.cacheLookupResult(kDomain, kDomain, kDomain, kSaasUrl, "saas", false, std::nullopt,
                                provisioningObject(false));
    QVERIFY(!m.manager.hasIpFilterSupport(kDomain));
    QVERIFY(m.run([&](auto done) { m.manager.reloadIpFilterOnBackend(kDomain, &m.app.context, done); }).ok());
    // Clearing uses the same endpoint as loading. What sets it apart is the empty version and path
    // together with clear_cache.
    QCOMPARE(m.lastBody("/api/ipfilter/reload"), (QJsonObject{{"domain", kDomain},
                                                               {"version", ""},
                                                               {"file_path", ""},
                                                               {"device_uuid", *m.app.salts.getDeviceUuid()},
                                                               {"service_type", "ipfilter"},
                                                               {"clear_cache", true}}));
    QVERIFY(!m.manager.getIpFilterInfo());
    // A clearing call the backend refuses is only logged.
    m.link.backend.setAnswer("POST", "/api/ipfilter/reload", FakeBackend::Answer::json(500, QJsonObject{}));
    QVERIFY(m.run([&](auto done) { m.manager.reloadIpFilterOnBackend(kDomain, &m.app.context, done); }).ok());
  }

  // The type selects the call as well as the wording of the error. "clear" is no configuration
  // type: it makes the test use clearIpFilter instead of reloadConfig.
  void theBackendsAnswerDecidesSuccess_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");  // empty: success
    QTest::newRow("success") << "saas" << 200 << QByteArray(R"({"data":{"success":true}})") << "";
    QTest::newRow("ipfilter success") << "ipfilter" << 200 << QByteArray(R"({"data":{"success":true}})") << "";
    QTest::newRow("success false") << "saas" << 200 << QByteArray(R"({"data":{"success":false,"message":"nope"}})")
                                   << "HTTP API saas reload failed: nope";
    // Only a JSON true counts. The text "true" is a failure, and without a message the error says
    // "unknown error".
    QTest::newRow("success as text") << "controller" << 200 << QByteArray(R"({"data":{"success":"true"}})")
                                     << "HTTP API controller reload failed: unknown error";
    // A success outside "data" is not looked at.
    QTest::newRow("no data") << "ipfilter" << 200 << QByteArray(R"({"success":true})")
                             << "HTTP API ipfilter reload failed: unknown error";
    QTest::newRow("not JSON") << "serverlist" << 200 << QByteArray("ok") << "HTTP API serverlist reload failed: unknown error";
    QTest::newRow("status 500") << "saas" << 500 << QByteArray(R"({"error":{"message":"x"}})")
                                << R"(HTTP API call failed with status 500: {"error":{"message":"x"}})";
    // Only status 200 is accepted. The body here reports success, yet 201 fails and the body is
    // quoted in the error.
    QTest::newRow("status 201") << "saas" << 201 << QByteArray(R"({"data":{"success":true}})")
                                << R"(HTTP API call failed with status 201: {"data":{"success":true}})";
    QTest::newRow("clearing refused") << "clear" << 200 << QByteArray(R"({"data":{"success":false}})")
                                      << "HTTP API empty IP filter reload failed: unknown error";
    // The clearing call words a bad status differently from the reloads, so the two texts can't be
    // shared.
    QTest::newRow("clearing status") << "clear" << 400 << QByteArray("bad") << "HTTP API call failed: 400 - bad";
  }
  void theBackendsAnswerDecidesSuccess() {
    QFETCH(QString, type);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    BackendLink link;
    QVERIFY(link.initialize());
    // Only the filter types have their own endpoint; saas, controller and serverlist share the
    // other one.
    const QByteArray path = type == "ipfilter" || type == "clear" ? "/api/ipfilter/reload" : "/api/serverlist/reload";
    link.backend.setAnswer("POST", path, FakeBackend::Answer::raw(status, body));
    Awaited<void> outcome;
    if (type == "clear") {
      link.transport->clearIpFilter(kDomain, "uuid-1", &link.context, outcome.done());
    } else {
      link.transport->reloadConfig({kDomain, "v1", "/tmp/f.enc", "uuid-1", type}, &link.context, outcome.done());
    }
    // Must come before the error check, because error() is also empty when no outcome has arrived,
    // which would look like success.
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.error(), error);
    // With no request recorded, value(0) gives a default one, so the header check fails instead of
    // reading out of range.
    const FakeBackend::Request request = link.backend.requestsTo(path).value(0);
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
  }

  void aReloadIsNotSentToAnUntrustedListener() {
    // The callback answers false for the listener. Initializing still works; it is the reload that
    // fails, before anything is posted.
    BackendLink link([] { return false; });
    QVERIFY(link.initialize());
    Awaited<void> outcome;
    link.transport->reloadConfig({kDomain, "v1", "/tmp/f.enc", "uuid-1", "saas"}, &link.context, outcome.done());
    QVERIFY(outcome.wait());
    QCOMPARE(outcome.result->error().type(), QString("untrusted_backend"));
    QVERIFY(link.backend.requestsTo("/api/serverlist/reload").isEmpty());
  }

  // A switch is judged against the stored last login or against an earlier domain of the same run.
  // With neither, the first domain is not a switch.
  void aDomainChangeIsNotedAgainstTheLastLogin_data() {
    QTest::addColumn<QString>("lastLogin");  // empty: none stored
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<bool>("switched");
    QTest::newRow("same as the last login") << kDomain << QStringList{kDomain} << false;
    QTest::newRow("no last login") << "" << QStringList{kDomain} << false;
    QTest::newRow("another than the last login") << "old.example" << QStringList{kDomain} << true;
    // Nothing is stored, so old.example sets the starting point and kDomain after it is the
    // change.
    QTest::newRow("changed in this run") << "" << QStringList{"old.example", kDomain} << true;
  }
  void aDomainChangeIsNotedAgainstTheLastLogin() {
    QFETCH(QString, lastLogin);
    QFETCH(QStringList, domains);
    QFETCH(bool, switched);
    Manager m;
    // The last login is stored under the key "domain"; an empty value in the row leaves the key
    // unset.
    if (!lastLogin.isEmpty()) m.app.storage.setString("domain", lastLogin);
    for (const QString& domain : domains) QVERIFY(m.check(domain).ok());
    QCOMPARE(m.manager.isDomainSwitched(), switched);
    // Each row ends with kDomain, so the expected active domain is the same for all of them.
    QCOMPARE(m.manager.activeDomain(), std::optional<QString>(kDomain));
  }

  // The clock stands still, so three checks for one domain would download once. Going to another
  // domain and back gives three downloads, since each change discards the remembered times.
  void aDomainChangeForgetsTheDownloadTimes() {
    Manager m;
    QVERIFY(m.check().ok());
    QVERIFY(m.check("other.example").ok());
    QVERIFY(m.check().ok());
    QCOMPARE(m.app.cloud.sentTo(kSaasUrl).size(), 3);
  }

  void lookupResultsAndTheCache() {
    Manager m;
    // The setup has already cached kDomain with itself as the original. This call replaces that
    // entry and adds one for "corp", so both names now lead to a result whose original is "corp".
    m.manager.cacheLookupResult("corp", kDomain, "corp", kSaasUrl, "saas", true, std::nullopt, provisioningObject());
    QVERIFY(m.manager.isDomainConfigCached("corp"));
    QCOMPARE(m.manager.getCachedLookupResult(kDomain)->originalDomain, QString("corp"));
    // With an empty URL and no provisioning, the stored result must not count as a cached
    // configuration.
    m.manager.cacheLookupResult("empty.example", "empty.example", "empty.example", "", "saas", false, std::nullopt,
                                std::nullopt);
    QVERIFY(!m.manager.isDomainConfigCached("empty.example"));
    Awaited<QList<Server>> servers;
    m.manager.getServerListFromCache("nope.example", &m.app.context, servers.done());
    QVERIFY(servers.wait());
    QCOMPARE(servers.error(), QString("Domain config not cached for: nope.example. Please call "
                                      "UnifiedServerService.initializeDomainConfig() first."));
  }
};

}  // namespace zelvane::client

// The guiless main creates a QCoreApplication, which gives the queued replies an event loop
// without needing a display.
QTEST_GUILESS_MAIN(zelvane::client::ServerListManagerTest)
#include "server_list_manager_test.moc"
