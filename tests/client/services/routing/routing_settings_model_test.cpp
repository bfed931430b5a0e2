// RoutingSettingsModel: the lenient reading of stored settings, notifications only on real
// change, reset, and the modes offered.

#include <QSignalSpy>
#include <QtTest>

#include "services/routing/routing_settings_model.h"

namespace zelvane::client {

using Update = RoutingSettingsModel::Update;

// Each test builds its own model, so defaults and signal counts start fresh. Changes are counted
// with a spy on changed(), and stored values are compared through toJson().
class RoutingSettingsModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void storedSettingsAreReadLeniently_data() {
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("routes");
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<bool>("hasIpFilter");
    QTest::addColumn<QVariant>("domain");  // null: none
    const auto mode = [](RoutingMode m) { return static_cast<int>(m); };
    // These are the defaults that unreadable values in the later rows fall back to as well.
    QTest::newRow("empty object: defaults") << QJsonObject{} << mode(RoutingMode::All) << "" << false << false
                                            << QVariant();
    // Only the outer blanks of the routes go. The one after the comma stays, so the text is kept
    // as typed and not split into a list.
    QTest::newRow("mode in capitals, texts trimmed")
        << QJsonObject{{"mode", "IPFILTER"}, {"custom_routes", " 10.0.0.0/8, 192.0.2.1 "}, {"current_domain", " corp.example "}}
        << mode(RoutingMode::IpFilter) << "10.0.0.0/8, 192.0.2.1" << false << false << QVariant("corp.example");
    // "TRUE" shows that letter case doesn't matter for boolean texts, and "1" is accepted as true
    // too.
    QTest::newRow("custom, booleans as texts")
        << QJsonObject{{"mode", "Custom"}, {"auto_start", "TRUE"}, {"has_ip_filter_config", "1"}}
        << mode(RoutingMode::Custom) << "" << true << true << QVariant();
    // Integers follow the zero rule: 2 is true and 0 is false.
    QTest::newRow("booleans as integers") << QJsonObject{{"auto_start", 2}, {"has_ip_filter_config", 0}}
                                          << mode(RoutingMode::All) << "" << true << false << QVariant();
    // A value that isn't understood never fails the reading: "split" becomes All, while "yes" and
    // null become false.
    QTest::newRow("unknown mode and words are false")
        << QJsonObject{{"mode", "split"}, {"auto_start", "yes"}, {"has_ip_filter_config", QJsonValue::Null}}
        << mode(RoutingMode::All) << "" << false << false << QVariant();
    // The number 2 is not taken as a position in the enum. A mode that isn't a text gives All, and
    // a null domain reads as none.
    QTest::newRow("mode not a text, null domain")
        << QJsonObject{{"mode", 2}, {"current_domain", QJsonValue::Null}} << mode(RoutingMode::All) << "" << false
        << false << QVariant();
  }
  void storedSettingsAreReadLeniently() {
    QFETCH(QJsonObject, json);
    QFETCH(int, mode);
    QFETCH(QString, routes);
    QFETCH(bool, autoStart);
    QFETCH(bool, hasIpFilter);
    QFETCH(QVariant, domain);
    const auto model = RoutingSettingsModel::fromJson(json);
    QCOMPARE(static_cast<int>(model->mode()), mode);
    QCOMPARE(model->customRoutes(), routes);
    QCOMPARE(model->autoStart(), autoStart);
    QCOMPARE(model->hasIpFilterConfig(), hasIpFilter);
    // Whether there is a domain is compared first, so that the optional is read only when it holds
    // a value.
    QCOMPARE(model->currentDomain().has_value(), !domain.isNull());
    if (!domain.isNull()) QCOMPARE(*model->currentDomain(), domain.toString());
    // What is written reads back the same.
    QCOMPARE(RoutingSettingsModel::fromJson(model->toJson())->toJson(), model->toJson());
  }

  void theStoredFormHasTheBackendsWords() {
    RoutingSettingsModel model;
    // Fields not named here stay unset, so auto start and the filter flag keep their default of
    // false.
    model.updateSettings({.mode = RoutingMode::IpFilter, .customRoutes = "10.1.0.0/16", .currentDomain = "corp.example"});
    QCOMPARE(model.toJson(), (QJsonObject{{"mode", "ipfilter"},
                                          {"custom_routes", "10.1.0.0/16"},
                                          {"auto_start", false},
                                          {"has_ip_filter_config", false},
                                          {"current_domain", "corp.example"}}));
    // A missing domain is written as an explicit null. Leaving the key out would give Undefined,
    // which is not equal to Null.
    QCOMPARE(RoutingSettingsModel().toJson().value("current_domain"), QJsonValue(QJsonValue::Null));
  }

