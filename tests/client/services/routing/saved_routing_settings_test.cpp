// The start-up load of the saved routing settings: the last domain's settings (else the global
// ones) reach the shared model, with the IP-filter flag ServerListManager holds now, written
// back when it differs from the stored one.

#include <QSignalSpy>
#include <QtTest>

#include "routing_test_support.h"
#include "services/routing/saved_routing_settings.h"

namespace zelvane::client {

using namespace testing;

namespace {
const QString kDomainKey = QStringLiteral("routing_settings_corp.example");

// Routes and auto_start are fixed. Comparing whole objects then shows that they pass through the
// load and the write-back unchanged.
QJsonObject settingsJson(const QString& mode, bool ipFilter, const QJsonValue& domain) {
  return {{"mode", mode},
          {"custom_routes", "10.3.0.0/16"},
          {"auto_start", true},
          {"has_ip_filter_config", ipFilter},
          {"current_domain", domain}};
}
}  // namespace

// Each row puts the last login's domain and one settings entry into storage, lets
// loadSavedRoutingSettings fill a default model, and compares the model and the entry with what
// the row expects. The filter flag in the model comes from the manager, whatever the entry says,
// and no request goes to the backend.
class SavedRoutingSettingsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theSavedSettingsReachTheModel_data() {
    QTest::addColumn<QString>("lastDomain");  // empty: none stored
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("storedFlag");
    QTest::addColumn<bool>("ipFilter");  // the domain's filter is held now
    QTest::addColumn<bool>("writtenBack");
    QTest::addColumn<QString>("logged");
    // Without a last domain the model still gets the flag false, but the global entry keeps its
    // true: the correction is written for a domain's entry and not for the global one.
    QTest::newRow("no last domain: global") << "" << "routing_settings" << true << false << false
                                            << "Routing settings updated in provider: global, mode=RoutingMode.custom";
    QTest::newRow("flag still right") << kDomain << kDomainKey << true << true << false
                                      << "Routing settings updated in provider: domain=corp.example";
    // The expected texts are fragments of the log lines; this one checks the end that names the
    // corrected flag.
    QTest::newRow("filter gone: corrected") << kDomain << kDomainKey << true << false << true
                                            << ", hasIpFilterConfig=false";
    QTest::newRow("filter new: corrected") << kDomain << kDomainKey << false << true << true
                                           << ", hasIpFilterConfig=true";
    QTest::newRow("last domain, only global") << kDomain << "routing_settings" << false << false << false
                                              << "Migrating routing settings from global to domain-specific";
  }
  void theSavedSettingsReachTheModel() {
    QFETCH(QString, lastDomain);
    QFETCH(QString, key);
    QFETCH(bool, storedFlag);
    QFETCH(bool, ipFilter);
    QFETCH(bool, writtenBack);
    QFETCH(QString, logged);
    RoutingWorld w;
    if (!lastDomain.isEmpty()) w.app.storage.setString("domain", lastDomain);
    if (ipFilter) w.giveIpFilter();
    const QJsonObject stored = settingsJson("custom", storedFlag, kDomain);
    w.store(key, stored);
    RoutingSettingsModel model;
    // Connected before the load, so it counts the signals: settings and corrected flag must arrive
    // as one change.
    QSignalSpy changed(&model, &RoutingSettingsModel::changed);

    loadSavedRoutingSettings(model, w.service, w.manager, w.app.storage, w.app.log);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.toJson(), settingsJson("custom", ipFilter, kDomain));
    QCOMPARE(w.stored(key), writtenBack ? model.toJson() : stored);
    // The copy from the global entry is logged by the service, the other lines under "Ovex", so
    // either source may hold the text.
    QVERIFY2(w.app.log.has(LogLevel::Info, "Ovex", logged) || w.app.log.has(LogLevel::Info, "RoutingSettingsService", logged),
             qPrintable(logged));
    // Unlike updateIpFilterConfigStatus, the start-up correction stays local.
    QVERIFY(w.link.backend.requestsTo(kRoutingPath).isEmpty());
  }

  void nothingSavedLeavesTheDefaults() {
    RoutingWorld w;
    w.app.storage.setString("domain", kDomain);
    RoutingSettingsModel model;
    QSignalSpy changed(&model, &RoutingSettingsModel::changed);
    loadSavedRoutingSettings(model, w.service, w.manager, w.app.storage, w.app.log);
    QCOMPARE(changed.size(), 0);
    QVERIFY(w.app.log.has(LogLevel::Info, "Ovex", "No saved routing settings found, using defaults"));
    // The domain is still the only key, so the defaults were not written as if the user had chosen
    // them.
    QVERIFY(w.app.storage.strings.keys() == QStringList{"domain"});
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::SavedRoutingSettingsTest)
#include "saved_routing_settings_test.moc"
