// The settings page in the real QML module, loaded in process with the program's set-up
// (offscreen) over the real routing services (the fake backend behind the real backend link), an
// auto-start entry in memory and the language service: custom routing typed and applied, the
// auto-start switch by click and by the accessibility toggle (checked flipped without a click),
// the language choice; a model that cannot be built shows as the page's error. Keeps pictures
// (settings_en.png, settings_custom_en.png, settings_zh.png, settings_error_en.png,
// settings_error_zh.png) in the folder named by ZELVANE_UI_ARTEFACTS.

#include <QAccessible>
#include <QDir>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "application_view.h"
#include "services/design/image_renderer.h"
#include "services/platform/fake/memory_auto_start_entry.h"
#include "services/routing/routing_test_support.h"
#include "services/screens/settings/settings_model.h"
#include "services/screens/settings/settings_page.h"
#include "services/shell/connection_notice_setting.h"
#include "support/logs_about_services.h"
#include "support/view_items.h"
#include "support/view_services.h"

Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {

namespace {

const QString kExecutable = QStringLiteral("/opt/zelvane/zelvane_client");

// The application view in English with the settings page laid over it, signed in to corp.example;
// with `modelFails` the settings model cannot be built (a collaborator not registered).
struct Screen {
  testing::RoutingWorld world;
  testing::RecordingLog log;
  testing::MemoryStorage storage;
  QTemporaryDir folder;
  testing::LogsAboutServices services;
  MemoryAutoStartEntry entry;
  RoutingSettingsModel routing;
  AutoStartService autoStart{log, world.app.storage, entry, kExecutable};
  ConnectionNoticeSetting noticeSetting{world.app.storage};
  ServiceRegistry registry;
  ImageRenderer images{QStringLiteral(":/zelvane/")};
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  std::unique_ptr<QQuickItem> page;
  QStringList qmlWarnings;
  QStringList posted;
  testing::ViewItems view{window};

  explicit Screen(bool modelFails = false) {
    testing::registerViewServices(registry, storage, log, folder.path());
    NotificationService* notices = &registry.get<NotificationService>();
    QObject::connect(notices, &NotificationService::notificationPosted, notices,
                     [this](const NotificationInfo& notice) { posted << notice.message; });
    services.registerIn(registry, storage, folder.path());
    if (modelFails) {
      registry.registerLazySingleton<SettingsModel>([this]() -> std::shared_ptr<SettingsModel> {
        registry.get<AutoStartService>();
        return nullptr;
      });
    } else {
      registry.registerSingleton(std::make_shared<SettingsModel>(
          routing, world.service, world.manager, autoStart, noticeSetting, registry.get<LanguageService>(), *notices,
          registry.get<MessageBar>(), [] { return testing::kDomain; }, log));
    }
    registry.registerSingleton(std::make_shared<SettingsPage>(
        registry.get<LanguageService>(), [this]() -> SettingsModel& { return registry.get<SettingsModel>(); }, log));
    engine = std::make_unique<QQmlApplicationEngine>();
    QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) qmlWarnings << warning.toString();
    });
    window = qml::LoadApplicationView(*engine, registry, images);
    registry.get<WindowService>().initializeWindow(window);
    // A route of its own before the first one shows, so the login screen never loads.
    registry.get<AppNavigator>().replace(QStringLiteral("/logs"));
    registry.get<LanguageService>().initialize();
    window->show();
    // The page as the main screen holds it: filling the place of the window's content.
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/zelvane/Zelvane/screens/SettingsScreen.qml")));
    page.reset(qobject_cast<QQuickItem*>(component.create()));
    QVERIFY2(page, qPrintable(component.errorString()));
    page->setParentItem(window->contentItem());
    page->setZ(1000);
    QQuickItem* content = window->contentItem();
    const auto fit = [this, content] { page->setSize(content->size()); };
    QObject::connect(content, &QQuickItem::widthChanged, page.get(), fit);
    QObject::connect(content, &QQuickItem::heightChanged, page.get(), fit);
    fit();
  }
  ~Screen() {
    page.reset();
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
    engine.reset();
  }

  SettingsModel& model() { return registry.get<SettingsModel>(); }
  QQuickItem* item(const QString& name) const { return view.item(name); }
  bool shows(const QString& name) const { return view.shows(name); }
  void press(const QString& name) const { view.press(name); }
  void keepPicture(const QString& name) const { view.keepPicture(name); }
  QStringList texts(const QString& name) const {
    QStringList result;
    for (QQuickItem* each : view.items(name)) result << each->property("text").toString();
    return result;
  }
  // The routes panel has opened far enough to show its note below the input.
  bool panelOpen() const {
    QQuickItem* panel = item(QStringLiteral("customRoutesPanel"));
    QQuickItem* note = item(QStringLiteral("customRoutesNote"));
    return panel && note && panel->height() >= note->mapToItem(panel, QPointF(0, note->height())).y();
  }
  void waitLoaded() {
    QTRY_VERIFY(shows(QStringLiteral("appSettingsCard")));
    QTRY_VERIFY(!model().busy());
  }
};

}  // namespace

class SettingsScreenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void customRoutesTypedAndAppliedReachTheBackend() {
    Screen screen;
    screen.waitLoaded();
    QCOMPARE(screen.texts("routingModeTitle"), (QStringList{"All Routing", "Custom Routing"}));
    QCOMPARE(screen.texts("routingModeSubtitle").value(1),
             QStringLiteral("Only specified network segments go through tunnel"));
    QVERIFY(!screen.shows("applySettingsButton"));
    QVERIFY(!screen.shows("customRoutesPanel"));
    screen.keepPicture(QStringLiteral("settings_en.png"));

    screen.press("routingMode_custom");
    QTRY_COMPARE(screen.model().mode(), QStringLiteral("custom"));
    QTRY_VERIFY(screen.panelOpen());
    screen.press("customRoutesInput");
    QTRY_VERIFY(screen.item("customRoutesInput")->hasActiveFocus());
    for (const char key : QByteArray("10.0.0.0/8")) {
      QTest::keyClick(screen.window, key == '/' ? Qt::Key_Slash : key == '.' ? Qt::Key_Period : Qt::Key(key));
    }
    QTRY_COMPARE(screen.model().customRoutes(), QStringLiteral("10.0.0.0/8"));
    QTRY_VERIFY(screen.shows("applySettingsButton"));
    QCOMPARE(screen.item("applySettingsButton")->property("text").toString(), QStringLiteral("Apply Settings"));
    screen.keepPicture(QStringLiteral("settings_custom_en.png"));

    screen.press("applySettingsButton");
    QTRY_VERIFY(!screen.shows("applySettingsButton"));
    QCOMPARE(screen.posted.value(0), QStringLiteral("Settings applied successfully"));
    QCOMPARE(screen.world.routingBodies(),
             (QList<QJsonObject>{{{"mode", "custom"}, {"custom_routes", "10.0.0.0/8"}}}));

