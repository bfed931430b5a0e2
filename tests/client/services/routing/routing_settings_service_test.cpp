// RoutingSettingsService against the fake backend and ServerListManager: storage per domain and
// the copy from the global entry, the settings fitted to a domain at login (first login, domain
// switch, a vanished IP filter), what reaches the backend, and failures.

#include <QSignalSpy>
#include <QtTest>

#include "routing_test_support.h"
#include "services/routing/domain_routing_cleanup.h"

namespace zelvane::client {

using namespace testing;

namespace {

// The key is the global key, an underscore and the text of kDomain. The expected log lines below
// also spell the domain out as corp.example, so a change to kDomain has to reach all of these
// places together.
const QString kDomainKey = QStringLiteral("routing_settings_corp.example");
const QString kGlobalKey = QStringLiteral("routing_settings");

// Builds an entry with the same five fields that the model writes, so that whole objects can be
// compared with what is in storage. The default domain is JSON null, which means the entry is
// bound to no domain.
QJsonObject settingsJson(const QString& mode, const QString& routes = {}, bool ipFilter = false,
                         const QJsonValue& domain = QJsonValue::Null) {
  return {{"mode", mode},
          {"custom_routes", routes},
          {"auto_start", false},
          {"has_ip_filter_config", ipFilter},
          {"current_domain", domain}};
}

// The request body carries the mode and the routes and nothing else. The tests compare whole
// objects, so a local field such as auto_start or has_ip_filter_config slipping into the request
// would fail them.
QJsonObject body(const QString& mode, const QString& routes = {}) {
  return {{"mode", mode}, {"custom_routes", routes}};
}

}  // namespace

// Each case builds its own RoutingWorld, so storage, log and backend start afresh. A case seeds
// storage or the manager's state, calls the service, and then looks at the result from several
// sides: the model, the stored JSON, the bodies that reached the backend and the log. Asynchronous
// calls go through w.run, which waits for the callback and turns a missing one into a failed
// result, so checking ok() also covers a call that does not finish.
class RoutingSettingsServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void loadingPrefersTheDomainAndCopiesGlobalSettings_data() {
    QTest::addColumn<QJsonObject>("domainEntry");  // empty: none stored
    QTest::addColumn<QJsonObject>("globalEntry");
    QTest::addColumn<QString>("mode");  // empty: nothing loaded
    QTest::addColumn<QString>("logged");
    QTest::newRow("the domain's own") << settingsJson("custom", "10.9.0.0/16") << settingsJson("ipfilter") << "custom"
                                      << "Loaded routing settings from local storage: domain=corp.example, "
                                         "mode=RoutingMode.custom, customRoutes=10.9.0.0/16";
    // An empty object here means the entry is not put into storage at all. The log line ends in a
    // bare customRoutes= because settingsJson leaves the routes empty by default.
    QTest::newRow("only global: copied") << QJsonObject{} << settingsJson("ipfilter") << "ipfilter"
                                         << "Migrating routing settings from global to domain-specific: "
                                            "domain=corp.example, mode=RoutingMode.ipfilter, customRoutes=";
    QTest::newRow("nothing") << QJsonObject{} << QJsonObject{} << ""
                             << "No saved routing settings found locally for: domain=corp.example";
  }
  void loadingPrefersTheDomainAndCopiesGlobalSettings() {
    QFETCH(QJsonObject, domainEntry);
    QFETCH(QJsonObject, globalEntry);
    QFETCH(QString, mode);
    QFETCH(QString, logged);
    RoutingWorld w;
    if (!domainEntry.isEmpty()) w.store(kDomainKey, domainEntry);
    if (!globalEntry.isEmpty()) w.store(kGlobalKey, globalEntry);
    const auto loaded = w.service.loadRoutingSettings(kDomain);
    // A load that gives nothing is compared as a null QString with the row's "". Qt counts null
    // and empty strings as equal, so the "nothing" row passes.
    QCOMPARE(loaded ? loaded->modeName() : QString(), mode);
    QVERIFY2(w.app.log.has(LogLevel::Info, "RoutingSettingsService", logged), qPrintable(logged));
    // The domain's entry now holds what was loaded; the global one is left as it was.
    QCOMPARE(w.stored(kDomainKey), domainEntry.isEmpty() ? globalEntry : domainEntry);
    // stored() gives an empty object for a missing key. In the "nothing" row both comparisons are
    // therefore between empty objects: a failed lookup must not leave default settings behind in
    // storage.
    QCOMPARE(w.stored(kGlobalKey), globalEntry);
  }