  void updateSettingsNotifiesOnlyOnChange_data() {
    QTest::addColumn<int>("field");  // which Update field differs; -1: none
    QTest::addColumn<int>("notifications");
    QTest::newRow("the same values") << -1 << 0;
    QTest::newRow("routes that differ only in blanks") << 5 << 0;
    QTest::newRow("mode") << 0 << 1;
    QTest::newRow("routes") << 1 << 1;
    QTest::newRow("auto start") << 2 << 1;
    QTest::newRow("IP filter") << 3 << 1;
    QTest::newRow("domain") << 4 << 1;
  }
  void updateSettingsNotifiesOnlyOnChange() {
    QFETCH(int, field);
    QFETCH(int, notifications);
    RoutingSettingsModel model;
    // All five fields differ from the defaults, so each row can change exactly one of them to a
    // new value.
    const Update start{RoutingMode::Custom, "10.0.0.0/8", true, true, "corp.example"};
    QVERIFY(model.updateSettings(start));
    Update update = start;
    if (field == 0) update.mode = RoutingMode::All;
    if (field == 1) update.customRoutes = "10.0.0.0/8,192.0.2.0/24";
    if (field == 2) update.autoStart = false;
    if (field == 3) update.hasIpFilterConfig = false;
    if (field == 4) update.currentDomain = "other.example";
    if (field == 5) update.customRoutes = "  10.0.0.0/8 ";
    // The spy is created after the first update, so the notification from setting up the start
    // values isn't counted.
    QSignalSpy changed(&model, &RoutingSettingsModel::changed);
    // The return value and the signal must agree: true goes with one notification, false with
    // none.
    QCOMPARE(model.updateSettings(update), notifications == 1);
    QCOMPARE(changed.size(), notifications);
    // An empty Update leaves every field as it is. Unset means "don't touch", not "back to the
    // default".
    QCOMPARE(model.updateSettings({}), false);
    QCOMPARE(changed.size(), notifications);
  }

  void resetKeepsTheDomain() {
    RoutingSettingsModel model;
    model.updateSettings({RoutingMode::Custom, "10.0.0.0/8", true, true, "corp.example"});
    QSignalSpy changed(&model, &RoutingSettingsModel::changed);
    model.reset();
    // Four settings change at once, but listeners hear of it once.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(model.toJson(), (QJsonObject{{"mode", "all"},
                                          {"custom_routes", ""},
                                          {"auto_start", false},
                                          {"has_ip_filter_config", false},
                                          {"current_domain", "corp.example"}}));
    // Everything but the domain is already at its default. The domain that remains doesn't count
    // as a difference, so the second reset is silent.
    model.reset();
    QCOMPARE(changed.size(), 1);
  }

  void theAutoStartSetterNotifiesOnlyOnChange() {
    RoutingSettingsModel model;
    QSignalSpy changed(&model, &RoutingSettingsModel::changed);
    // Goes through the Qt property, as a binding would. False is already the default, so nothing
    // is signalled.
    model.setProperty("autoStart", false);
    QCOMPARE(changed.size(), 0);
    model.setProperty("autoStart", true);
    // The property write before has already set true, so the direct setter finds no change and the
    // total stays at one.
    model.setAutoStart(true);
    QCOMPARE(changed.size(), 1);
    QVERIFY(model.autoStart());
  }

  void theIpFilterModeIsOfferedOnlyWithAConfiguration() {
    RoutingSettingsModel model;
    QCOMPARE(model.getAvailableRoutingModes(), (QList<RoutingMode>{RoutingMode::All, RoutingMode::Custom}));
    // Once a configuration exists, the filter mode takes its place between the other two and not
    // at the end. The property gives the stored words, while the method gives enum values.
    model.updateSettings({.hasIpFilterConfig = true});
    QCOMPARE(model.property("availableModes").toStringList(), (QStringList{"all", "ipfilter", "custom"}));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::RoutingSettingsModelTest)
#include "routing_settings_model_test.moc"
