// The settings page's rules against the real routing services (the fake backend behind the real
// backend link, ServerListManager on the scripted cloud), the auto-start service over an entry in
// memory and the language service: when "Apply Settings" shows, the mode subtitles by IP filter
// and language, the routes check, the auto-start and language actions and their notices, loading
// on opening and applying; which face the page shows while the language is unknown, once the
// model is built and when building it fails.

#include <QSignalSpy>
#include <QtTest>

#include "services/platform/fake/memory_auto_start_entry.h"
#include "services/routing/routing_test_support.h"
#include "core/service_registry.h"
#include "services/screens/settings/settings_model.h"
#include "services/screens/settings/settings_page.h"

namespace zelvane::client {

using namespace testing;

namespace {

// Runs the settings page's model against real routing, auto-start and language services, with
// storage, backend and the auto-start entry under the test's control. Page wires them together and
// records the notices as text. A typical test seeds storage or the backend, opens the page, waits
// until it is no longer busy, acts through the model and then compares what the model shows, what
// was posted and what was stored. Seeding has to come before opening, as opening is what loads it.
// The last test covers SettingsPage, which holds the model back until the language is known.
const QString kExecutable = QStringLiteral("/opt/zelvane/zelvane_client");
// The key ends in the domain, so each domain has settings of its own; it has to match the
// signed-in domain, or seeded settings would not be found.
const QString kDomainKey = QStringLiteral("routing_settings_corp.example");

QJsonObject settingsJson(const QString& mode, const QString& routes) {
  return {{"mode", mode}, {"custom_routes", routes}, {"auto_start", false}, {"current_domain", kDomain}};
}

// The page over a world whose signed-in domain is corp.example, in English unless told.
struct Page {
  explicit Page(const QString& language = QStringLiteral("en")) {
    // Stored before initialize(), which picks the language up: with "zh" the page is Chinese
    // although the locale callback below answers en_US.
    w.app.storage.setString(LanguageService::kPreferenceKey, language);
    languages.initialize();
    QObject::connect(&notices, &NotificationService::notificationPosted, &notices,
                     [this](const NotificationInfo& notice) {
                       posted << NotificationInfo::typeName(notice.type) + QStringLiteral(": ") + notice.message;
                     });
  }

  // Opens the page and lets both loads end.
  void open() {
    // open() only starts the routing and auto-start loads; they end on the event loop, which
    // qWaitFor runs. On a timeout QVERIFY records the failure and returns from this helper alone.
    model.open();
    QVERIFY(QTest::qWaitFor([this] { return !model.busy(); }));
  }
  void typeRoutes(const QString& text) {
    model.editCustomRoutes(text);
    QVERIFY(model.routesEditPending());
    model.commitCustomRoutes();
  }
  QStringList subtitles() const {
    QStringList found;
    for (const QVariant& row : model.modeRows()) found << row.toMap().value("subtitle").toString();
    return found;
  }
  QStringList modes() const {
    QStringList found;
    for (const QVariant& row : model.modeRows()) found << row.toMap().value("mode").toString();
    return found;
  }

