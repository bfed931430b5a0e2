// ConfigFileManager against a scripted cloud on a temporary installation: what each type stores,
// the signed requests, versions kept, replaced and refused, and answers that must change nothing.

#include <QJsonArray>
#include <QtTest>

#include "provisioning_test_support.h"
#include "services/provisioning/provisioning_names.h"

namespace zelvane::client {
namespace {

using namespace testing;

// Downloads scripted documents through ConfigFileManager and checks the result, the recorded
// version, the encrypted files and the requests sent. A test usually builds its own Installation,
// scripts an answer for a URL, calls download and compares. Where nothing may change, it takes a
// snapshot of the files' contents before the call and compares it afterwards. A download gives
// true when a new file was stored, false when the version was already held or reported unchanged,
// and an error when the answer is refused. The header helper matches names exactly and returns an
// empty value for a missing header.
QByteArray header(const CloudRequest& request, const QByteArray& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

class ConfigFileManagerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row pairs the cloud's answer with the document expected back from the file, since some
  // types add keys and others drop them.
  void eachTypeStoresItsDocument_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QJsonObject>("stored");
    const QJsonObject list = serverListDocument("v1");
    const QJsonArray servers = list.value("serverlist").toArray();
    QTest::newRow("serverlist") << "serverlist" << list << QJsonObject{{"version", "v1"}, {"serverlist", servers}};
    QJsonObject saas = list;
    // An extra key shows that saas keeps what it does not know, while service_type and saas_info
    // are added next to it.
    saas.insert("notice", "hello");
    QTest::newRow("saas keeps other keys and the provisioning object")
        << "saas" << saas
        << QJsonObject{{"version", "v1"}, {"serverlist", servers}, {"service_type", "saas"}, {"notice", "hello"},
                       {"saas_info", provisioningObject()}};
    QTest::newRow("controller") << "controller" << list
                                << QJsonObject{{"version", "v1"}, {"serverlist", servers}, {"service_type", "controller"},
                                               {"controller_info", provisioningObject()}};
    QJsonObject filter = ipFilterDocument("7");
    // The number 5 is no text and must be dropped, which leaves the two ranges around it in their
    // order.
    filter.insert("inclusive", QJsonArray{"198.18.0.0/15", 5, "203.0.113.0/24"});
    // Unlike saas, ipfilter stores only the keys it knows, so this one is missing from the
    // expected document.
    filter.insert("extra", 1);
    QTest::newRow("ipfilter keeps the texts only")
        << "ipfilter" << filter
        << QJsonObject{{"version", "7"}, {"updated", true}, {"inclusive", QJsonArray{"198.18.0.0/15", "203.0.113.0/24"}},
                       {"exclusive", QJsonArray{"198.51.100.0/24"}}, {"service_type", "ipfilter"}};
    QTest::newRow("appfilter") << "appfilter" << QJsonObject{{"version", "3"}, {"appfilter", QJsonArray{"a.exe"}}}
                               << QJsonObject{{"version", "3"}, {"appfilter", QJsonArray{"a.exe"}}};
  }
  void eachTypeStoresItsDocument() {
    QFETCH(QString, type);
    QFETCH(QJsonObject, answer);
    QFETCH(QJsonObject, stored);
    Installation app;
    // The same URL serves for all types, because download is told the type and the URL separately.
    app.cloud.answer(kSaasUrl, answer);
    const ApiResult<bool> result = app.download(type, kSaasUrl, provisioningObject());
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().message()));
    QCOMPARE(result.value(), true);
    const QString version = stored.value("version").toString();
    QCOMPARE(app.files.getCurrentVersion(kDomain, type), std::optional<QString>(version));
    // The version is recorded in the preferences under the domain and type, for example
    // config_version_corp.example_saas. It names which file is the current one.
    QCOMPARE(app.storage.getString("config_version_corp.example_" + type), std::optional<QString>(version));
    QCOMPARE(app.files.loadConfigFile(kDomain, type, version), std::optional<QJsonObject>(stored));
    // Domain, type and version make up the file name, as in corp.example_saas_v1.enc, so another
    // version is another file.
    const QString path = app.configPath("corp.example_" + type + "_" + version + ".enc");
    QCOMPARE(app.files.getConfigFilePath(kDomain, type, version), std::optional<QString>(path));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Masking with the group and other bits must leave nothing: only the owner may have access to
    // the file.
    QCOMPARE(QFile(path).permissions() & others, QFileDevice::Permissions());
    // Encrypted: no text of the document is readable in the file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("serverlist"));
  }

  void signedDownloadsCarryTheOrganisationsSignature_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<QJsonObject>("body");
    QTest::newRow("saas") << "saas" << false << QJsonObject{{"domain", kDomain}};
    QTest::newRow("ipfilter, first") << "ipfilter" << false << QJsonObject{{"domain", kDomain}, {"type", "windows"}};
    // With a recorded version the request carries it as filter_version, so the cloud can answer
    // that nothing changed. The first request leaves the key out.
    QTest::newRow("ipfilter, registered")
        << "ipfilter" << true << QJsonObject{{"domain", kDomain}, {"type", "windows"}, {"filter_version", "old-3"}};
  }
  void signedDownloadsCarryTheOrganisationsSignature() {
    QFETCH(QString, type);
    QFETCH(bool, registered);
    QFETCH(QJsonObject, body);
    Installation app;
    // Only the preference is set and no file exists, which is enough for the request to name
    // old-3.
    if (registered) app.storage.setString(ConfigFileManager::versionKey(kDomain, type), "old-3");
    app.cloud.answer(kSaasUrl, type == "saas" ? serverListDocument("v1") : ipFilterDocument("v1"));
    QVERIFY(app.download(type, kSaasUrl, provisioningObject()).ok());

    QCOMPARE(app.cloud.sent.size(), 1);
    // A reference into the list of sent requests, valid here because nothing more is sent in this
    // test.
    const CloudRequest& request = app.cloud.sent[0];
    QCOMPARE(request.method, CloudRequest::Method::Post);
    QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
    // The cap is 4 MiB, 4,194,304 bytes, four times the one for logos.
    QCOMPARE(request.maxBodyBytes, 4 * 1024 * 1024);
    QCOMPARE(request.timeout, std::chrono::milliseconds(15'000));
    QCOMPARE(header(request, "Content-Type"), QByteArray("application/json"));
    QCOMPARE(header(request, "X-Auth-AppId"), kAppId.toUtf8());
    // The signature is computed again from the body bytes as sent, since serialising the object
    // anew could give other bytes. Timestamp and nonce are taken from the request's own headers,
    // and of the URL only the path /saas/corp is signed.
    const QByteArray expected = ApiSecurityService::sign(
        ApiSecurityService::canonicalString(request.body, "/saas/corp", header(request, "X-Auth-Timestamp"),
                                            header(request, "X-Auth-Nonce")),
        ApiSecurityService::saasSecretFor(kAppId));
    QCOMPARE(header(request, "X-Auth-Sign"), expected);
  }

  void theServerListIsAPlainGet() {
    Installation app;
    app.cloud.answer(kServerListUrl, serverListDocument("v1"));
    // No provisioning object is passed: this type needs no app id, so the request has no signature
    // headers and is not refused for lack of one.
    QVERIFY(app.download("serverlist", kServerListUrl, std::nullopt).ok());
    QCOMPARE(app.cloud.sent[0].method, CloudRequest::Method::Get);
    QVERIFY(app.cloud.sent[0].headers.isEmpty());
  }

  void anUnchangedIpFilterWritesNothing() {
    Installation app;
    app.cloud.answer(kIpFilterUrl, ipFilterDocument("v1"));
    QVERIFY(app.download("ipfilter", kIpFilterUrl, provisioningObject()).ok());
    const auto before = app.snapshot();
    // The answer names v2 but says nothing was updated. That flag decides, so v2 must not be
    // recorded and v1 stays current.
    app.cloud.answer(kIpFilterUrl, QJsonObject{{"version", "v2"}, {"updated", false}});
    const ApiResult<bool> result = app.download("ipfilter", kIpFilterUrl, provisioningObject());
    QVERIFY(result.ok());
    QCOMPARE(result.value(), false);
    QCOMPARE(app.snapshot(), before);
    QCOMPARE(app.files.getCurrentVersion(kDomain, "ipfilter"), std::optional<QString>("v1"));
    // Although nothing is written, the log tells that the backend is still to be reloaded.
    QVERIFY(app.log.has(LogLevel::Info, "ConfigFileManager", "ipfilter version unchanged, but will still reload"));
  }

  void theSameVersionIsNotWrittenAgainAndANewOneReplacesTheOld() {
    Installation app;
    app.cloud.answer(kSaasUrl, serverListDocument("v1"));
    QVERIFY(app.download("saas", kSaasUrl, provisioningObject()).ok());
    const QString first = app.configPath("corp.example_saas_v1.enc");
    QFile marker(first);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    // Overwrites the stored file with a known text, so that a second write of v1 would show. The
    // manager must go by the version alone and leave even this content in place.
    marker.write("marker");
    marker.close();
    // The cloud still answers with v1, the version already recorded, so the result is a success
    // with the value false.
    const ApiResult<bool> again = app.download("saas", kSaasUrl, provisioningObject());
    QVERIFY(again.ok());
    QCOMPARE(again.value(), false);
    QCOMPARE(app.snapshot().value(first), QByteArray("marker"));

    app.cloud.answer(kSaasUrl, serverListDocument("v2"));
    QCOMPARE(app.download("saas", kSaasUrl, provisioningObject()).value(), true);
    // A new version is written under its own name, so the old file has to be removed explicitly or
    // both would remain.
    QVERIFY(!QFile::exists(first));
    QVERIFY(QFile::exists(app.configPath("corp.example_saas_v2.enc")));
    QCOMPARE(app.files.getCurrentVersion(kDomain, "saas"), std::optional<QString>("v2"));
  }

  void refusedAnswersChangeNothing_data() {
    QTest::addColumn<QString>("type");
    // A column of its own, because the first, good download uses kSaasUrl while the refused one
    // may go elsewhere.
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // Well-formed JSON with 100,000 nested arrays as the serverlist value. The parser has to
    // refuse the depth without exhausting the stack.
    const QByteArray deep = "{\"version\":\"v9\",\"serverlist\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}";
    // The same depth one level further in: the list itself is an array as required, and only its
    // single element is nested.
    const QByteArray deepServer =
        "{\"version\":\"v9\",\"serverlist\":[" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "]}";
    QTest::newRow("http URL") << "saas" << "http://cloud.test/saas/corp" << 200 << QByteArray()
                              << "Failed to download config: only https URLs are fetched";
    QTest::newRow("status 500") << "saas" << kSaasUrl << 500 << QByteArray("{}") << "Failed to download config: HTTP 500";
    // The version becomes part of the file name, so ../../x would lead out of the folder. It is
    // refused outright, not escaped as a domain would be.
    QTest::newRow("version climbing out") << "saas" << kSaasUrl << 200
                                          << QJsonDocument(serverListDocument("../../x")).toJson()
                                          << "Invalid config format: version or type is not a safe file name";
    QTest::newRow("version with a slash") << "serverlist" << kSaasUrl << 200
                                          << QJsonDocument(serverListDocument("a/b")).toJson()
                                          << "Invalid config format: version or type is not a safe file name";
    QTest::newRow("version ..") << "ipfilter" << kSaasUrl << 200 << QJsonDocument(ipFilterDocument("..")).toJson()
                                << "Invalid config format: version or type is not a safe file name";
    // One byte over the cap: 4,194,305 spaces.
    QTest::newRow("oversize") << "saas" << kSaasUrl << 200 << QByteArray(4 * 1024 * 1024 + 1, ' ')
                              << "Failed to download config: answer larger than the cap";
    QTest::newRow("serverlist not a list") << "saas" << kSaasUrl << 200
                                           << QByteArray(R"({"version":"v9","serverlist":{"id":1}})")
                                           << "Invalid saas config format: missing serverlist";
    QTest::newRow("no version") << "serverlist" << kSaasUrl << 200 << QByteArray(R"({"serverlist":[]})")
                                << "Invalid config format: missing version or serverlist content";
    // A body that cannot be parsed gives the same message as a document without a list.
    QTest::newRow("not JSON") << "controller" << kSaasUrl << 200 << QByteArray("<html>")
                              << "Invalid controller config format: missing serverlist";
    QTest::newRow("100000 deep") << "saas" << kSaasUrl << 200 << deep << "Invalid saas config format: missing serverlist";
    QTest::newRow("100000 deep in a list") << "serverlist" << kSaasUrl << 200 << deepServer
                                           << "Invalid config format: missing version or serverlist content";
    QTest::newRow("ipfilter without version") << "ipfilter" << kSaasUrl << 200 << QByteArray(R"({"updated":true})")
                                              << "Invalid config format: missing version or ipfilter content";
  }
  void refusedAnswersChangeNothing() {
    QFETCH(QString, type);
    QFETCH(QString, url);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    Installation app;
    app.cloud.answer(kSaasUrl, type == "ipfilter" ? ipFilterDocument("v1") : serverListDocument("v1"));
    // Stores v1 first, so the refused answer has something it could damage.
    QVERIFY(app.download(type, kSaasUrl, provisioningObject()).ok());
    const std::optional<QJsonObject> stored = app.files.loadConfigFile(kDomain, type, "v1");
    QVERIFY(stored);
    const auto before = app.snapshot();

    // For the http row this scripts a URL of its own and leaves the good answer at kSaasUrl
    // untouched.
    app.cloud.answer(url, status, body);
    const ApiResult<bool> result = app.download(type, url, provisioningObject());
    QVERIFY(!result.ok());
    QCOMPARE(result.error().message(), error);
    // Unchanged files alone are not enough: the recorded version must still be v1 and that file
    // must still decrypt to the same document.
    QCOMPARE(app.snapshot(), before);
    QCOMPARE(app.files.getCurrentVersion(kDomain, type), std::optional<QString>("v1"));
    QCOMPARE(app.files.loadConfigFile(kDomain, type, "v1"), stored);
    QVERIFY(app.log.has(LogLevel::Error, "ConfigFileManager", "Failed to download and save config: corp.example/" + type));
  }

  void signedDownloadsNeedTheOrganisationsId_data() {
    QTest::addColumn<std::optional<QJsonObject>>("provisioning");
    QTest::addColumn<QString>("error");
    QTest::newRow("none") << std::optional<QJsonObject>() << "Config info is required for authenticated config download";
    // A provisioning object is present but has no app_id, so it passes the first check and fails
    // the second.
    QTest::newRow("no app_id") << std::optional<QJsonObject>(QJsonObject{{"url", QJsonObject{}}})
                               << "app_id is required for authentication";
  }
  void signedDownloadsNeedTheOrganisationsId() {
    QFETCH(std::optional<QJsonObject>, provisioning);
    QFETCH(QString, error);
    Installation app;
    const ApiResult<bool> result = app.download("controller", kSaasUrl, provisioning);
    QVERIFY(!result.ok());
    QCOMPARE(result.error().message(), error);
    // The missing id is noticed before the request is built, so nothing goes out unsigned.
    QVERIFY(app.cloud.sent.isEmpty());
  }

  // A byte that may not stand in a name becomes its hex value between underscores, so @ turns into
  // _40_. Different domains must give different names, or one organisation's file would replace
  // another's.
  void typedDomainsGetDistinctSafeNames_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("form");
    QTest::newRow("plain") << "corp.example" << "corp.example";
    QTest::newRow("symbols") << "team@corp#1$" << "team_40_corp_23_1_24_";
    // If the underscore were kept, the domains a@b and a_40_b would share a name. Escaped, a_b
    // becomes a_5f_b.
    QTest::newRow("underscore is escaped too") << "a_b" << "a_5f_b";
    // Each of the two underscores becomes _5f_ and the 5f between them stays, so this does not
    // meet the form of a_b in the row above.
    QTest::newRow("its escape stays apart") << "a_5f_b" << "a_5f_5f_5f_b";
    QTest::newRow("slash") << "../etc" << ".._2f_etc";
    // Dots stay inside a longer name, but a lone dot means the current folder and is escaped.
    QTest::newRow("dot") << "." << "_2e_";
    // The escape works on UTF-8 bytes: ä is C3 A4 and gives two groups.
    QTest::newRow("non-ASCII") << QString::fromUtf8("ä") << "_c3__a4_";
    // A long domain is replaced by _h_ and the first 48 hex digits of its SHA-256, 51 characters
    // in all. No escaped name can begin that way, because h is not a hex digit.
    QTest::newRow("long") << QString(70, 'a') << "_h_" + QString::fromLatin1(QCryptographicHash::hash(QByteArray(70, 'a'), QCryptographicHash::Sha256).toHex().left(48));
  }
  void typedDomainsGetDistinctSafeNames() {
    QFETCH(QString, domain);
    QFETCH(QString, form);
    QCOMPARE(ProvisioningNames::safeDomain(domain), form);
    QVERIFY(ProvisioningNames::isSafePart(form));
  }

  void aTypedDomainsFileStaysInTheFolder() {
    Installation app;
    app.cloud.answer(kServerListUrl, serverListDocument("v1"));
    QVERIFY(app.download("serverlist", kServerListUrl, std::nullopt, "../../a@b").ok());
    // Both slashes are escaped, so the dots are plain characters in one file name and the file
    // lands directly in the configuration folder.
    QVERIFY(QFile::exists(app.configPath(".._2f_.._2f_a_40_b_serverlist_v1.enc")));
    // Callers go on using the typed domain; loading has to derive the same name from it.
    QVERIFY(app.files.loadConfigFile("../../a@b", "serverlist", "v1"));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::ConfigFileManagerTest)
#include "config_file_manager_test.moc"