  // Two faults follow each other on the same storage: first an entry that does not parse, then
  // writes that fail. The unreadable entry is left in place so that the last step has something to
  // clear.
  void unreadableOrUnwritableStorageIsLoggedAndGivesNothing() {
    RoutingWorld w;
    // Written with setString and not with store(), which serializes a QJsonObject and so cannot
    // produce broken JSON.
    w.app.storage.setString(kDomainKey, "{not json");
    QVERIFY(!w.service.loadRoutingSettings(kDomain));
    QVERIFY(w.app.log.has(LogLevel::Error, "RoutingSettingsService", "Failed to load routing settings for: corp.example"));
    // For the same unreadable entry the two readers differ: loadRoutingSettings gives nothing,
    // while getRoutingSettings falls back to a default model.
    QCOMPARE(w.service.getRoutingSettings(kDomain)->toJson(), RoutingSettingsModel().toJson());

    w.app.storage.failWrites = true;
    // The default model has no domain, which is why the message below names "global".
    QVERIFY(!w.service.saveRoutingSettings(RoutingSettingsModel()));
    QVERIFY(w.app.log.has(LogLevel::Error, "RoutingSettingsService", "Failed to save routing settings for: global"));
    QVERIFY(!w.service.clearRoutingSettings(kDomain));
    // A clear that fails must report false and leave the entry where it was, so the caller does
    // not take the settings for gone.
    QVERIFY(w.app.storage.strings.contains(kDomainKey));
  }

