// The logs and about screens in the application view, loaded in process with the program's
// set-up (offscreen): an entry logged after the logs screen opened shows, an export answers in
// the bottom bar, a card's copy reaches the clipboard; the about screen shows the build's version
// and the device id, and has "Check Update" only when embedded with the check; the login sidebar
// beside the stand-alone routes leads from one to the other and back to login; a top notice
// leaves the frame's Minimize button free. Keeps pictures (logs_en.png, logs_zh.png, about_en.png,
// about_zh.png, notice_en.png, notice_zh.png) in the folder named by ZELVANE_UI_ARTEFACTS.

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "application_view.h"
#include "core/app_navigator.h"
#include "core/logo_manager.h"
#include "core/qt_clock.h"
#include "services/design/font_service.h"
#include "services/design/image_renderer.h"
#include "services/notification/notification_presenter.h"
#include "services/notification/notification_service.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_progress_model.h"
#include "services/window/window_service.h"
#include "screens/login_services.h"
#include "support/logs_about_services.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"
#include "support/view_items.h"
#include "support/view_services.h"

// Drives the logs and about pages in a live window, with fake storage, log and services behind
// them. Every case builds its own Screen, which registers the services, loads the QML view, goes
// to a route and shows the window; its destructor fails the case on QML warnings. Cases find items
// by object name, press them and poll with the QTRY macros, since bindings and transitions finish
// in the event loop. Where two pages share an object name, cases wait for settled() and look up
// through shown(). The macro links in the static QML plugin.
Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {

namespace {

// The application view in English (a German system, nothing stored), on the route `route`.
struct Screen {
  // Members are destroyed in reverse order, so the log, storage, folder, services and registry
  // declared here outlive the engine whose QML objects work on them.
  testing::RecordingLog log;
  testing::MemoryStorage storage;
  QTemporaryDir folder;
  testing::LogsAboutServices services;
  testing::LoginServices login;
  ServiceRegistry registry;
  ImageRenderer images{QStringLiteral(":/zelvane/")};
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  QStringList qmlWarnings;
  // Declared after window because it is built from it. The pointer is still null at that moment;
  // the constructor body sets it once the view is loaded.
  testing::ViewItems view{window};

  explicit Screen(const QString& route) {
    // The order matters: login.registerIn() fetches the LanguageService from the registry, so the
    // earlier registrations must have put it there.
    testing::registerViewServices(registry, storage, log, folder.path());
    services.registerIn(registry, storage, folder.path());
    login.registerIn(registry);
    engine = std::make_unique<QQmlApplicationEngine>();
    // Connected before the view loads, so that warnings raised while the QML is first created are
    // collected too.
    QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) qmlWarnings << warning.toString();
    });
    window = qml::LoadApplicationView(*engine, registry, images);
    registry.get<WindowService>().initializeWindow(window);
    registry.get<LanguageService>().initialize();
    registry.get<AppNavigator>().replace(route);
    window->show();
  }
  // The Screen is a local of the test function, so a failure recorded here still counts against
  // the case that caused the warnings.
  ~Screen() {
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
    // Reset by hand while qmlWarnings still exists: that list is declared after the engine, so it
    // would otherwise be destroyed first, and the handler above appends to it.
    engine.reset();
  }

  LogService& logService() { return registry.get<LogService>(); }
  QList<QQuickItem*> items(const QString& name) const { return view.items(name); }
  QQuickItem* item(const QString& name) const { return view.item(name); }
  bool shows(const QString& name) const { return view.shows(name); }
  QString text(const QString& name) const { return view.text(name); }
  // Whether an item of this name with this text is in the view.
  bool hasText(const QString& name, const QString& text) const {
    // A list has one item of the same name per row, so the texts of all of them are searched.
    // Hidden items are skipped, so a leftover row that is not on view does not count.
    for (QQuickItem* found : items(name)) {
      if (found->isVisible() && found->property("text").toString() == text) return true;
    }
    return false;
  }
  void press(const QString& name) const { view.press(name); }
  // The one of this name on the page shown (a pushed route keeps the page below it, hidden).
  QQuickItem* shown(const QString& name) const {
    // An item counts as hidden when a parent is hidden. With /logs pushed over the login screen,
    // both pages hold a loginSidebar, and only the upper one passes. The null result lets cases
    // assert that something is absent.
    for (QQuickItem* found : items(name)) {
      if (found->isVisible()) return found;
    }
    return nullptr;
  }
  // The route's page is in place: no transition runs.
  bool settled() const {
    // Gives false while the routes item does not exist yet, so it can be polled from the start.
    // Without this wait the leaving and the entering page could both be visible, and shown() could
    // pick the wrong one.
    QQuickItem* routes = window->findChild<QQuickItem*>(QStringLiteral("routes"));
    return routes && !routes->property("busy").toBool();
  }
  void keepPicture(const QString& name) const { view.keepPicture(name); }
};

}  // namespace

