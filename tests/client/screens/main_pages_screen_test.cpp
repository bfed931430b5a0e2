// The main screen as start-up wires it (the whole registry, the real QML module, offscreen): it
// opens on Connection with the sidebar's first entry current; selecting Settings highlights the
// fourth entry and shows the settings page, Connection brings the connection page back; the
// statistics page shows AppState's figures; the user page's logout asks first and then shows the
// login screen. Keeps pictures (main_en/zh.png, statistics_en/zh.png, user_en/zh.png,
// logout_dialog_en/zh.png) in the folder named by ZELVANE_UI_ARTEFACTS.

#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "application_view.h"
#include "core/app_navigator.h"
#include "core/app_state.h"
#include "core/dependency_injection.h"
#include "services/design/image_renderer.h"
#include "services/language/language_service.h"
#include "services/screens/main_pages/main_screen_model.h"
#include "services/window/window_service.h"
#include "support/focus_rings.h"
#include "support/view_items.h"

// Runs the main screen on the registry that DependencyInjection::init builds, with storage in a
// temporary home shared by all cases of the process. Each case makes a Screen in a given language,
// which opens /main directly, without a login. Presses and pictures wait until the route and page
// transitions are over, and the cases compare what the pages show with the AppState and the
// navigator. The destructor checks the collected QML warnings, then takes down the engine before
// the services. The macro links in the static QML plugin.
Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {

namespace {

// QML files of this area: their warnings fail the test (the other pages are other areas' tests).
const QStringList kOwnFiles{QStringLiteral("MainScreen.qml"),    QStringLiteral("StatisticsScreen.qml"),
                            QStringLiteral("UserScreen.qml"),    QStringLiteral("Sidebar"),
                            QStringLiteral("MainIcon.qml"),      QStringLiteral("StatRow.qml"),
                            QStringLiteral("UserButton.qml"),    QStringLiteral("UserInfoRow.qml"),
                            QStringLiteral("UserLogoutDialog.qml")};

// One home for the process: the platform's folders are read once.
QTemporaryDir& home() {
  // Created at the first call and removed when the process ends. A folder per Screen would be
  // deleted with it, while the platform folders read earlier still pointed there. What one case
  // stores is therefore seen by the next.
  static QTemporaryDir folder;
  return folder;
}

// Owns one running program. The registry and images are declared before the engine, so they are
// still there for the QML objects that use them.
struct Screen {
  PlatformServiceFactory factory;
  ServiceRegistry registry;
  ImageRenderer images{QStringLiteral(":/zelvane/")};
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  QStringList qmlWarnings;

  explicit Screen(const QString& language) {
    // Both variables must be set before init(), because the platform's folders are read once and
    // would otherwise lead to the real user's data.
    qputenv("XDG_DATA_HOME", home().filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home().filePath(QStringLiteral("config")).toUtf8());
    DependencyInjection::init(registry, factory, StartupFolders{home().path(), QStringLiteral(":/zelvane/i18n")});
    DependencyInjection::registerNavigatorKey(registry, std::make_shared<AppNavigator>());
    engine = std::make_unique<QQmlApplicationEngine>();
    // Connected before loading, to catch warnings from the first creation of the pages as well.
    QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) {
        const QString text = warning.toString();
        for (const QString& own : kOwnFiles) {
          // The match is on any part of the warning's text, so "Sidebar" without an ending covers
          // every file whose name contains it. A warning that matches two names is listed twice.
          if (text.contains(own)) qmlWarnings << text;
        }
      }
    });
    window = qml::LoadApplicationView(*engine, registry, images);
    registry.get<WindowService>().initializeWindow(window);
    // The stored language of an earlier case may already be this one.
    registry.get<LanguageService>().setLanguage(language);
    // The result of setLanguage() is not used, since the language may already be set. What counts
    // is the language in force, and the expected texts of the cases depend on it.
    QCOMPARE(registry.get<LanguageService>().language(), language);
    registry.get<AppNavigator>().replace(QStringLiteral("/main"));
    window->show();
  }
  ~Screen() {
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
    // The engine goes before dispose(), so that no QML object is left using a service that has
    // been taken down.
    engine.reset();
    DependencyInjection::dispose(registry);
  }

  QQuickItem* item(const QString& name) const { return view.item(name); }
  bool shows(const QString& name) const { return view.shows(name); }
  QString text(const QString& name) const { return view.text(name); }
  bool current(int entry) const {
    // Entries count from 0, so current(3) looks at sidebarEntry3, the fourth one. A missing entry
    // also gives false.
    QQuickItem* found = item(QStringLiteral("sidebarEntry%1").arg(entry));
    return found && found->property("current").toBool();
  }
  // The route's and the page's transitions are over: the page stands at its place.
  bool settled() const {
    QQuickItem* routes = window->findChild<QQuickItem*>(QStringLiteral("routes"));
    QQuickItem* page = item(QStringLiteral("mainPage"));
    // The page slides in sideways, so it is at rest when its x is zero, compared with a small
    // tolerance. Without a mainPage the result is false, so this cannot hold on the login screen.
    return routes && !routes->property("busy").toBool() && page && qFuzzyIsNull(page->x());
  }
  void press(const QString& name) const {
    // A click during a slide could land beside the item. If the wait runs out, QVERIFY marks the
    // case failed but returns only from this method, so the caller carries on. As settled() needs
    // the main page, this works on /main only.
    QVERIFY(QTest::qWaitFor([&] { return shows(name) && settled(); }));
    view.press(name);
  }
  void keepPicture(const QString& name) const {
    QVERIFY(QTest::qWaitFor([&] { return settled(); }));
    view.keepPicture(name);
  }

  // Declared after window, from which it is built; the constructor fills in the pointer later.
  testing::ViewItems view{window};
};

}  // namespace

class MainPagesScreenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void languages_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("settings");
    // The status text expected on the statistics page. The case hands AppState the English message
    // in both rows, so the Chinese row proves that the page translates it.
    QTest::addColumn<QString>("failed");
    QTest::newRow("en") << "en" << "Settings" << "Connection failed";
    QTest::newRow("zh") << "zh" << "设置" << "连接失败";
  }
  void languages() {
    QFETCH(QString, language);
    QFETCH(QString, settings);
    QFETCH(QString, failed);
    Screen screen(language);
    QTRY_VERIFY(screen.shows(QStringLiteral("mainScreen")));
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    QVERIFY(screen.current(0));
    QVERIFY(screen.item(QStringLiteral("mainSidebar")));
    QCOMPARE(screen.item(QStringLiteral("mainSidebar"))->width(), 120.0);
    QCOMPARE(screen.item(QStringLiteral("sidebarEntry3"))->property("label").toString(), settings);
    QCOMPARE(screen.item(QStringLiteral("sidebarEntry3"))->height(), 112.0);
    screen.keepPicture(QStringLiteral("main_%1.png").arg(language));

    screen.press(QStringLiteral("sidebarEntry3"));
    QTRY_VERIFY(screen.shows(QStringLiteral("settingsScreen")));
    QVERIFY(screen.current(3));
    QVERIFY(!screen.current(0));
    QList<QQuickItem*> bars = screen.view.items(QStringLiteral("sidebarSelectionBar"));
    // The lookup also returns the bars of entries that are not selected, so the hidden ones are
    // dropped. What is left must be a single bar, and it must sit in the fourth entry.
    bars.removeIf([](QQuickItem* bar) { return !bar->isVisible(); });
    QCOMPARE(bars.size(), 1);
    QCOMPARE(bars.first()->parentItem(), screen.item(QStringLiteral("sidebarEntry3")));
    QVERIFY(!screen.shows(QStringLiteral("connectionScreen")));
    screen.press(QStringLiteral("sidebarEntry0"));
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    QVERIFY(screen.current(0));

    // The statistics page follows the application state.
    AppState& state = screen.registry.get<AppState>();
    state.updateConnectionStatus(ConnectionStatus::Error, QStringLiteral("Connection failed"));
    // The last two figures are upload and download. 1023 is one short of 1024 and stays in bytes,
    // "1023 B"; 1048576 is 1024 times 1024 and gives "1.0 MB".
    state.setTraffic(TrafficStats{0, 0, 1023, 1048576});
    state.updateInterfaceInfo(
        InterfaceInfo{QStringLiteral("zelvane0"), QStringLiteral("192.0.2.10"), QStringLiteral("198.18.0.2")});
    // The state was set before this page is opened, so the page has to read the current values
    // when it appears and not just wait for changes.
    screen.press(QStringLiteral("sidebarEntry2"));
    QTRY_VERIFY(screen.shows(QStringLiteral("statisticsScreen")));
    QCOMPARE(screen.text(QStringLiteral("statStatus")), failed);
    QCOMPARE(screen.text(QStringLiteral("statUpload")), QStringLiteral("1023 B"));
    QCOMPARE(screen.text(QStringLiteral("statDownload")), QStringLiteral("1.0 MB"));
    QCOMPARE(screen.text(QStringLiteral("statCloudIp")), QStringLiteral("198.18.0.2"));
    QCOMPARE(screen.item(QStringLiteral("statStatus"))->property("color").value<QColor>(), QColor(0xEF, 0x44, 0x44));
    screen.keepPicture(QStringLiteral("statistics_%1.png").arg(language));
    // Clears the error, the traffic and the addresses, so that they do not carry over to the user
    // page's picture.
    state.reset();

    screen.press(QStringLiteral("sidebarEntry1"));
    QTRY_VERIFY(screen.shows(QStringLiteral("userScreen")));
    screen.keepPicture(QStringLiteral("user_%1.png").arg(language));
  }

  // The logs and about pages are embedded (the main screen draws the frame); about checks updates.
  void logsAndAboutAreEmbedded() {
    Screen screen(QStringLiteral("en"));
    QTRY_VERIFY(screen.shows(QStringLiteral("mainScreen")));
    screen.press(QStringLiteral("sidebarEntry4"));
    QTRY_VERIFY(screen.shows(QStringLiteral("logsScreen")));
    QVERIFY(screen.item(QStringLiteral("logsScreen"))->property("embedded").toBool());
    QVERIFY(screen.current(4));
    screen.press(QStringLiteral("sidebarEntry5"));
    QTRY_VERIFY(screen.shows(QStringLiteral("aboutScreen")));
    QQuickItem* about = screen.item(QStringLiteral("aboutScreen"));
    QVERIFY(about->property("embedded").toBool());
    QVERIFY(about->property("showUpdateCheck").toBool());
    QTRY_VERIFY(screen.shows(QStringLiteral("checkUpdateButton")));
    // Counts the bars in the whole window: the one left is the frame's, so the embedded about page
    // adds none of its own.
    QCOMPARE(screen.view.items(QStringLiteral("titleBar")).size(), 1);
  }

  // Tab walks the window's controls, each showing its ring alone, to the round connect button and
  // then to a sidebar entry; a click on the focused entry hides its ring, the next Tab shows one.
  void tabShowsTheFocusedControlsRingAlone() {
    Screen screen(QStringLiteral("en"));
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    QVERIFY(QTest::qWaitFor([&] { return screen.settled(); }));
    QQuickItem* connect = screen.item(QStringLiteral("connectButton"));
    testing::tabTo(screen.window, connect);
    // A failed check inside tabTo() returns only from that helper. Without this stop the case
    // would go on with the focus in the wrong place.
    if (QTest::currentTestFailed()) return;
    // A corner radius of half the button's width makes the ring round: a button 100 wide would
    // need a radius of 50.
    QCOMPARE(testing::ringOf(connect)->property("radius").toReal(), connect->width() / 2);
    screen.keepPicture(QStringLiteral("focus_connect_button_en.png"));

    QQuickItem* statistics = screen.item(QStringLiteral("sidebarEntry1"));
    testing::tabTo(screen.window, statistics);
    if (QTest::currentTestFailed()) return;
    screen.keepPicture(QStringLiteral("focus_sidebar_entry_en.png"));

    screen.press(QStringLiteral("sidebarEntry1"));
    QTRY_VERIFY(screen.current(1));
    // The click leaves the focus on the entry and only the ring goes, so the empty list below is
    // not the result of lost focus.
    QVERIFY(statistics->hasActiveFocus());
    QCOMPARE(testing::shownRings(screen.window), QList<QQuickItem*>());
    QTest::keyClick(screen.window, Qt::Key_Tab);
    // Makes sure that the newly focused item has a ring at all; the next line then checks that it
    // is the only one shown in the window.
    QVERIFY(testing::ringOf(screen.window->activeFocusItem()));
    QCOMPARE(testing::shownRings(screen.window), QList<QQuickItem*>{testing::ringOf(screen.window->activeFocusItem())});
  }

  // Logout asks first (Cancel changes nothing), and the confirmed logout shows the login screen.
  void logoutAsksThenShowsTheLoginScreen() {
    Screen screen(QStringLiteral("en"));
    QTRY_VERIFY(screen.shows(QStringLiteral("mainScreen")));
    screen.press(QStringLiteral("sidebarEntry1"));
    QTRY_VERIFY(screen.shows(QStringLiteral("userScreen")));
    screen.press(QStringLiteral("logoutButton"));
    QTRY_VERIFY(screen.shows(QStringLiteral("logoutDialogContent")));
    QCOMPARE(screen.text(QStringLiteral("logoutDialogTitle")), QStringLiteral("Confirm Logout"));
    QCOMPARE(screen.text(QStringLiteral("logoutDialogMessage")), QStringLiteral("Are you sure you want to logout?"));
    QCOMPARE(screen.text(QStringLiteral("logoutConfirmButton")), QStringLiteral("Exit"));
    // Nothing is connected yet, so the note about the server exists but stays hidden, and the
    // button says just "Exit".
    QVERIFY(!screen.item(QStringLiteral("logoutServerNote"))->isVisible());
    screen.keepPicture(QStringLiteral("logout_dialog_en.png"));
    screen.press(QStringLiteral("logoutCancelButton"));
    QTRY_VERIFY(!screen.shows(QStringLiteral("logoutDialogContent")));
    QCOMPARE(screen.registry.get<AppNavigator>().currentRoute(), QStringLiteral("/main"));

    // While connecting the dialog names the server and disconnects first.
    screen.registry.get<AppState>().updateConnectionStatus(ConnectionStatus::Connecting);
    screen.registry.get<LanguageService>().setLanguage(QStringLiteral("zh"));
    screen.press(QStringLiteral("logoutButton"));
    QTRY_VERIFY(screen.shows(QStringLiteral("logoutServerNote")));
    QCOMPARE(screen.text(QStringLiteral("logoutConfirmButton")), QStringLiteral("断开并退出"));
    QVERIFY(screen.text(QStringLiteral("logoutServerText")).endsWith(QStringLiteral("未知服务器")));
    screen.keepPicture(QStringLiteral("logout_dialog_zh.png"));
    screen.press(QStringLiteral("logoutConfirmButton"));
    // Compared without polling: the route must have changed by the time the click returns. Only
    // the pages' transition takes longer.
    QCOMPARE(screen.registry.get<AppNavigator>().currentRoute(), QStringLiteral("/"));
    QTRY_VERIFY(screen.shows(QStringLiteral("loginScreen")));
    // Waits for the main screen to be gone from the view, not merely hidden, so logout must not
    // leave it below the login screen.
    QTRY_VERIFY(!screen.item(QStringLiteral("mainScreen")));
  }
};

}  // namespace zelvane::client

// Supplies main() and runs the slots above in the order they are declared. The moc output follows
// because the test class is defined in this source file.
QTEST_MAIN(zelvane::client::MainPagesScreenTest)
#include "main_pages_screen_test.moc"
