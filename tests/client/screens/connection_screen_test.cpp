// The connection screen in the application view, loaded in process with the program's set-up
// (offscreen) over its model with recorded controller calls: what it shows disconnected and
// connected in English and Chinese, a press that connects after the update check, the selector
// that stays shut while connecting, and the chooser's order, choice and latency test. Keeps
// pictures (connection_disconnected_en/zh.png, connection_connected_en/zh.png,
// server_chooser_en.png) in the folder named by ZELVANE_UI_ARTEFACTS.

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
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
#include "services/screens/connection/connection_screen_fixture.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_progress_model.h"
#include "services/window/window_service.h"
#include "support/logs_about_services.h"
#include "support/memory_storage.h"
#include "support/focus_rings.h"
#include "support/view_items.h"

// Refers to the statically linked QML module's plugin, so that the linker keeps it and "import
// Zelvane" can be resolved.
Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {

namespace {

using testing::server;

// The application view with the connection screen laid over it where the main screen puts it
// (right of the 120-wide sidebar, below the title bar), in English, with four servers.
struct Screen {
  // Recorded calls, the connection state and a clock the test moves by hand all come from this
  // fixture. The tests change it directly and then look at what the screen shows.
  testing::ConnectionScreenFixture model;
  testing::RecordingLog viewLog;
  testing::MemoryStorage storage;
  QTemporaryDir folder;
  testing::LogsAboutServices services;
  ServiceRegistry registry;
  ImageRenderer images{QStringLiteral(":/zelvane/")};
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  // Made from window while that is still null. The constructor assigns window before a test looks
  // anything up through the view.
  testing::ViewItems view{window};
  QQuickItem* page = nullptr;
  QStringList qmlWarnings;

  // The order matters: services go into the registry before those that fetch them from it, and all
  // of them before the view is loaded. The page is created last, because it needs the window as
  // its parent.
  Screen() {
    // The second argument is the latency, and the given order is not the one the chooser should
    // show, so the chooser test can tell that the list was sorted. The 0 and -1 entries stand for
    // servers that must come after those with a positive latency.
    model.servers = {server(QStringLiteral("sh"), 50, QString::fromUtf8("上海")),
                     server(QStringLiteral("bj"), 0, QString::fromUtf8("北京")),
                     server(QStringLiteral("hk"), -1, QString::fromUtf8("香港")),
                     server(QStringLiteral("sz"), 20, QString::fromUtf8("深圳"))};
    model.state.selectServer(model.servers.first(), ServerSelectionSource::UserSelection);
    model.model->onServersChanged();
    // The system locale is given as German, neither of the two languages tested, and the tests
    // expect the screen to start in English.
    registry.registerSingleton(std::make_shared<LanguageService>(
        storage, viewLog, folder.path(), [] { return QStringLiteral("de_DE"); }, QStringLiteral(":/zelvane/i18n")));
    LanguageService& language = registry.get<LanguageService>();
    model.english = true;
    // The flag is set before the model is told, so that the model finds the new language when it
    // refreshes its texts. With the model as context object, the connection ends when the model is
    // destroyed.
    QObject::connect(&language, &LanguageService::languageChanged, model.model.get(), [this, &language] {
      model.english = language.isEnglish();
      model.model->onLanguageChanged();
    });
    registry.registerSingleton(std::make_shared<FontService>());
    // Must come before the presenter below, which takes the clock from the registry.
    registry.registerSingleton<Clock>(std::make_shared<QtClock>());
    auto notices = std::make_shared<NotificationService>(viewLog, NotificationService::MessageForCode());
    registry.registerSingleton(notices);
    registry.registerSingleton(std::make_shared<NotificationPresenter>(*notices, registry.get<Clock>()));
    registry.registerSingleton(std::make_shared<WindowService>(viewLog));
    registry.registerSingleton(std::make_shared<MessageBar>());
    registry.registerSingleton(std::make_shared<LogoManager>());
    registry.registerSingleton(std::make_shared<AppNavigator>());
    registry.registerSingleton(
        std::make_shared<UpdateProgressModel>(UpdateServiceFactory(), viewLog, [] { return true; }));
    // Takes the progress model from the registry, so that one has to be registered first.
    registry.registerSingleton(std::make_shared<UpdateDialogModel>(
        registry.get<UpdateProgressModel>(), UpdateDialogModel::InstalledVersion(), [] { return true; }));
    // The registry does not own the fixture's model.
    registry.registerSingleton(std::shared_ptr<ConnectionScreenModel>(model.model.get(), [](ConnectionScreenModel*) {}));
    services.registerIn(registry, storage, folder.path());
    engine = std::make_unique<QQmlApplicationEngine>();
    // Connected before anything is loaded, so that warnings from loading the view are collected as
    // well. The destructor fails the test if there are any.
    QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) qmlWarnings << warning.toString();
    });
    // The about page stands under it: another screen than the start's login.
    registry.get<AppNavigator>().replace(QStringLiteral("/about"));
    window = qml::LoadApplicationView(*engine, registry, images);
    registry.get<WindowService>().initializeWindow(window);
    // Called after the languageChanged connection is made, so a change announced here also reaches
    // the model.
    language.initialize();
    window->resize(960, 680);
    QQmlComponent component(engine.get());
    // The sidebar's place is drawn in its colour.
    component.setData("import QtQuick\nimport Zelvane\nRectangle {\n  anchors.fill: parent\n"
                      "  anchors.topMargin: Theme.titleBarHeight\n  z: 50\n  color: Theme.sidebar\n"
                      "  ConnectionScreen { anchors.fill: parent; anchors.leftMargin: 120 }\n}\n",
                      QUrl());
    // Creation is split in two so that the page gets its parent item before it completes;
    // "anchors.fill: parent" then has the window's content item to fill. If the QML does not
    // compile, beginCreate returns null, page stays null and the error text joins the warnings,
    // which fails the test in the destructor.
    page = qobject_cast<QQuickItem*>(component.beginCreate(engine->rootContext()));
    if (page != nullptr) {
      page->setParentItem(window->contentItem());
      component.completeCreate();
    } else {
      qmlWarnings << component.errorString();
    }
    window->show();
  }
  // The page goes first, since it lives in the engine's root context, and setParentItem gave it a
  // visual parent but no owner. The engine goes next, while the registry and the models its QML
  // uses still exist. Checking the warnings last includes those raised during this teardown. It
  // runs too when a failed check makes a test return early.
  ~Screen() {
    delete page;
    engine.reset();
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
  }

  QList<QQuickItem*> items(const QString& name) const { return view.items(name); }
  QQuickItem* item(const QString& name) const { return view.item(name); }
  bool shows(const QString& name) const { return view.shows(name); }
  QString text(const QString& name) const { return view.text(name); }
  // Keeps the order in which the view returns the rows, which the chooser test compares with the
  // expected sorting.
  QStringList rowNames() const {
    QStringList names;
    for (QQuickItem* row : items(QStringLiteral("serverRowName"))) names << row->property("text").toString();
    return names;
  }
  void press(QQuickItem* target) const { view.press(target); }
  void press(const QString& name) const { view.press(name); }
  void keepPicture(const QString& name) const { view.keepPicture(name); }
  // A failed QVERIFY returns from this helper only; the test is marked as failed, but the caller
  // goes on.
  void setLanguage(const QString& code) {
    QVERIFY(registry.get<LanguageService>().setLanguage(code));
  }
};

}  // namespace