// Qt Test runs each private slot as a case. A slot with the suffix _data runs before its namesake
// and fills the table of rows that QFETCH reads.
class LogsAboutScreenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theLogsScreenFollowsTheLogAndCopies() {
    Screen screen(QStringLiteral("/logs"));
    screen.logService().warning(QStringLiteral("Backend"), QStringLiteral("entry before"));
    QTRY_VERIFY(screen.shows(QStringLiteral("logsScreen")));
    QTRY_VERIFY(screen.hasText(QStringLiteral("logMessage"), QStringLiteral("entry before")));
    QCOMPARE(screen.text(QStringLiteral("logsTitle")), QStringLiteral("Logs"));

    screen.logService().error(QStringLiteral("ConnectionManager"), QStringLiteral("<b>logged after</b> opening"));
    screen.logService().info(QStringLiteral("LoginScreen"), QStringLiteral("Login started for corp.example"));
    screen.logService().debug(QStringLiteral("App"), QStringLiteral("Window shown"));
    QTRY_VERIFY(screen.hasText(QStringLiteral("logMessage"), QStringLiteral("<b>logged after</b> opening")));
    // The text property holds the raw string whatever the format, so the comparison above cannot
    // tell whether the tags are rendered. The format check proves that they stay literal
    // characters.
    QCOMPARE(screen.item(QStringLiteral("logMessage"))->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(!screen.item(QStringLiteral("filterBar"))->isVisible());
    QQuickWindow* window = screen.window;
    QVERIFY(QTest::qWaitForWindowExposed(window));
    screen.keepPicture(QStringLiteral("logs_en.png"));

    // A card's copy button: that card's copy text on the clipboard, the bar says so.
    screen.press(QStringLiteral("copyLogButton"));
    // A text such as "[12:34:56] [INFO] [App] Window shown" matches. The source must be letters
    // only, which all the sources logged here are, and any of the logged entries may be the one
    // copied.
    static const QRegularExpression kCopyText(
        QStringLiteral(R"(^\[\d\d:\d\d:\d\d\] \[(DEBUG|INFO|WARNING|ERROR)\] \[[A-Za-z]+\] .+$)"));
    QVERIFY2(kCopyText.match(screen.services.clipboard).hasMatch(), qPrintable(screen.services.clipboard));
    QCOMPARE(screen.text(QStringLiteral("messageBarText")), QStringLiteral("Log copied to clipboard"));

    // The language changes under the open window, so the second picture shows the same page and
    // entries translated in place, not a page built anew.
    QVERIFY(screen.registry.get<LanguageService>().setLanguage(QStringLiteral("zh")));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    screen.keepPicture(QStringLiteral("logs_zh.png"));
  }

  void anExportAnswersInTheBottomBar() {
    Screen screen(QStringLiteral("/logs"));
    QTRY_VERIFY(screen.shows(QStringLiteral("logsScreen")));
    screen.press(QStringLiteral("moreActionsButton"));
    QTRY_VERIFY(screen.shows(QStringLiteral("exportLogsItem")));
    screen.press(QStringLiteral("exportLogsItem"));
    QTRY_VERIFY(screen.shows(QStringLiteral("messageBar")));
    const QString said = screen.text(QStringLiteral("messageBarText"));
    QVERIFY2(said.startsWith(QStringLiteral("Logs exported to: ")), qPrintable(said));
    // Takes everything after the first ": ", so "Logs exported to: /a/b.txt" gives "/a/b.txt". A
    // later ": " inside the path would be kept, as the section runs to the end.
    QVERIFY(QFile::exists(said.section(QStringLiteral(": "), 1)));
  }