  // Members are built in this order and destroyed in reverse: w comes first and model after the
  // services, since later members are built from earlier ones.
  RoutingWorld w;
  RoutingSettingsModel routing;
  MemoryAutoStartEntry entry;
  AutoStartService autoStart{w.app.log, w.app.storage, entry, kExecutable};
  LanguageService languages{w.app.storage, w.app.log, w.app.root.path(), [] { return QStringLiteral("en_US"); },
                            QStringLiteral(":/none")};
  NotificationService notices{w.app.log, NotificationService::MessageForCode()};
  MessageBar bar;
  QString signedIn = kDomain;
  ConnectionNoticeSetting noticeSetting{w.app.storage};
  SettingsModel model{routing, w.service, w.manager, autoStart, noticeSetting, languages, notices,
                      bar,     [this] { return signedIn; }, w.app.log};
  QStringList posted;
};

}  // namespace

class SettingsModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void applyShowsWhileStagedRoutingDiffersFromTheApplied_data() {
    QTest::addColumn<QJsonObject>("stored");  // empty: the page was not opened (no applied copy)
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("routes");
    QTest::addColumn<bool>("shows");
    QTest::newRow("unopened, defaults") << QJsonObject{} << "all" << "" << false;
    QTest::newRow("unopened, custom without routes") << QJsonObject{} << "custom" << "" << true;
    // Routes are compared in every mode: text left under "all" differs from the empty default, so
    // Apply shows although the mode is unchanged.
    QTest::newRow("unopened, routes under all") << QJsonObject{} << "all" << "10.0.0.0/8" << true;
    QTest::newRow("as stored") << settingsJson("custom", "10.0.0.0/8") << "custom" << "10.0.0.0/8" << false;
    QTest::newRow("mode changed") << settingsJson("all", "") << "custom" << "" << true;
    QTest::newRow("routes changed") << settingsJson("custom", "10.0.0.0/8") << "custom" << "10.1.0.0/16" << true;
    QTest::newRow("routes only trimmed") << settingsJson("custom", "10.0.0.0/8") << "custom" << " 10.0.0.0/8 " << false;
    QTest::newRow("back to all, routes cleared") << settingsJson("all", "") << "all" << "" << false;
  }
  void applyShowsWhileStagedRoutingDiffersFromTheApplied() {
    QFETCH(QJsonObject, stored);
    QFETCH(QString, mode);
    QFETCH(QString, routes);
    QFETCH(bool, shows);
    Page page;
    // Without opening there is no applied copy, and the model compares with the defaults, mode all
    // and no routes.
    if (!stored.isEmpty()) {
      page.w.store(kDomainKey, stored);
      page.open();
      QVERIFY(!page.model.showApply());
      // What the test stages last: choosing custom first leaves a real change behind for "all".
      page.model.selectMode("custom");
      page.typeRoutes("192.168.0.0/16");
    }
    page.model.selectMode(mode);
    page.typeRoutes(routes);
    QCOMPARE(page.model.mode(), mode);
    QCOMPARE(page.model.showApply(), shows);
  }