// Each test builds its own Screen, so recorded calls, state and language do not carry over from
// one to the next.
class ConnectionScreenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void disconnectedThenAPressConnects() {
    Screen screen;
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    QCOMPARE(screen.text(QStringLiteral("statusText")), QStringLiteral("Not Connected"));
    QCOMPARE(screen.item(QStringLiteral("connectButton"))->property("accessibleName").toString(),
             QStringLiteral("Connect"));
    QCOMPARE(screen.text(QStringLiteral("connectionTimer")), QStringLiteral("00:00:00"));
    QCOMPARE(screen.text(QStringLiteral("selectedServerName")), QStringLiteral("Server sh"));
    QCOMPARE(screen.text(QStringLiteral("latencyText")), QStringLiteral("50ms"));
    QVERIFY(!screen.item(QStringLiteral("rateLine"))->isVisible());
    // With plain text, markup in a server's name is shown as it is written and not rendered.
    QCOMPARE(screen.item(QStringLiteral("selectedServerName"))->property("textFormat").toInt(), int(Qt::PlainText));
    screen.keepPicture(QStringLiteral("connection_disconnected_en.png"));

    screen.press(QStringLiteral("connectButton"));
    // The press only gets as far as asking for the update check. Comparing the whole list shows
    // that "connect" was not called yet.
    QTRY_COMPARE(screen.model.calls, (QStringList{"repair", "update check"}));
    // Plays the answer of the update check. The model goes on to connect within this call, so the
    // next line can compare without waiting.
    screen.model.checks.first()(true);
    QCOMPARE(screen.model.calls.last(), QStringLiteral("connect"));