  // The mode depends on three things: whether the model is already bound to the domain, whether
  // the manager reports a domain switch, and whether the domain has an IP filter now. The rows
  // with switched set to false store nothing for the domain, so the model's own values are the
  // starting point there.
  void loginFitsTheSettingsToTheDomain_data() {
    QTest::addColumn<QString>("modelMode");
    QTest::addColumn<QString>("modelDomain");  // empty: none
    QTest::addColumn<bool>("switched");
    QTest::addColumn<QJsonObject>("storedForDomain");  // empty: none
    QTest::addColumn<bool>("ipFilter");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("routes");
    const QString routes = "10.1.0.0/16";  // the model's own, kept unless stored ones are restored
    QTest::newRow("first login, IP filter") << "all" << "" << false << QJsonObject{} << true << "ipfilter" << routes;
    QTest::newRow("first login, no IP filter") << "all" << "" << false << QJsonObject{} << false << "all" << routes;
    // The model is bound to another domain but the manager reports no switch. This is handled as a
    // first login, so the available filter turns "all" into "ipfilter".
    QTest::newRow("first login to another domain, IP filter")
        << "all" << "other.example" << false << QJsonObject{} << true << "ipfilter" << routes;
    // The model already belongs to the domain, so "all" is taken as the user's choice and an
    // available filter does not override it. Compare the first row, where the same mode without a
    // domain becomes "ipfilter".
    QTest::newRow("later login keeps all") << "all" << kDomain << false << QJsonObject{} << true << "all" << routes;
    QTest::newRow("later login keeps custom") << "custom" << kDomain << false << QJsonObject{} << true << "custom"
                                              << routes;
    // The ipfilter mode cannot stay without a filter, even on a later login to the same domain. It
    // falls back to "all" and the routes are kept.
    QTest::newRow("ipfilter whose filter is gone") << "ipfilter" << kDomain << false << QJsonObject{} << false << "all"
                                                   << routes;
    // The custom mode chosen for the previous domain is not carried over: the new domain gets the
    // mode of a first login. The routes text does stay in the model.
    QTest::newRow("switched, nothing stored, IP filter")
        << "custom" << "previous.example" << true << QJsonObject{} << true << "ipfilter" << routes;
    QTest::newRow("switched, nothing stored, no IP filter")
        << "custom" << "previous.example" << true << QJsonObject{} << false << "all" << routes;
    QTest::newRow("switched, stored custom restored")
        << "all" << "previous.example" << true << settingsJson("custom", "198.51.100.0/24") << true << "custom"
        << "198.51.100.0/24";
    QTest::newRow("switched, stored ipfilter whose filter is gone")
        << "all" << "previous.example" << true << settingsJson("ipfilter", "", true) << false << "all" << "";
  }
  // The service changes the model in place, so the checks read the same object that was passed in.
  // They then compare it with the request body and with the stored entry, which must all agree.
  void loginFitsTheSettingsToTheDomain() {
    QFETCH(QString, modelMode);
    QFETCH(QString, modelDomain);
    QFETCH(bool, switched);
    QFETCH(QJsonObject, storedForDomain);
    QFETCH(bool, ipFilter);
    QFETCH(QString, mode);
    QFETCH(QString, routes);
    RoutingWorld w;
    if (switched) w.switchTo();
    if (ipFilter) w.giveIpFilter();
    if (!storedForDomain.isEmpty()) w.store(kDomainKey, storedForDomain);
    // The model starts with the filter flag false in every row. Where a row expects true, the
    // service must have taken it from the manager.
    const auto model = RoutingSettingsModel::fromJson(
        settingsJson(modelMode, "10.1.0.0/16", false, modelDomain.isEmpty() ? QJsonValue() : QJsonValue(modelDomain)));

    QVERIFY(w.run([&](QObject* c, auto done) { w.service.updateRoutingSettingsForDomain(*model, kDomain, c, done); })
                .ok());
    QCOMPARE(model->modeName(), mode);
    QCOMPARE(model->customRoutes(), routes);
    QCOMPARE(model->hasIpFilterConfig(), ipFilter);
    // The stored entries carry a null domain and several models start with another one, so the
    // service has to set the domain itself after a restore.
    QCOMPARE(model->currentDomainText(), kDomain);
    // Comparing the whole list also fixes the number of requests: one login gives exactly one
    // sync, sent after the mode was fitted.
    QCOMPARE(w.routingBodies(), QList<QJsonObject>{body(mode, routes)});
    QCOMPARE(w.stored(kDomainKey), model->toJson());
    // This matters in the switched rows, where switchTo has checked that the flag was set. The
    // update must use it up, or the next login would count as a switch again and could replace the
    // user's mode.
    QVERIFY(!w.manager.isDomainSwitched());
  }

  // A null QVariant stands for a model without a domain, whose settings go under the global key.
  void theUsersChoiceIsSyncedThenStoredUnderItsDomain_data() {
    QTest::addColumn<QVariant>("domain");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("logged");
    QTest::newRow("with a domain") << QVariant(kDomain) << kDomainKey
                                   << "Routing settings updated successfully for domain: corp.example";
    QTest::newRow("without") << QVariant() << kGlobalKey << "Routing settings updated successfully (global)";
  }
  // Checks the request, the entry and the log after an accepted update. That the sync comes before
  // the store is shown by aRefusedSyncIsPassedOnAndStoresNothing, where a refused request leaves
  // no entry.
  void theUsersChoiceIsSyncedThenStoredUnderItsDomain() {
    QFETCH(QVariant, domain);
    QFETCH(QString, key);
    QFETCH(QString, logged);
    RoutingWorld w;
    RoutingSettingsModel model;
    model.updateSettings({.mode = RoutingMode::Custom, .customRoutes = " 203.0.113.0/24 "});
    // updateSettings changes just the fields that are given, so this second call keeps the mode
    // and routes set above.
    if (!domain.isNull()) model.updateSettings({.currentDomain = domain.toString()});
    QVERIFY(w.run([&](QObject* c, auto done) { w.service.updateRoutingSettings(model, c, done); }).ok());
    QCOMPARE(w.routingBodies(), QList<QJsonObject>{body("custom", "203.0.113.0/24")});
    QCOMPARE(w.stored(key), model.toJson());
    QVERIFY(w.app.log.has(LogLevel::Info, "RoutingSettingsService",
                          "Syncing routing settings to backend: mode=RoutingMode.custom, customRoutes=203.0.113.0/24"));
    QVERIFY(w.app.log.has(LogLevel::Info, "RoutingSettingsService", logged));
  }

