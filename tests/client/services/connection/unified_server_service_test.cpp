// UnifiedServerService over the real lookup and server-list manager: a scripted cloud, the fake
// backend answering the reloads. What is looked up, what is cached under which domain, what a
// second call reuses, and how failures come back.

#include <QtTest>

#include "connection_test_support.h"

namespace zelvane::client {
namespace {

using namespace testing;

}  // namespace

// Each test, and each data row, builds its own `Provisioned`, so caches, stored files and request
// counts start empty.
class UnifiedServerServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // QtTest runs the test of the same name once for each row added here.
  void aDomainIsLookedUpOnceAndThenServedFromTheCache_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("fuzzy");
    QTest::newRow("complete domain") << kDomain << false;
    // The blanks check the trimming: "  corp " is looked up as "corp", and the scripted answer
    // names corp.example. The two differ, so the match counts as fuzzy.
    QTest::newRow("fuzzy match") << "  corp " << true;
  }
  void aDomainIsLookedUpOnceAndThenServedFromTheCache() {
    QFETCH(QString, typed);
    QFETCH(bool, fuzzy);
    Provisioned p;
    // The first round fills the cache and the second must give the same result from it.
    for (int round = 1; round <= 2; ++round) {
      Awaited<ServerListResult> result;
      p.unified.initializeDomainConfig(typed, &p.app.context, result.done());
      QVERIFY(result.wait());
      QVERIFY2(result.result->ok(), qPrintable(result.error()));
      const ServerListResult& got = result.result->value();
      QCOMPARE(got.servers.size(), 2);
      QCOMPARE(got.servers.first().name, QString("Node 1"));
      QCOMPARE(got.completeDomain, kDomain);
      QCOMPARE(got.originalDomain, typed.trimmed());
      QCOMPARE(got.isFuzzyMatch, fuzzy);
      QCOMPARE(got.serviceType, QString("saas"));
      QCOMPARE(got.serverListUrl, kSaasUrl);
      QCOMPARE(got.saasInfo.value().value("app_id").toString(), kAppId);
      // The scripted lookup answer is of type "saas", so only `saasInfo` is filled.
      QVERIFY(!got.controllerInfo);
      // Pins the text up to the provisioning object and, below, its end; the JSON between them is
      // left open. For the fuzzy row the start reads "originalDomain: corp, isFuzzyMatch: true".
      QVERIFY(got.toString().startsWith(QStringLiteral("ServerListResult(servers: 2, completeDomain: corp.example, "
                                                       "originalDomain: %1, isFuzzyMatch: %2, serviceType: saas, "
                                                       "serverListUrl: %3, saasInfo: {")
                                            .arg(typed.trimmed(), fuzzy ? "true" : "false", kSaasUrl)));
      QVERIFY(got.toString().endsWith("controllerInfo: null)"));
      // Still 1 in the second round, because the cached lookup is reused. The reload count below
      // grows with each round instead.
      QCOMPARE(p.app.cloud.sentTo(kLookupUrl).size(), 1);
      // Each round hands the backend the stored list.
      QCOMPARE(p.link.backend.requestsTo("/api/serverlist/reload").size(), round);
    }
    // What the connect reads later: the complete domain, whatever was typed.
    QVERIFY(p.serverLists.isDomainConfigCached(kDomain));
    // The typed name is cached as well, so in the fuzzy row both "corp" and corp.example are
    // known.
    QVERIFY(p.serverLists.isDomainConfigCached(typed.trimmed()));
    Awaited<QList<Server>> cached;
    p.unified.getServerListFromCache(kDomain, &p.app.context, cached.done());
    QVERIFY(cached.wait());
    QVERIFY2(cached.result->ok(), qPrintable(cached.error()));
    QCOMPARE(cached.result->value().size(), 2);
    // The files belong to the complete domain only.
    QCOMPARE(p.app.files.getCurrentVersion(kDomain, "saas"), std::optional<QString>("v1"));
    // "corp" is only a key in the cache: no stored version exists under it.
    if (fuzzy) QVERIFY(!p.app.files.getCurrentVersion("corp", "saas"));
  }

  // Each row breaks one stage, in the order the call goes through them: lookup, download, reload.
  // The error code tells which stage failed, while the logged text is the same for all three.
  void failuresArePassedOnAndLogged_data() {
    QTest::addColumn<QString>("breaks");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");
    QTest::newRow("unknown domain") << "lookup" << 1101 << "Failed to get server list for domain: corp.example";
    QTest::newRow("download fails, nothing stored")
        << "download" << 1204 << "Failed to get server list for domain: corp.example";
    QTest::newRow("backend refuses the list") << "reload" << 7002 << "Failed to get server list for domain: corp.example";
  }
  void failuresArePassedOnAndLogged() {
    QFETCH(QString, breaks);
    QFETCH(int, code);
    QFETCH(QString, logged);
    Provisioned p;
    if (breaks == "lookup") {
      // Replaces the good answer set by `Provisioned`. The caller gets code 1101, not the 404
      // carried in this answer.
      p.app.cloud.answer(kLookupUrl, QJsonObject{{"success", false},
                                                 {"error", QJsonObject{{"code", 404}, {"message", "Domain not found"}}}});
    } else if (breaks == "download") {
      // The lookup still succeeds. Storage is new, so there is no earlier list to fall back on,
      // and the failure reaches the caller.
      p.app.cloud.fail(kSaasUrl, CloudResponse::Failure::Network);
    } else {
      // HTTP status and outer envelope both report success; only the inner `data` says no. The
      // reload must therefore be judged by the inner `success`.
      p.link.backend.setAnswer("POST", "/api/serverlist/reload",
                               FakeBackend::Answer::json(200, backendOk({{"success", false}, {"message", "no"}})));
    }
    Awaited<ServerListResult> result;
    p.unified.initializeDomainConfig(kDomain, &p.app.context, result.done());
    QVERIFY(result.wait());
    QVERIFY(!result.result->ok());
    QCOMPARE(result.result->error().code(), code);
    QVERIFY(p.app.log.has(LogLevel::Error, "UnifiedServerService", logged));
    // One failure leaves two error lines, one for fetching the list and one for the whole
    // initialisation.
    QVERIFY(p.app.log.has(LogLevel::Error, "UnifiedServerService", "Failed to initialize domain config for: corp.example"));
  }

  void aDomainNeverLookedUpIsNotInTheCache() {
    Provisioned p;
    Awaited<QList<Server>> cached;
    p.unified.getServerListFromCache(kDomain, &p.app.context, cached.done());
    QVERIFY(cached.wait());
    QCOMPARE(cached.result->error().code(), 1201);
    QVERIFY(p.app.log.has(LogLevel::Error, "UnifiedServerService",
                          "Failed to get server list from cache for domain: corp.example"));
    // A cache read that misses ends in an error and does not fall back to a lookup or download.
    QVERIFY(p.app.cloud.sent.isEmpty());
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::UnifiedServerServiceTest)
#include "unified_server_service_test.moc"