  void applyIsDisabledWhileEitherLoadRuns() {
    Page page("zh");
    // Staged settings of another domain: loading for the signed-in domain has to replace them, and
    // custom against the default all makes Apply show in the meantime.
    page.routing.updateSettings({.mode = RoutingMode::Custom, .currentDomain = QString("other.example")});
    page.model.open();
    QVERIFY(page.model.busy());
    QVERIFY(page.model.autoStartBusy());
    // Busy does not hide Apply: it stays visible with the text for work in progress, while
    // selectMode() and apply() have no effect until the loads end.
    QVERIFY(page.model.showApply());
    QCOMPARE(page.model.applyText(), QStringLiteral("应用中..."));
    // Rows do not react meanwhile, and a press of Apply does nothing.
    page.model.selectMode("all");
    QCOMPARE(page.model.mode(), QStringLiteral("custom"));
    page.model.apply();
    QVERIFY(page.posted.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !page.model.busy(); }));
    QCOMPARE(page.model.applyText(), QStringLiteral("应用设置"));
    // The domain changed meanwhile: its stored settings (none: defaults) replace the staged ones.
    QCOMPARE(page.routing.currentDomainText(), kDomain);
    QCOMPARE(page.model.mode(), QStringLiteral("all"));
    QVERIFY(!page.model.showApply());
  }

  void reopeningDropsUnappliedChangesAndStopsTheEdit() {
    Page page;
    page.open();
    page.model.selectMode("custom");
    page.typeRoutes("10.0.0.0/8");
    QVERIFY(page.model.showApply());
    page.model.editCustomRoutes("10.0.0.0/8,172.16.0.0/12");
    page.model.close();
    QVERIFY(!page.model.routesEditPending());
    page.open();
    QCOMPARE(page.model.customRoutes(), QStringLiteral("10.0.0.0/8"));
    QVERIFY(!page.model.showApply());
  }

  void applySavesSendsAndReports_data() {
    QTest::addColumn<bool>("backendAccepts");
    QTest::addColumn<bool>("showsAfter");
    QTest::addColumn<QStringList>("posted");
    QTest::addColumn<QString>("bar");
    QTest::newRow("accepted") << true << false << QStringList{"success: Settings applied successfully"} << "";
    QTest::newRow("refused") << false << true << QStringList{} << "Failed to save routing settings: bad mode";
  }
  void applySavesSendsAndReports() {
    QFETCH(bool, backendAccepts);
    QFETCH(bool, showsAfter);
    QFETCH(QStringList, posted);
    QFETCH(QString, bar);
    Page page;
    if (!backendAccepts) {
      page.w.link.backend.setAnswer("POST", kRoutingPath,
                                    FakeBackend::Answer::json(400, QJsonObject{{"success", false}, {"message", "bad mode"}}));
    }
    page.open();
    // Nothing is staged yet, so this press only posts the information notice; the request list
    // checked at the end shows that it sent nothing.
    page.model.apply();
    QCOMPARE(page.posted, QStringList{"info: No changes to apply"});
    page.posted.clear();

    page.model.selectMode("custom");
    page.typeRoutes("10.0.0.0/8");
    page.model.apply();
    QVERIFY(page.model.busy());
    QCOMPARE(page.model.applyText(), QStringLiteral("Applying..."));
    QVERIFY(QTest::qWaitFor([&] { return !page.model.busy(); }));
    QCOMPARE(page.posted, posted);
    QCOMPARE(page.bar.text(), bar);
    QCOMPARE(page.model.showApply(), showsAfter);
    // One body for the whole test, so neither opening nor the empty press sent any. It holds just
    // the mode and the routes, not the other stored fields.
    QCOMPARE(page.w.routingBodies(), (QList<QJsonObject>{{{"mode", "custom"}, {"custom_routes", "10.0.0.0/8"}}}));
    // After a refusal no settings are stored for the domain, so the mode is missing and reads as
    // an empty string; a later load cannot pick up settings the backend turned down.
    QCOMPARE(page.w.stored(kDomainKey).value("mode").toString(), backendAccepts ? "custom" : "");
  }

  void subtitlesFollowTheIpFilterAndTheLanguage_data() {
    QTest::addColumn<bool>("ipFilter");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("modes");
    QTest::addColumn<QStringList>("subtitles");
    QTest::newRow("no IP filter") << false << "en" << QStringList{"all", "custom"}
                                  << QStringList{"All traffic goes through tunnel",
                                                 "Only specified network segments go through tunnel"};
    // Rules add the ipfilter row between the other two and also change the last subtitle, where
    // custom networks become an addition to the rules. The lists of modes and subtitles run in
    // parallel, one pair for each row.
    QTest::newRow("IP filter") << true << "en" << QStringList{"all", "ipfilter", "custom"}
                               << QStringList{"All traffic goes through tunnel",
                                              "Use server-provided IP filter rules for routing\n"
                                              "Version: f1 | Included: 2 | Excluded: 1",
                                              "Supplementary routing based on IP filter rules"};
    QTest::newRow("IP filter, Chinese") << true << "zh" << QStringList{"all", "ipfilter", "custom"}
                                        << QStringList{"所有流量都通过隧道",
                                                       "使用服务器下发的IP filter规则进行路由\n版本: f1 | 包含: 2 | 排除: 1",
                                                       "基于IP filter规则的补充路由"};
    QTest::newRow("no IP filter, Chinese") << false << "zh" << QStringList{"all", "custom"}
                                           << QStringList{"所有流量都通过隧道", "仅指定网段的流量通过隧道"};
  }
  void subtitlesFollowTheIpFilterAndTheLanguage() {
    QFETCH(bool, ipFilter);
    QFETCH(QString, language);
    QFETCH(QStringList, modes);
    QFETCH(QStringList, subtitles);
    Page page(language);
    if (ipFilter) page.w.giveIpFilter();
    page.open();
    QCOMPARE(page.routing.hasIpFilterConfig(), ipFilter);
    QCOMPARE(page.modes(), modes);
    QCOMPARE(page.subtitles(), subtitles);
  }

  void theIpFilterSubtitleHasNoSummaryWithoutLoadedRules() {
    Page page;
    // Sets the flag alone, with no rules loaded: the row appears, at index 1 between all and
    // custom, but without the line of version and counts.
    page.routing.updateSettings({.hasIpFilterConfig = true});
    QCOMPARE(page.subtitles().value(1), QStringLiteral("Use server-provided IP filter rules for routing"));
    // The mode offered only with an IP filter cannot be chosen without one.
    page.routing.updateSettings({.hasIpFilterConfig = false});
    page.model.selectMode("ipfilter");
    QCOMPARE(page.model.mode(), QStringLiteral("all"));
  }

  void routesThatAreNeitherAddressNorNetworkAreNamed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("invalid");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("networks") << "192.168.0.0/16,10.0.0.0/8" << QStringList{};
    QTest::newRow("spaces, an address, empty parts") << " 10.0.0.0/8 , 172.16.0.1 ,," << QStringList{};
    QTest::newRow("IPv6") << "fd00::/8,2001:db8::1" << QStringList{};
    QTest::newRow("prefix too long") << "10.0.0.0/33" << QStringList{"10.0.0.0/33"};
    QTest::newRow("a name among networks") << "10.0.0.0/8, example.com" << QStringList{"example.com"};
    QTest::newRow("octet out of range") << "300.1.1.1,1.2.3.4/x" << QStringList{"300.1.1.1", "1.2.3.4/x"};
  }
  void routesThatAreNeitherAddressNorNetworkAreNamed() {
    QFETCH(QString, text);
    QFETCH(QStringList, invalid);
    QCOMPARE(SettingsModel::invalidRoutes(text), invalid);
  }

  void autoStartIsShownAtOnceAndPutBackWhenNotStored_data() {
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("posted");
    QTest::newRow("enable") << true << false << true << "success: Auto start enabled";
    QTest::newRow("disable") << false << false << false << "success: Auto start disabled";
    // The wish is shown first, then undone: enabling goes off, on, off, and disabling the other
    // way round. The error carries the cause after the colon.
    QTest::newRow("enable, store fails")
        << true << true << false << "error: Failed to save auto start setting: the preference could not be stored";
    QTest::newRow("disable, store fails")
        << false << true << true << "error: Failed to save auto start setting: the preference could not be stored";
  }
  void autoStartIsShownAtOnceAndPutBackWhenNotStored() {
    QFETCH(bool, enable);
    QFETCH(bool, storeFails);
    QFETCH(bool, shown);
    QFETCH(QString, posted);
    Page page;
    // To test turning it off, the entry first holds the program, which opening reads as on;
    // without it the setting would be off already.
    if (!enable) page.entry.program = kExecutable;
    page.open();
    QCOMPARE(page.model.autoStart(), !enable);
    QStringList seen;
    QObject::connect(&page.model, &SettingsModel::changed, &page.model,
                     [&] { seen << (page.model.autoStart() ? "on" : "off"); });
    // Set only after opening, so the loads run with storage that works and the failure hits just
    // the write under test.
    page.w.app.storage.failWrites = storeFails;
    page.model.setAutoStart(enable);
    QCOMPARE(seen.value(0), enable ? "on" : "off");  // at once, before the store
    QCOMPARE(page.model.autoStart(), shown);
    QCOMPARE(page.posted, QStringList{posted});
    // The auto-start entry must agree with the switch: when enabling cannot be stored, no program
    // is left in it, and when disabling cannot, the program is there at the end.
    QCOMPARE(page.entry.program.has_value(), shown);
    QVERIFY(!page.model.showApply());
  }

  // On until the user turns them off; what is stored is what the tray reads.
  void connectionNoticesAreStoredAndKeptWhenNotStored_data() {
    QTest::addColumn<std::optional<bool>>("stored");
    QTest::addColumn<bool>("choose");
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("posted");
    // An empty optional means that the preference was never written, which differs from a stored
    // false: it reads as on.
    const std::optional<bool> never;
    QTest::newRow("never set: on") << never << true << false << true << QStringList{};
    QTest::newRow("turned off") << never << false << false << false << QStringList{};
    QTest::newRow("turned on again") << std::optional<bool>(false) << true << false << true << QStringList{};
    QTest::newRow("off, store fails")
        << never << false << true << true << QStringList{"error: Failed to save the connection notifications setting"};
  }
  void connectionNoticesAreStoredAndKeptWhenNotStored() {
    QFETCH(std::optional<bool>, stored);
    QFETCH(bool, choose);
    QFETCH(bool, storeFails);
    QFETCH(bool, shown);
    QFETCH(QStringList, posted);
    Page page;
    if (stored) QVERIFY(page.w.app.storage.setBool(ConnectionNoticeSetting::kPreference, *stored));
    page.open();
    QCOMPARE(page.model.connectionNotices(), stored.value_or(true));
    QSignalSpy changes(&page.model, &SettingsModel::changed);
    page.w.app.storage.failWrites = storeFails;
    page.model.setConnectionNotices(choose);
    QCOMPARE(page.model.connectionNotices(), shown);
    // A new setting object over the same storage reads what was really stored, so a model that
    // only changed its own copy would fail here.
    QCOMPARE(ConnectionNoticeSetting(page.w.app.storage).enabled(), shown);
    QCOMPARE(page.posted, posted);
    // A signal is due exactly when the choice differs from the value before. In the failing row
    // that is false against true: the signal comes although the value ends as it began, which lets
    // a view that has already flipped its switch read it again.
    QCOMPARE(changes.isEmpty(), choose == stored.value_or(true));
  }

  void onlyTheOtherLanguageChangesAndIsAnnouncedInTheFormer_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("posted");
    QTest::newRow("to Chinese") << "en" << "zh" << "zh" << QStringList{"success: Language changed"};
    QTest::newRow("to English") << "zh" << "en" << "en" << QStringList{"success: 语言已更改"};
    QTest::newRow("the current") << "en" << "en" << "en" << QStringList{};
    QTest::newRow("not offered") << "en" << "fr" << "en" << QStringList{};
  }
  void onlyTheOtherLanguageChangesAndIsAnnouncedInTheFormer() {
    QFETCH(QString, current);
    QFETCH(QString, chosen);
    QFETCH(QString, after);
    QFETCH(QStringList, posted);
    Page page(current);
    QSignalSpy languageChanges(&page.languages, &LanguageService::languageChanged);
    page.model.chooseLanguage(chosen);
    QCOMPARE(page.model.language(), after);
    QCOMPARE(languageChanges.count(), current == after ? 0 : 1);
    QCOMPARE(page.posted, posted);
  }

  void thePageWaitsForTheLanguageThenShowsItsModelOrTheFailure_data() {
    QTest::addColumn<bool>("languageKnown");  // before the page is made
    QTest::addColumn<int>("failure");         // 0: none, 1: a missing collaborator, 2: not an exception
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("cause");  // logged; the user reads what failed
    QTest::newRow("built once the language is known") << false << 0 << "ready" << QString();
    QTest::newRow("built at once, the language known") << true << 0 << "ready" << QString();
    QTest::newRow("a collaborator missing") << false << 1 << "failed" << "service not registered: AutoStartService";
    QTest::newRow("a collaborator missing, the language known")
        << true << 1 << "failed" << "service not registered: AutoStartService";
    QTest::newRow("a failure that says nothing") << false << 2 << "failed" << "unknown failure";
  }
  void thePageWaitsForTheLanguageThenShowsItsModelOrTheFailure() {
    QFETCH(bool, languageKnown);
    QFETCH(int, failure);
    QFETCH(QString, state);
    QFETCH(QString, cause);
    const QString errorText = failure == 0 ? QString() : QStringLiteral("Settings Error: The settings could not be loaded");
    Page page;
    RecordingLog& log = page.w.app.log;
    // A service of its own, because the one in page is initialised in the page's constructor and
    // could not show the waiting state.
    LanguageService language{page.w.app.storage, log, page.w.app.root.path(), [] { return QStringLiteral("en_US"); },
                             QStringLiteral(":/none")};
    if (languageKnown) language.initialize();
    int builds = 0;
    SettingsPage settings(
        language,
        [&]() -> SettingsModel& {
          ++builds;
          if (failure == 1) throw UnregisteredService("service not registered: AutoStartService");
          // An int is not a std::exception and carries no text, so the page has to catch
          // everything and log a cause in its own words.
          if (failure == 2) throw 42;
          return page.model;
        },
        log);
    // With the language known, the constructor has built the model already, before this spy
    // exists; only the waiting rows count signals.
    QSignalSpy changed(&settings, &SettingsPage::changed);
    if (!languageKnown) {
      QCOMPARE(settings.state(), QStringLiteral("loading"));
      QCOMPARE(settings.loadingText(), QStringLiteral("Loading localizations..."));
      QCOMPARE(settings.errorText(), QString());
      QCOMPARE(builds, 0);
      language.initialize();
      QCOMPARE(changed.count(), 1);
    }
    QCOMPARE(settings.state(), state);
    QCOMPARE(settings.errorText(), errorText);
    QCOMPARE(settings.model(), failure == 0 ? &page.model : nullptr);
    QCOMPARE(log.has(LogLevel::Error, QStringLiteral("Settings"), QStringLiteral("Failed to build the settings page")),
             failure != 0);
    if (failure != 0) {
      // The cause goes to the log, not to the user.
      QCOMPARE(log.lines.last().error, cause);
      QVERIFY(!settings.errorText().contains(cause));
    }
    // A later change of language builds nothing again; the failure then reads in that language.
    QVERIFY(language.setLanguage(QStringLiteral("zh")));
    // Still one build after the second language event, also after a failure: the page does not try
    // again.
    QCOMPARE(builds, 1);
    QCOMPARE(settings.state(), state);
    // The error text is worked out on reading; the prefix "Settings Error: " stays English and
    // only the part after it is translated.
    QCOMPARE(settings.errorText(), failure == 0 ? QString() : QStringLiteral("Settings Error: 无法加载设置"));
  }
};

}  // namespace zelvane::client

// An application without a GUI is enough: it gives the event loop on which qWaitFor lets the loads
// and requests finish.
QTEST_GUILESS_MAIN(zelvane::client::SettingsModelTest)
#include "settings_model_test.moc"
