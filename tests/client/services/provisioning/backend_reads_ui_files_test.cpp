// The UI's configuration files as zelvane-service itself reads them: the backend's own decryption
// and reload code (linked in) answers the UI's reload requests, which reach it through the fake
// backend's listener, so the request bodies, the file format and the success rule all meet the
// real other side.

#include <QtTest>

#include "api/api_handlers.h"
#include "api/config_file_manager.h"
#include "common/logger.h"
#include "config/credential.h"
#include "provisioning_test_support.h"
#include "services/api/api_service.h"
#include "services/api/api_test_support.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client {
namespace {

using namespace testing;

// Checks that the backend can use what the client stores, with both sides running in this one
// process. One test downloads a document for each type and decrypts the stored file with the
// backend's function. The other lets a ServerListManager send reload requests: each reaches
// link.backend, whose signal runs the matching handler in RealBackend, and the handler's reply
// becomes the fake backend's answer. For that, serve has to be called before the first request,
// and cacheLookupResult before the manager is asked for a domain's list or filter.
std::string text(const QString& value) { return value.toStdString(); }

// The backend's handlers behind the fake backend's port: each request is answered by them.
struct RealBackend {
  // The handlers get the file manager as a raw pointer and do not own it. The other two
  // dependencies stay null, as the reload routes used here need only the files.
  explicit RealBackend(const QString& logFile) {
    common::LoggerConfig config{"debug", "json", {common::LogOutput{"file", logFile.toStdString()}}};
    log = *common::Logger::New(config);
    files = std::make_unique<api::ConfigFileManager>(log, nullptr);
    handlers = std::make_unique<api::ApiHandlers>(log, nullptr);
    handlers->SetDependencies(nullptr, nullptr, files.get());
  }
  void serve(FakeBackend& backend) {
    // The backend is both sender and context, so a signal emitted in its own thread runs the
    // lambda before the emit returns, and the answer is then already set. The lambda also holds
    // this, so the RealBackend must be alive for each request.
    QObject::connect(&backend, &FakeBackend::requestReceived, &backend, [this, &backend](const FakeBackend::Request& request) {
      const api::ApiRoute* route = nullptr;
      // A request that matches no route sets nothing, which leaves the fake backend with the
      // answer it already had for that path.
      if (handlers->Find(request.method.toStdString(), request.path.toStdString(), &route) != api::RouteMatch::Found) return;
      const api::ApiReply reply = handlers->Call(*route, {request.method.toStdString(), request.path.toStdString(),
                                                          request.body.toStdString(), std::nullopt});
      backend.setAnswer(request.method, request.path,
                        FakeBackend::Answer::raw(static_cast<int>(reply.status), QByteArray::fromStdString(reply.body)));
    });
  }
  common::LoggerPtr log;
  // Declared before handlers because members are destroyed in reverse order: the handlers, which
  // point at this object, go first.
  std::unique_ptr<api::ConfigFileManager> files;
  std::unique_ptr<api::ApiHandlers> handlers;
};

}  // namespace

class BackendReadsUiFilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theBackendDecryptsWhatTheUiWrote_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("domain");
    QTest::newRow("serverlist") << "serverlist" << kDomain;
    QTest::newRow("saas") << "saas" << kDomain;
    // The symbols matter because the domain is used in two forms: escaped in the file name, but
    // passed to the decryption exactly as typed.
    QTest::newRow("controller, typed symbols") << "controller" << "team@corp#$";
    QTest::newRow("ipfilter") << "ipfilter" << kDomain;
  }
  void theBackendDecryptsWhatTheUiWrote() {
    QFETCH(QString, type);
    QFETCH(QString, domain);
    Installation app;
    app.cloud.answer(kSaasUrl, type == "ipfilter" ? ipFilterDocument("v1") : serverListDocument("v1"));
    QVERIFY(app.download(type, kSaasUrl, provisioningObject(), domain).ok());
    const QString path = *app.files.getConfigFilePath(domain, type, "v1");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The decryption gets the client's own values: the typed domain, the type, the version in the
    // scripted document and the device UUID from the client's salts.
    const auto plain = config::DecryptConfigText(file.readAll().toStdString(), text(domain), text(type), "v1",
                                                 text(*app.salts.getDeviceUuid()));
    QVERIFY(plain);
    // Parsed objects are compared, not bytes, so the backend's plain text has to mean the same as
    // the client's own reading of that file.
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(*plain)).object(),
             *app.files.loadConfigFile(domain, type, "v1"));
    // Under another type it is noise: the type is part of the key.
    const auto other = config::DecryptConfigText(file.readAll().toStdString(), text(domain), "serverlist-x", "v1",
                                                 text(*app.salts.getDeviceUuid()));
    QVERIFY(!other || QJsonDocument::fromJson(QByteArray::fromStdString(*other)).isNull());
  }

  void theBackendLoadsTheUisFilesOnItsReloadRequests() {
    Installation app;
    BackendLink link;
    RealBackend real(app.root.path() + "/backend.log");
    real.serve(link.backend);
    ApiService api(*link.transport, link.log);
    ServerListManager manager(app.files, app.branding, api, app.storage, app.salts, app.clock, app.log);
    // Gives the manager the organisation's type, URL and provisioning object, which a lookup would
    // otherwise supply.
    manager.cacheLookupResult(kDomain, kDomain, kDomain, kSaasUrl, "saas", false, std::nullopt, provisioningObject());
    app.cloud.answer(kSaasUrl, serverListDocument("v1", 3));
    app.cloud.answer(kIpFilterUrl, ipFilterDocument("f1"));

    Awaited<QList<Server>> servers;
    manager.getServerListFromCache(kDomain, &app.context, servers.done());
    QVERIFY(servers.wait());
    QVERIFY2(servers.result->ok(), qPrintable(servers.error()));
    QCOMPARE(servers.result->value().size(), 3);
    // Index 2 is the last of the three scripted servers, so its name and port 8003 show that the
    // list arrived whole and in order.
    QCOMPARE(servers.result->value()[2].serverName, QString("gw3.corp.example"));
    QCOMPARE(servers.result->value()[2].serverPort, 8003);

    Awaited<void> filter;
    manager.reloadIpFilterOnBackend(kDomain, &app.context, filter.done());
    QVERIFY(filter.wait());
    QVERIFY2(filter.result->ok(), qPrintable(filter.error()));
    // Read straight from the backend's filter manager, so this proves the rules were loaded there
    // and not merely that the request was answered.
    const engine::IpFilterRules rules = real.files->GetIpFilterManager().GetCurrentRules();
    QCOMPARE(rules.version, std::string("f1"));
    QCOMPARE(rules.inclusive, (std::vector<std::string>{"198.18.0.0/15", "203.0.113.0/24"}));
    QCOMPARE(rules.exclusive, (std::vector<std::string>{"198.51.100.0/24"}));
    // The counts follow from the rules above: two inclusive ranges and one exclusive range.
    QCOMPARE(manager.getIpFilterInfo(), std::optional<QJsonObject>(QJsonObject{{"domain", kDomain},
                                                                                 {"version", "f1"},
                                                                                 {"inclusive_count", 2},
                                                                                 {"exclusive_count", 1},
                                                                                 {"has_config", true}}));

    // A file the backend cannot read fails the reload with the backend's answer quoted.
    QFile::remove(*app.files.getConfigFilePath(kDomain, "saas", "v1"));
    // The recorded version now names a file that was never written, and the v1 file is gone, so
    // nothing on disk can satisfy the reload.
    app.storage.setString(ConfigFileManager::versionKey(kDomain, "saas"), "v0");
    Awaited<void> reload;
    manager.reloadServerListOnBackend(kDomain, "saas", &app.context, reload.done());
    QVERIFY(reload.wait());
    // The client's text comes first with the status, and the backend's own message must still be
    // found after it.
    QVERIFY(reload.error().startsWith("HTTP API call failed with status 500: "));
    QVERIFY(reload.error().contains("serverlist config file not found"));

    // Without an IP-filter URL the backend drops its rules.
    manager.cacheLookupResult(kDomain, kDomain, kDomain, kSaasUrl, "saas", false, std::nullopt,
                              provisioningObject(false, false));
    Awaited<void> cleared;
    manager.reloadIpFilterOnBackend(kDomain, &app.context, cleared.done());
    QVERIFY(cleared.wait());
    QVERIFY(cleared.result->ok());
    // After a successful clearing the client reports no filter at all, not one with counts of
    // zero.
    QVERIFY(!manager.getIpFilterInfo());
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::BackendReadsUiFilesTest)
#include "backend_reads_ui_files_test.moc"