    screen.setLanguage(QStringLiteral("zh"));
    QTRY_COMPARE(screen.text(QStringLiteral("statusText")), QString::fromUtf8("未连接"));
    // The same server under its Chinese name: "Server sh" in English becomes the name given in the
    // set-up.
    QCOMPARE(screen.text(QStringLiteral("selectedServerName")), QString::fromUtf8("上海"));
    screen.keepPicture(QStringLiteral("connection_disconnected_zh.png"));
  }

  void whileConnectingTheSelectorStaysShut() {
    Screen screen;
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    // Sets the state directly, without a press, so the screen stays in the connecting stage for
    // the whole test.
    screen.model.state.updateConnectionStatus(ConnectionStatus::Connecting);
    QTRY_VERIFY(screen.item(QStringLiteral("connectSpinner"))->isVisible());
    QCOMPARE(screen.item(QStringLiteral("connectButton"))->property("accessibleName").toString(),
             QStringLiteral("Connecting"));
    QCOMPARE(screen.item(QStringLiteral("serverSelectorArrow"))->opacity(), 0.3);
    screen.press(QStringLiteral("serverSelector"));
    // That something does not happen cannot be polled for, so a fixed wait gives the chooser time
    // to open before the test checks that it did not.
    QTest::qWait(100);
    QVERIFY(!screen.model.model->chooserOpen());
    QVERIFY(!screen.shows(QStringLiteral("serverRow")));
  }

  void connectedShowsTimerAndRates() {
    Screen screen;
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    // The start time is counted from the fixture's clock, because the timer is measured against
    // that clock and not the system's.
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             screen.model.clock.wallNow().time_since_epoch())
                             .count();
    // 3723000 ms are 3723 s = 1 * 3600 + 2 * 60 + 3, shown as 01:02:03.
    screen.model.state.updateConnectionStatus(ConnectionStatus::Connected, std::nullopt,
                                              QDateTime::fromMSecsSinceEpoch(nowMs - 3723000));
    // Byte rates, shown in bits: 125000 * 8 = 1000000 gives 1.0Mbps, and 124 * 8 = 992 stays below
    // a thousand and is shown as 992bps.
    screen.model.state.setTraffic(TrafficStats{125000, 124, 0, 0});
    QTRY_COMPARE(screen.text(QStringLiteral("statusText")), QStringLiteral("Connected"));
    QCOMPARE(screen.text(QStringLiteral("connectionTimer")), QStringLiteral("01:02:03"));
    QCOMPARE(screen.item(QStringLiteral("connectButton"))->property("accessibleName").toString(),
             QStringLiteral("Disconnect"));
    QVERIFY(screen.item(QStringLiteral("rateLine"))->isVisible());
    QCOMPARE(screen.text(QStringLiteral("uploadRate")), QString::fromUtf8("Upload：1.0Mbps"));
    QCOMPARE(screen.text(QStringLiteral("downloadRate")), QString::fromUtf8("Download：992bps"));
    // The clock moves only here, so the timer must show exactly one second more, however long the
    // waits above took.
    screen.model.clock.advance(std::chrono::seconds(1));
    QTRY_COMPARE(screen.text(QStringLiteral("connectionTimer")), QStringLiteral("01:02:04"));
    screen.keepPicture(QStringLiteral("connection_connected_en.png"));

    screen.setLanguage(QStringLiteral("zh"));
    QTRY_COMPARE(screen.text(QStringLiteral("statusText")), QString::fromUtf8("已连接"));
    QCOMPARE(screen.text(QStringLiteral("uploadRate")), QString::fromUtf8("上行速率：1.0Mbps"));
    screen.keepPicture(QStringLiteral("connection_connected_zh.png"));

    screen.press(QStringLiteral("connectButton"));
    // Disconnecting asks for no update check, unlike the press that connects.
    QTRY_COMPARE(screen.model.calls, (QStringList{"repair", "disconnect"}));
  }

  void theChooserListsChoosesAndTests() {
    Screen screen;
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    screen.press(QStringLiteral("serverSelector"));
    QTRY_VERIFY(screen.shows(QStringLiteral("testLatencyButton")));
    // Lowest positive latency first: sz with 20, sh with 50, then hk with -1 and bj with 0.
    QTRY_COMPARE(screen.rowNames(),
                 (QStringList{"Server sz", "Server sh", "Server hk", "Server bj"}));
    QCOMPARE(screen.text(QStringLiteral("chooserTitle")), QStringLiteral("Select Server"));
    QQuickItem* sheet = screen.item(QStringLiteral("testLatencyButton"));
    // The button's left edge lies beyond the 120-wide sidebar, so the chooser opened over the
    // connection screen's own area.
    QVERIFY(sheet->mapToScene(QPointF()).x() > 120);
    screen.keepPicture(QStringLiteral("server_chooser_en.png"));

    screen.press(QStringLiteral("testLatencyButton"));
    // The list holds nothing but "ping", so opening the chooser called the controller for nothing.
    QTRY_COMPARE(screen.model.calls, QStringList{"ping"});
    QTRY_COMPARE(screen.text(QStringLiteral("testLatencyButton")), QStringLiteral("Testing latency..."));
    QVERIFY(!screen.item(QStringLiteral("testLatencyButton"))->property("enabled").toBool());
    // A second press during a running test must start no other one; the count of pings below stays
    // at 1.
    screen.press(QStringLiteral("testLatencyButton"));
    QTest::qWait(50);
    QCOMPARE(screen.model.pings.size(), 1);
    // Plays the arrival of the results, which ends the test run and gives the button its first
    // text back.
    screen.model.model->onPingResults();
    QTRY_COMPARE(screen.text(QStringLiteral("testLatencyButton")), QStringLiteral("Test Latency"));

    const QList<QQuickItem*> rows = screen.items(QStringLiteral("serverRow"));
    QCOMPARE(rows.size(), 4);
    // The first row is sz, by the order checked above, and not the server that is already
    // selected, sh.
    screen.press(rows.first());
    QTRY_COMPARE(screen.model.selected.size(), 1);
    QCOMPARE(screen.model.selected.first().id, QStringLiteral("sz"));
    QTRY_VERIFY(!screen.shows(QStringLiteral("testLatencyButton")));
    QVERIFY(!screen.model.model->chooserOpen());
  }

  // From the keyboard alone: Tab to the selector, Return opens the chooser, Tab to a row (each
  // stop showing its ring alone), Return chooses it.
  void theKeyboardChoosesAServer() {
    Screen screen;
    QTRY_VERIFY(screen.shows(QStringLiteral("connectionScreen")));
    testing::tabTo(screen.window, screen.item(QStringLiteral("serverSelector")));
    // A failed check inside tabTo returns only from tabTo, so the test has to ask for the failure
    // itself before it goes on.
    if (QTest::currentTestFailed()) return;
    QTest::keyClick(screen.window, Qt::Key_Return);
    QTRY_VERIFY(screen.shows(QStringLiteral("testLatencyButton")));
    QTRY_COMPARE(screen.rowNames().size(), 4);
    // Index 2 is hk in the sorted order sz, sh, hk, bj. The wait for four rows above makes the
    // index valid.
    QQuickItem* hk = screen.items(QStringLiteral("serverRow")).at(2);
    testing::tabTo(screen.window, hk);
    if (QTest::currentTestFailed()) return;
    QTest::keyClick(screen.window, Qt::Key_Return);
    QTRY_COMPARE(screen.model.selected.size(), 1);
    QCOMPARE(screen.model.selected.first().id, QStringLiteral("hk"));
  }
};

}  // namespace zelvane::client

// The test class has Q_OBJECT and is defined in a .cpp file, so the generated moc file is included
// after it.
QTEST_MAIN(zelvane::client::ConnectionScreenTest)
#include "connection_screen_test.moc"