  void aLevelAndASearchShowTheFilterBar() {
    Screen screen(QStringLiteral("/logs"));
    screen.logService().warning(QStringLiteral("Backend"), QStringLiteral("Connection slow"));
    screen.logService().info(QStringLiteral("Backend"), QStringLiteral("Connected"));
    QTRY_VERIFY(screen.shows(QStringLiteral("logsScreen")));
    screen.press(QStringLiteral("levelFilterButton"));
    QTRY_VERIFY(screen.shows(QStringLiteral("level_warning")));
    screen.press(QStringLiteral("level_warning"));
    screen.press(QStringLiteral("searchButton"));
    QTRY_VERIFY(screen.shows(QStringLiteral("logSearchField")));
    // Key events go to the item with the active focus, so typing before the field has it would
    // lose letters.
    QTRY_VERIFY(screen.item(QStringLiteral("logSearchField"))->hasActiveFocus());
    // The key code of a letter equals its capital's character code, so 'C' is Qt::Key_C. With no
    // Shift held it types a small letter, and the field receives "conn".
    for (const char key : {'C', 'O', 'N', 'N'}) QTest::keyClick(screen.window, Qt::Key(key), Qt::NoModifier);
    QTRY_COMPARE(screen.text(QStringLiteral("filterSearch")), QStringLiteral("\"conn\""));
    QVERIFY(screen.shows(QStringLiteral("filterBar")));
    QCOMPARE(screen.text(QStringLiteral("filterLevel")), QStringLiteral("WARNING"));
    QVERIFY(screen.shows(QStringLiteral("filterJoin")));
    // Both messages contain "conn" when case is ignored, so it is the level that hides
    // "Connected", an info entry. "Connection slow" staying in view shows that the search ignores
    // case.
    QTRY_VERIFY(!screen.hasText(QStringLiteral("logMessage"), QStringLiteral("Connected")));
    QVERIFY(screen.hasText(QStringLiteral("logMessage"), QStringLiteral("Connection slow")));
    screen.press(QStringLiteral("clearFilterButton"));
    QTRY_VERIFY(!screen.item(QStringLiteral("filterBar"))->isVisible());
    // The info entry can return only if the level was cleared as well, so one press must drop both
    // filters.
    QTRY_VERIFY(screen.hasText(QStringLiteral("logMessage"), QStringLiteral("Connected")));
  }

