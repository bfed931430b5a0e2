// TrayService offscreen: the menu's labels per language and window visibility, the menu following
// the window whoever shows or hides it and following the language, the items' actions, and the
// icon only when a tray is there; the icon's tooltip and the notifications following AppState
// (in the language, with the setting read at each change). Keeps pictures of the menu in English and Chinese
// (tray-menu-en.png, tray-menu-zh.png) in $ZELVANE_UI_ARTEFACTS.

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_state.h"
#include "services/language/language_service.h"
#include "services/shell/shell_test_support.h"
#include "services/shell/tray_service.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"

namespace zelvane::client {

using namespace testing;

namespace {

// Drives a TrayService over a test window and reads the effect back from the menu's actions, the
// tooltip, the signals and a recording log. Shell wires the parts together, and the window
// service, language service and AppState are then changed from outside so that the tray has to
// react by itself. The menu, icon and notice checks come after initialize(), while
// followConnection() is called before it. The log is shared by the window and the tray, so a test
// can look for either one's lines in one place.
const QString kModule = QStringLiteral("TrayService");

// Reads the live menu at the moment of the call, so two calls around a change show whether the
// menu was updated. A separator becomes "-", which lets one comparison cover text, order and
// count, as in {"Hide Window", "-", "Exit App"}.
QStringList Labels(TrayService& tray) {
  QStringList labels;
  for (const QAction* action : tray.menu()->actions()) labels.append(action->isSeparator() ? "-" : action->text());
  return labels;
}

// Looks an action up by object name, because its text changes with language and window visibility.
// The result is nullptr when no action has that name, and the callers here dereference it
// directly, so `key` must be one that the menu holds.
QAction* Item(TrayService& tray, const QString& key) {
  for (QAction* action : tray.menu()->actions()) {
    if (action->objectName() == key) return action;
  }
  return nullptr;
}

// The members are declared in dependency order: the window and log come first, the tray last.
// Destruction runs the other way, so the tray is gone before the window service and language
// service it was given.
struct Shell {
  // `language`: none (no language service) or a code.
  explicit Shell(const std::optional<QString>& code, bool trayHost = true) {
    // Without a code, `language` stays null and the tray receives nullptr, which is the case where
    // it has to use its default texts.
    if (code) {
      language = std::make_unique<LanguageService>(storage, log, folder.path(), [] { return QStringLiteral("en_US"); },
                                                   QString());
      language->initialize();
      language->setLanguage(*code);
    }
    // `trayHost` is captured by value because the tray keeps calling the lambda after this
    // constructor's parameter is gone.
    tray = std::make_unique<TrayService>(log, shown.windows, language.get(), [trayHost] { return trayHost; },
                                         QStringLiteral(ZELVANE_TEST_TRAY_ICON));
  }
  ShownWindow shown;
  RecordingLog& log = shown.log;
  MemoryStorage storage;
  QTemporaryDir folder;
  std::unique_ptr<LanguageService> language;
  std::unique_ptr<TrayService> tray;
};

}  // namespace

class TrayServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void labelsFollowLanguageAndVisibility_data() {
    QTest::addColumn<std::optional<QString>>("language");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QStringList>("labels");
    // QTest compares the type of a streamed value with the type of its column, so a bare
    // std::nullopt or QString would be rejected. Hence this typed constant and the explicit
    // std::optional in the rows below.
    const std::optional<QString> none;
    // The texts expected without a language service equal those of the "zh" rows: the built-in
    // defaults are Chinese.
    QTest::newRow("no language service, shown") << none << true << QStringList{"隐藏窗口", "-", "退出应用"};
    QTest::newRow("no language service, hidden") << none << false << QStringList{"显示窗口", "-", "退出应用"};
    QTest::newRow("zh, shown") << std::optional<QString>("zh") << true << QStringList{"隐藏窗口", "-", "退出应用"};
    QTest::newRow("zh, hidden") << std::optional<QString>("zh") << false << QStringList{"显示窗口", "-", "退出应用"};
    QTest::newRow("en, shown") << std::optional<QString>("en") << true << QStringList{"Hide Window", "-", "Exit App"};
    QTest::newRow("en, hidden") << std::optional<QString>("en") << false << QStringList{"Show Window", "-", "Exit App"};
  }
  void labelsFollowLanguageAndVisibility() {
    QFETCH(std::optional<QString>, language);
    QFETCH(bool, visible);
    QFETCH(QStringList, labels);
    Shell shell(language);
    QVERIFY(shell.tray->initialize());
    // The window starts out shown. Hiding it after initialize() means that the hidden rows also
    // test relabelling, not just the first labels.
    if (!visible) shell.tray->hideWindow();
    QCOMPARE(Labels(*shell.tray), labels);
    QCOMPARE(shell.shown.window->isVisible(), visible);
    // The logged count of 3 includes the separator.
    QVERIFY(shell.log.has(LogLevel::Info, kModule, "Tray menu set successfully with 3 items"));
    // Compares in both directions: the warning has to be there without a language service and has
    // to be absent with one.
    QCOMPARE(shell.log.has(LogLevel::Warning, kModule, "LanguageService not available, using default text: "),
             !language.has_value());
  }