  // The same refusal is sent through both update methods, the user's own choice and the login.
  // Both must hand the backend's error to the caller and log their own failure.
  void aRefusedSyncIsPassedOnAndStoresNothing() {
    RoutingWorld w;
    // Replaces the 200 answer that RoutingWorld sets up for this path.
    w.link.backend.setAnswer("POST", kRoutingPath,
                             FakeBackend::Answer::json(400, QJsonObject{{"success", false}, {"message", "bad mode"}}));
    RoutingSettingsModel model;
    model.updateSettings({.mode = RoutingMode::Custom, .currentDomain = kDomain});
    const ApiResult<void> updated = w.run([&](QObject* c, auto done) { w.service.updateRoutingSettings(model, c, done); });
    QVERIFY(!updated.ok());
    QVERIFY(updated.error().message().contains("bad mode"));
    // The store must wait for the backend's consent. Storing first would leave settings on this
    // device that the backend had refused.
    QVERIFY(!w.app.storage.strings.contains(kDomainKey));
    QVERIFY(w.app.log.has(LogLevel::Error, "RoutingSettingsService", "Failed to sync routing settings to backend"));
    QVERIFY(w.app.log.has(LogLevel::Error, "RoutingSettingsService", "Failed to update routing settings"));

    const ApiResult<void> fitted =
        w.run([&](QObject* c, auto done) { w.service.updateRoutingSettingsForDomain(model, kDomain, c, done); });
    QCOMPARE(fitted.error().message(), updated.error().message());
    QVERIFY(w.app.log.has(LogLevel::Error, "RoutingSettingsService",
                          "Failed to update routing settings for domain: corp.example"));
  }

  // The backend accepts the request here, so the failure can come only from storage. A sync that
  // worked is not enough for success: the caller must hear that the settings would be lost.
  void aFailedStoreFailsTheUpdate() {
    RoutingWorld w;
    w.app.storage.failWrites = true;
    RoutingSettingsModel model;
    const ApiResult<void> result =
        w.run([&](QObject* c, auto done) { w.service.updateRoutingSettingsForDomain(model, kDomain, c, done); });
    QVERIFY(!result.ok());
    QCOMPARE(result.error().message(), QString("Failed to save routing settings for: corp.example"));
  }

  // The syncs column tells how many requests may reach the backend: one when the flag changes,
  // none when it is still right or when there is no entry to correct.
  void theStoredIpFilterFlagFollowsTheDownloadedConfiguration_data() {
    QTest::addColumn<bool>("stored");  // whether settings are stored for the domain
    QTest::addColumn<bool>("storedFlag");
    QTest::addColumn<bool>("ipFilter");
    QTest::addColumn<int>("syncs");
    QTest::newRow("gained") << true << false << true << 1;
    QTest::newRow("lost") << true << true << false << 1;
    QTest::newRow("unchanged") << true << true << true << 0;
    QTest::newRow("nothing stored") << false << false << true << 0;
  }
  void theStoredIpFilterFlagFollowsTheDownloadedConfiguration() {
    QFETCH(bool, stored);
    QFETCH(bool, storedFlag);
    QFETCH(bool, ipFilter);
    QFETCH(int, syncs);
    RoutingWorld w;
    if (ipFilter) w.giveIpFilter();
    if (stored) w.store(kDomainKey, settingsJson("custom", "10.2.0.0/16", storedFlag, kDomain));
    // The callback's value is kept, so the wait below ends only on true. Having nothing to change
    // or nothing stored must therefore also be reported as success.
    bool finished = false;
    w.service.updateIpFilterConfigStatus(kDomain, &w.app.context, [&](bool ok) { finished = ok; });
    QTRY_VERIFY(finished);
    QCOMPARE(w.routingBodies().size(), syncs);
    // The filter's arrival or loss changes the flag alone. The custom mode and its routes are sent
    // as they were stored.
    if (syncs) QCOMPARE(w.routingBodies()[0], body("custom", "10.2.0.0/16"));
    // In the "nothing stored" row a filter is there, yet no entry may be created for the domain.
    QCOMPARE(w.app.storage.strings.contains(kDomainKey), stored);
    if (stored) QCOMPARE(w.stored(kDomainKey), settingsJson("custom", "10.2.0.0/16", ipFilter, kDomain));
  }