  void theAboutRouteShowsVersionAndDeviceIdWithoutTheCheck() {
    Screen screen(QStringLiteral("/about"));
    QTRY_VERIFY(screen.shows(QStringLiteral("aboutScreen")));
    QCOMPARE(screen.text(QStringLiteral("versionText")), QStringLiteral("1.6.0"));
    QCOMPARE(screen.text(QStringLiteral("applicationName")), QStringLiteral("Zelvane Ovex"));
    // Read before any wait, when the id may not have been created yet. The polls below let the
    // event loop bring it into storage and onto the page.
    const QString stored = screen.storage.strings.value(DeviceInfo::kPreferenceKey);
    QTRY_VERIFY(!screen.storage.strings.value(DeviceInfo::kPreferenceKey).isEmpty());
    QTRY_COMPARE(screen.text(QStringLiteral("deviceIdText")),
                 screen.storage.strings.value(DeviceInfo::kPreferenceKey));
    // An id that was already stored at the first look must be the one shown, so showing the page
    // may create an id but not replace one.
    QVERIFY(stored.isEmpty() || stored == screen.text(QStringLiteral("deviceIdText")));
    // The hook is set, but the stand-alone screen offers no check.
    screen.registry.get<AboutModel>().setUpdateCheck([](const QString&, std::function<void()>) {});
    QVERIFY(!screen.shows(QStringLiteral("checkUpdateButton")));
    screen.press(QStringLiteral("privacyLink"));
    // The address is recorded in the services' list instead of being opened. Comparing the whole
    // list also proves that one press opens one page, here the English one.
    QCOMPARE(screen.services.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.zelvane.test/privacy_policy_en"))});
    QVERIFY(QTest::qWaitForWindowExposed(screen.window));
    screen.keepPicture(QStringLiteral("about_en.png"));
    QVERIFY(screen.registry.get<LanguageService>().setLanguage(QStringLiteral("zh")));
    QVERIFY(QTest::qWaitForWindowExposed(screen.window));
    screen.keepPicture(QStringLiteral("about_zh.png"));
  }

  void theLoginSidebarLeadsBetweenTheRoutesAndBackToLogin_data() {
    // True pushes /logs over the login screen, giving a stack of two; false replaces the login
    // screen, leaving one. The sidebar has to behave alike in both.
    QTest::addColumn<bool>("pushed");
    QTest::newRow("opened over the login screen") << true;
    QTest::newRow("opened in its place") << false;
  }
  void theLoginSidebarLeadsBetweenTheRoutesAndBackToLogin() {
    QFETCH(bool, pushed);
    Screen screen(QStringLiteral("/"));
    AppNavigator& navigator = screen.registry.get<AppNavigator>();
    QTRY_VERIFY(screen.shown(QStringLiteral("loginScreen")));
    QVERIFY(pushed ? navigator.push(QStringLiteral("/logs")) : navigator.replace(QStringLiteral("/logs")));
    QTRY_VERIFY(screen.shown(QStringLiteral("logsTitle")));
    // During the transition the login page may still be visible, so the absence checked next holds
    // only once the stack is at rest.
    QTRY_VERIFY(screen.settled());
    QVERIFY(!screen.shown(QStringLiteral("loginScreen")));
    // The sidebar of the login screen beside the logs, Logs selected, inside the frame.
    QQuickItem* sidebar = screen.shown(QStringLiteral("loginSidebar"));
    QVERIFY(sidebar);
    // The number is the entry's own: 4 stands for the logs, 5 for the about page and -1, pressed
    // below, for the way back to login.
    QCOMPARE(sidebar->property("selected").toInt(), 4);
    QVERIFY(screen.shown(QStringLiteral("minimizeButton")));

    // Pressed through shown() rather than by name, because in the pushed case the login page
    // underneath has a sidebar with the same entry names.
    screen.view.press(screen.shown(QStringLiteral("loginSidebarEntry5")));
    QTRY_COMPARE(navigator.currentRoute(), QStringLiteral("/about"));
    // Moving between entries replaces the top route: login and logs become login and about, still
    // two deep, while the replaced case stays at one.
    QCOMPARE(navigator.depth(), pushed ? 2 : 1);
    QTRY_VERIFY(screen.shown(QStringLiteral("versionText")));
    QTRY_VERIFY(screen.settled());
    QVERIFY(!screen.shown(QStringLiteral("logsTitle")));
    QCOMPARE(screen.shown(QStringLiteral("loginSidebar"))->property("selected").toInt(), 5);
    QVERIFY(!screen.shown(QStringLiteral("checkUpdateButton")));

    // Its own entry leaves the route as it is.
    screen.view.press(screen.shown(QStringLiteral("loginSidebarEntry5")));
    // Nothing is expected to change, so there is no condition to poll for. The fixed wait gives a
    // wrong navigation time to happen before the check.
    QTest::qWait(50);
    QCOMPARE(navigator.currentRoute(), QStringLiteral("/about"));

    screen.view.press(screen.shown(QStringLiteral("loginSidebarEntry-1")));
    QTRY_COMPARE(navigator.currentRoute(), QStringLiteral("/"));
    // Holds for both rows: the way back must not stack a second login screen on top of the first.
    QCOMPARE(navigator.depth(), 1);
    QTRY_VERIFY(screen.settled());
    QTRY_VERIFY(screen.shown(QStringLiteral("loginForm")));
    QVERIFY(!screen.shown(QStringLiteral("aboutScreen")));
  }

  void aNoticeLeavesTheFrameButtonsFree_data() {
    QTest::addColumn<QString>("route");
    // The first part of the picture's file name. An empty one keeps no pictures, so only the login
    // row writes notice_en.png and notice_zh.png.
    QTest::addColumn<QString>("picture");
    QTest::newRow("login") << QStringLiteral("/") << QStringLiteral("notice");
    QTest::newRow("logs") << QStringLiteral("/logs") << QString();
    QTest::newRow("about") << QStringLiteral("/about") << QString();
  }
  void aNoticeLeavesTheFrameButtonsFree() {
    QFETCH(QString, route);
    QFETCH(QString, picture);
    Screen screen(route);
    QTRY_VERIFY(screen.shown(QStringLiteral("minimizeButton")));
    QTRY_VERIFY(screen.settled());
    screen.registry.get<NotificationService>().showInfoNotification(
        QStringLiteral("A notice long enough to take the whole width of its card, and a second line"));
    QQuickItem* card = screen.item(QStringLiteral("notificationCard"));
    // Waits for the fade-in to finish, allowing for rounding just below 1, so that the geometry
    // and the picture are taken from a fully shown card.
    QTRY_VERIFY(card->isVisible() && card->opacity() > 0.99);
    QQuickItem* minimize = screen.shown(QStringLiteral("minimizeButton"));
    QQuickItem* close = screen.shown(QStringLiteral("closeButton"));
    const QRectF cardRect = card->mapRectToScene(card->boundingRect());
    // Both rectangles are mapped to scene coordinates first, since the items have different
    // parents. Rectangles that only share an edge do not intersect, so a card may touch a button's
    // border.
    QVERIFY(!cardRect.intersects(minimize->mapRectToScene(minimize->boundingRect())));
    QVERIFY(!cardRect.intersects(close->mapRectToScene(close->boundingRect())));
    QVERIFY(!cardRect.intersects(screen.item(QStringLiteral("titleBar"))->mapRectToScene(
        screen.item(QStringLiteral("titleBar"))->boundingRect())));
    if (!picture.isEmpty()) {
      screen.keepPicture(picture + QStringLiteral("_en.png"));
      QVERIFY(screen.registry.get<LanguageService>().setLanguage(QStringLiteral("zh")));
      screen.registry.get<NotificationService>().showInfoNotification(QString::fromUtf8("一条足够长的通知，占满卡片的整个宽度"));
      QTRY_VERIFY(card->isVisible() && card->opacity() > 0.99);
      screen.keepPicture(picture + QStringLiteral("_zh.png"));
    }
    // With the notice still up, a click on Minimize reaches the button.
    QVERIFY(card->isVisible());
    screen.view.press(minimize);
    QTRY_COMPARE(screen.window->windowState(), Qt::WindowMinimized);
  }

  void embeddedTheCheckShowsOnlyWhenOffered_data() {
    QTest::addColumn<bool>("offered");
    QTest::newRow("inside the login screen: no check") << false;
    QTest::newRow("inside the main screen: the check") << true;
  }
  void embeddedTheCheckShowsOnlyWhenOffered() {
    QFETCH(bool, offered);
    Screen screen(QStringLiteral("/logs"));
    QStringList domains;
    std::function<void()> finish;
    screen.storage.strings.insert(QStringLiteral("domain"), QStringLiteral("corp.example"));
    // The hook keeps the callback instead of calling it, so the check stays busy until the case
    // calls finish(). The domain it receives must be the one stored above.
    screen.registry.get<AboutModel>().setUpdateCheck([&](const QString& domain, std::function<void()> finished) {
      domains << domain;
      finish = std::move(finished);
    });
    QQmlComponent component(screen.engine.get(), QUrl(QStringLiteral("qrc:/zelvane/Zelvane/screens/AboutScreen.qml")));
    // Initial properties are set before the page is completed, so it does not first appear with
    // the defaults. The test owns the page, and being declared after screen it is deleted before
    // the engine.
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("embedded"), true}, {QStringLiteral("showUpdateCheck"), offered}}));
    auto* about = qobject_cast<QQuickItem*>(made.get());
    QVERIFY2(about, qPrintable(component.errorString()));
    // A page created from a component has no visual parent, so it would not be part of the window.
    // The visual parent does not take ownership, and no layout sizes the page, hence the explicit
    // size.
    about->setParentItem(screen.window->contentItem());
    about->setSize(screen.window->size());
    // The search runs only below the created page, so a title bar belonging to the /logs route
    // does not count against it.
    QVERIFY(!screen.item(QStringLiteral("titleBar")) || !about->findChild<QQuickItem*>(QStringLiteral("titleBar")));
    QQuickItem* check = about->findChild<QQuickItem*>(QStringLiteral("checkUpdateButton"));
    // The button exists in both rows and only its visibility differs, so a missing button is a
    // failure even when the check is not offered.
    QVERIFY(check);
    QTRY_COMPARE(check->isVisible(), offered);
    if (!offered) return;
    screen.press(QStringLiteral("checkUpdateButton"));
    QTRY_VERIFY(about->findChild<QQuickItem*>(QStringLiteral("updateCheckBusy"))->isVisible());
    QVERIFY(!check->isVisible());
    QCOMPARE(domains, QStringList{"corp.example"});
    finish();
    QTRY_VERIFY(check->isVisible());
  }
};

}  // namespace zelvane::client

// The moc output is included after this line because the class with Q_OBJECT is defined in a
// source file, not in a header.
QTEST_MAIN(zelvane::client::LogsAboutScreenTest)
#include "logs_about_screen_test.moc"