  void theMenuFollowsTheWindowAndTheLanguage() {
    Shell shell(QStringLiteral("en"));
    QVERIFY(shell.tray->initialize());
    // Hidden and shown by other paths than the tray (the window manager, a second start).
    shell.shown.windows.hide();
    QCOMPARE(Labels(*shell.tray).first(), "Show Window");
    // activate() has to bring a hidden window back, and the label has to return to the hiding
    // action without any call on the tray.
    shell.shown.windows.activate();
    QCOMPARE(Labels(*shell.tray).first(), "Hide Window");
    shell.language->setLanguage(QStringLiteral("zh"));
    QVERIFY(shell.log.has(LogLevel::Info, kModule, "Language changed, updating tray menu"));
    // The window is visible at this point, so the relabelled first item has to be the Chinese
    // "hide" text. A menu redone from the language alone could get this wrong.
    QCOMPARE(Labels(*shell.tray), (QStringList{"隐藏窗口", "-", "退出应用"}));
  }

  void itemsActByKey() {
    Shell shell(QStringLiteral("en"));
    QVERIFY(shell.tray->initialize());
    // The spy is attached before the first click, so the later check for 0 exits covers both
    // toggles of the window.
    QSignalSpy exits(shell.tray.get(), &TrayService::exitRequested);
    Item(*shell.tray, TrayService::kShowHideKey)->trigger();
    QVERIFY(!shell.shown.window->isVisible());
    QVERIFY(shell.log.has(LogLevel::Info, kModule, "Tray menu item clicked: show_hide_window"));
    QVERIFY(shell.log.has(LogLevel::Info, kModule, "Window hidden to system tray"));
    // The action is looked up again for the second click, so the test does not depend on the same
    // QAction surviving the relabelling.
    Item(*shell.tray, TrayService::kShowHideKey)->trigger();
    QVERIFY(shell.shown.window->isVisible());
    QVERIFY(shell.log.has(LogLevel::Info, kModule, "Window shown from system tray"));
    QCOMPARE(exits.size(), 0);
    Item(*shell.tray, TrayService::kExitKey)->trigger();
    // The tray answers the exit item with a signal and leaves the ending of the process to whoever
    // listens, which is why the test can go on.
    QCOMPARE(exits.size(), 1);
    // No menu item carries this key, so the handler is called directly. An unknown key has to end
    // in a warning.
    shell.tray->onTrayMenuItemClick(QStringLiteral("reboot"));
    QVERIFY(shell.log.has(LogLevel::Warning, kModule, "Unknown menu item clicked: reboot"));
  }

  void theIconNeedsATray_data() {
    QTest::addColumn<bool>("trayHost");
    QTest::newRow("a tray on the desktop") << true;
    QTest::newRow("no tray on the desktop") << false;
  }
  void theIconNeedsATray() {
    QFETCH(bool, trayHost);
    Shell shell(QStringLiteral("en"), trayHost);
    QVERIFY(shell.tray->initialize());
    // A desktop without a tray is not a failed start: both rows expect success, and they differ in
    // the icon and in the line logged.
    QVERIFY(shell.tray->isInitialized());
    QCOMPARE(shell.tray->isTrayShown(), trayHost);
    QCOMPARE(shell.log.has(LogLevel::Info, kModule, "Tray icon set successfully"), trayHost);
    QCOMPARE(shell.log.has(LogLevel::Warning, kModule, "No system tray on this desktop"), !trayHost);
    // A second initialize() still returns true and adds a warning, so callers may repeat it.
    QVERIFY(shell.tray->initialize());
    QVERIFY(shell.log.has(LogLevel::Warning, kModule, "Tray service already initialized"));
    shell.tray->dispose();
    QVERIFY(!shell.tray->isTrayShown());
    QVERIFY(shell.log.has(LogLevel::Info, kModule, "Tray service disposed successfully"));
  }