  // The global key is the beginning of the domain's key, so both entries are stored to show that
  // clearing one leaves the other.
  void clearingRemovesOnlyThatDomain() {
    RoutingWorld w;
    w.store(kDomainKey, settingsJson("custom"));
    w.store(kGlobalKey, settingsJson("custom"));
    QVERIFY(w.service.clearRoutingSettings(kDomain));
    QVERIFY(!w.app.storage.strings.contains(kDomainKey));
    QVERIFY(w.app.storage.strings.contains(kGlobalKey));
    QVERIFY(w.app.log.has(LogLevel::Info, "RoutingSettingsService",
                          "Local routing settings cleared for domain: corp.example"));
  }

  // The shown model is reset when it belongs to the removed domain. The stored entry is cleared
  // whenever the domain was in the history, whichever domain is shown.
  void removingADomainFromTheHistoryClearsItsSettings_data() {
    QTest::addColumn<QString>("shownDomain");
    QTest::addColumn<bool>("inHistory");
    QTest::addColumn<bool>("reset");
    QTest::newRow("the shown domain") << kDomain << true << true;
    QTest::newRow("another domain is shown") << "other.example" << true << false;
    QTest::newRow("not in the history") << kDomain << false << false;
  }
  void removingADomainFromTheHistoryClearsItsSettings() {
    QFETCH(QString, shownDomain);
    QFETCH(bool, inHistory);
    QFETCH(bool, reset);
    RoutingWorld w;
    RoutingSettingsModel shown;
    shown.updateSettings({.mode = RoutingMode::Custom, .customRoutes = "10.4.0.0/16", .currentDomain = shownDomain});
    // The cleanup works on the shown model and the service, so both have to outlive the history.
    // Declared last, the history is destroyed first.
    DomainHistoryService history(w.app.storage, w.app.log, w.app.clock,
                                 makeDomainRoutingCleanup(w.service, shown, w.app.log));
    if (inHistory) QVERIFY(history.addDomain(kDomain));
    w.store(kDomainKey, settingsJson("custom"));
    // Removing a domain that is not in the history also returns true, but the cleanup does not run
    // then, so its entry and the shown model stay.
    QVERIFY(history.removeDomain(kDomain));
    QCOMPARE(w.app.storage.strings.contains(kDomainKey), !inHistory);
    QCOMPARE(shown.modeName(), QString(reset ? "all" : "custom"));
    QCOMPARE(shown.customRoutes(), QString(reset ? "" : "10.4.0.0/16"));
    // The reset touches mode and routes and leaves the model bound to its domain.
    QCOMPARE(shown.currentDomainText(), shownDomain);
  }

  void theIpFilterSummaryIsShownOnlyWithAConfiguration() {
    RoutingWorld w;
    w.giveIpFilter();
    RoutingSettingsModel model;
    // The manager already holds the filter, but the model's flag is still false, and the flag
    // decides whether there is a summary.
    QVERIFY(!model.getIpFilterInfo(w.manager));
    model.updateSettings({.hasIpFilterConfig = true});
    const std::optional<QJsonObject> info = model.getIpFilterInfo(w.manager);
    QVERIFY(info);
    QCOMPARE(info->value("inclusive_count").toInt(), 2);
    QCOMPARE(info->value("domain").toString(), kDomain);
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::RoutingSettingsServiceTest)
#include "routing_settings_service_test.moc"