    // Back to all with no routes: nothing left to apply once the routes were applied as typed.
    screen.press("routingMode_all");
    QTRY_VERIFY(screen.shows("applySettingsButton"));
    screen.press("routingMode_custom");
    QTRY_VERIFY(!screen.shows("applySettingsButton"));
  }

  void theAutoStartSwitchFollowsClicksAndTheAccessibilityToggle() {
    Screen screen;
    screen.waitLoaded();
    screen.press("autoStartSwitch");
    QTRY_VERIFY(screen.entry.program.has_value());
    QCOMPARE(screen.posted, QStringList{"Auto start enabled"});

    // The accessibility toggle flips checked without a click.
    QQuickItem* toggle = screen.item("autoStartSwitch");
    toggle->setProperty("checked", false);
    QTRY_VERIFY(!screen.entry.program.has_value());
    QVERIFY(!screen.model().autoStart());

    // A store that fails puts the switch back.
    screen.world.app.storage.failWrites = true;
    screen.press("autoStartSwitch");
    QTRY_COMPARE(screen.posted.size(), 3);
    QVERIFY2(screen.posted.last().startsWith("Failed to save auto start setting: "), qPrintable(screen.posted.last()));
    QVERIFY(!toggle->property("checked").toBool());
    QVERIFY(!screen.entry.program.has_value());
    // And the switch still follows the model afterwards.
    screen.world.app.storage.failWrites = false;
    screen.model().setAutoStart(true);
    QVERIFY(toggle->property("checked").toBool());
  }

  // The switch under auto start: on until turned off, the choice stored where the tray reads it.
  void theConnectionNotificationsSwitchIsStored() {
    Screen screen;
    screen.waitLoaded();
    QQuickItem* toggle = screen.item("connectionNoticesSwitch");
    QVERIFY(toggle->property("checked").toBool());
    QCOMPARE(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Name),
             QStringLiteral("Connection notifications"));
    QQuickItem* autoStart = screen.item("autoStartSwitch");
    QCOMPARE(toggle->mapToScene({}).x(), autoStart->mapToScene({}).x());  // in line, under it
    QVERIFY(toggle->mapToScene({}).y() > autoStart->mapToScene({}).y());
    screen.keepPicture(QStringLiteral("settings_notices_on_en.png"));
    screen.press("connectionNoticesSwitch");
    QTRY_VERIFY(!ConnectionNoticeSetting(screen.world.app.storage).enabled());
    QVERIFY(!toggle->property("checked").toBool());
    QVERIFY(!screen.model().autoStart());  // the other switch is left alone
    screen.keepPicture(QStringLiteral("settings_notices_off_en.png"));
    // The accessibility toggle flips checked without a click.
    toggle->setProperty("checked", true);
    QTRY_VERIFY(ConnectionNoticeSetting(screen.world.app.storage).enabled());
    // A store that fails puts the switch back.
    screen.world.app.storage.failWrites = true;
    screen.press("connectionNoticesSwitch");
    QTRY_COMPARE(screen.posted, QStringList{"Failed to save the connection notifications setting"});
    QVERIFY(toggle->property("checked").toBool());
    screen.world.app.storage.failWrites = false;
    QVERIFY(screen.registry.get<LanguageService>().setLanguage(QStringLiteral("zh")));
    QTRY_COMPARE(screen.model().language(), QStringLiteral("zh"));
    screen.keepPicture(QStringLiteral("settings_notices_on_zh.png"));
  }

  void aModelThatCannotBeBuiltShowsAsThePagesError() {
    Screen screen(true);
    QTRY_VERIFY(screen.shows("settingsFailed"));
    QCOMPARE(screen.item("settingsErrorText")->property("text").toString(),
             QStringLiteral("Settings Error: The settings could not be loaded"));
    QCOMPARE(screen.item("settingsErrorIcon")->property("color").value<QColor>(), QColor("#EF4444"));
    QVERIFY(screen.shows("settingsErrorIcon"));
    QVERIFY(!screen.item("appSettingsCard"));
    QVERIFY(!screen.shows("settingsLoading"));
    QVERIFY(screen.log.has(LogLevel::Error, QStringLiteral("Settings"), QStringLiteral("Failed to build the settings page")));
    screen.keepPicture(QStringLiteral("settings_error_en.png"));
    QVERIFY(screen.registry.get<LanguageService>().setLanguage(QStringLiteral("zh")));
    QTRY_COMPARE(screen.item("settingsErrorText")->property("text").toString(), QStringLiteral("Settings Error: 无法加载设置"));
    screen.keepPicture(QStringLiteral("settings_error_zh.png"));
  }

  void choosingChineseRetranslatesThePage() {
    Screen screen;
    screen.waitLoaded();
    screen.press("languageEn");
    QVERIFY(screen.posted.isEmpty());
    screen.press("languageZh");
    QTRY_COMPARE(screen.model().language(), QStringLiteral("zh"));
    QCOMPARE(screen.posted, QStringList{"Language changed"});
    QTRY_COMPARE(screen.texts("routingModeTitle"), (QStringList{"全部路由", "按网段路由"}));
    screen.press("routingMode_custom");
    QTRY_VERIFY(screen.shows("applySettingsButton"));
    QCOMPARE(screen.item("applySettingsText")->property("text").toString(), QStringLiteral("应用设置"));
    QTRY_VERIFY(screen.panelOpen());
    screen.keepPicture(QStringLiteral("settings_zh.png"));
  }
};

}  // namespace zelvane::client

QTEST_MAIN(zelvane::client::SettingsScreenTest)
#include "settings_screen_test.moc"