  // The tray applies the look and the notices when AppState's status changes; with the tray,
  // what a notice says reaches it; the setting is read at each change.
  void theIconFollowsTheConnection() {
    Shell shell(QStringLiteral("en"));
    ManualClock clock;
    AppState state(shell.log, clock, [] { return true; });
    bool userDisconnecting = false;
    bool noticesOn = true;
    // The lambdas capture the local flags by reference, so flipping a flag below is enough to
    // change what the tray sees at the next status change.
    shell.tray->followConnection(
        state, [&] { return ConnectionNotices::Cause{userDisconnecting, false}; }, [&] { return noticesOn; });
    QVERIFY(shell.tray->initialize());
    QSignalSpy notices(shell.tray.get(), &TrayService::noticeShown);
    QCOMPARE(shell.tray->toolTip(), "Ovex – Not Connected");
    Server tokyo;
    tokyo.id = QStringLiteral("7");
    tokyo.name = QStringLiteral("东京");
    tokyo.nameEn = QStringLiteral("Tokyo");
    state.updateConnectionStatus(ConnectionStatus::Connecting, std::nullopt, std::nullopt, tokyo);
    QCOMPARE(shell.tray->toolTip(), "Ovex – Connecting");
    // No server is passed this time, yet the notice names Tokyo, so the server given with
    // Connecting has to be kept. The name comes from nameEn because the language is English.
    state.updateConnectionStatus(ConnectionStatus::Connected);
    QCOMPARE(shell.tray->shownStatus(), ConnectionStatus::Connected);
    QCOMPARE(shell.tray->toolTip(), "Ovex – Connected");
    // Two status changes have happened but there is one notice, so Connecting is not announced.
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), "Connected to Tokyo");
    QVERIFY(shell.log.has(LogLevel::Info, kModule, "Connection notice shown: Connected to Tokyo"));
    // The tooltip follows the language.
    shell.language->setLanguage(QStringLiteral("zh"));
    // No status change came in between, so the language change alone has to redo the tooltip.
    QCOMPARE(shell.tray->toolTip(), "Ovex – 已连接");
    // Lost, with the setting off: the look changes, nothing is announced.
    noticesOn = false;
    state.updateConnectionStatus(ConnectionStatus::Error, QStringLiteral("tunnel lost"));
    // Error shares its tooltip with the disconnected state.
    QCOMPARE(shell.tray->toolTip(), "Ovex – 未连接");
    QCOMPARE(notices.size(), 1);
    noticesOn = true;
    state.updateConnectionStatus(ConnectionStatus::Connected);
    QCOMPARE(notices.size(), 2);
    // The text says "reconnected" although the loss itself was not announced, so the loss has to
    // be remembered even while the setting is off.
    QCOMPARE(notices.at(1).at(0).toString(), "已重新连接");
    // The user's disconnect: quiet.
    userDisconnecting = true;
    state.updateConnectionStatus(ConnectionStatus::Disconnecting);
    state.updateConnectionStatus(ConnectionStatus::Disconnected);
    // Neither Disconnecting nor Disconnected adds to the count of 2.
    QCOMPARE(notices.size(), 2);
    QCOMPARE(shell.tray->toolTip(), "Ovex – 未连接");
  }

  void aMissingPictureFailsTheStart() {
    ShownWindow shown;
    // The tray host is reported as present, so what makes the start fail is the picture that
    // cannot be loaded, not a missing tray.
    TrayService tray(shown.log, shown.windows, nullptr, [] { return true; }, QStringLiteral("/nonexistent/app.ico"));
    QVERIFY(!tray.initialize());
    QVERIFY(shown.log.has(LogLevel::Error, kModule, "Failed to set tray icon"));
    QVERIFY(shown.log.has(LogLevel::Error, kModule, "Failed to initialize tray service"));
  }

  void picturesOfTheMenu() {
    const QString folder = qEnvironmentVariable("ZELVANE_UI_ARTEFACTS");
    if (folder.isEmpty()) QSKIP("ZELVANE_UI_ARTEFACTS is not set");
    QVERIFY(QDir().mkpath(folder));
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("zh")}) {
      Shell shell(code);
      QVERIFY(shell.tray->initialize());
      // Hidden first, so the pictures show the "Show Window" variant of the menu.
      shell.tray->hideWindow();
      QMenu* menu = shell.tray->menu();
      // The menu is not popped up here, so it has to be given its size before grab() renders it.
      menu->adjustSize();
      const QPixmap picture = menu->grab();
      QVERIFY(!picture.isNull());
      QVERIFY(picture.save(folder + QStringLiteral("/tray-menu-") + code + QStringLiteral(".png")));
    }
  }
};

}  // namespace zelvane::client

// QTEST_MAIN creates the application object that the window and QMenu need. The .moc include below
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(zelvane::client::TrayServiceTest)
#include "tray_service_test.moc"
