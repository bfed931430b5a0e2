// The application view, loaded in process with the same set-up as the program (offscreen): the
// loading page until the language is known, the routes with the window frame, and every text
// switched at once when the language changes. Keeps pictures of what it saw in the folder named by
// ZELVANE_UI_ARTEFACTS.

#include <QDir>
#include <QQmlError>
#include <QQmlApplicationEngine>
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
#include "core/service_registry.h"
#include "services/design/font_service.h"
#include "services/design/image_renderer.h"
#include "services/language/language_service.h"
#include "services/notification/message_bar.h"
#include "services/notification/notification_presenter.h"
#include "services/notification/notification_service.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_progress_model.h"
#include "services/window/window_service.h"
#include "screens/login_services.h"
#include "support/logs_about_services.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"
#include "support/view_services.h"

// The QML module is a static plugin. Without this reference the linker may leave it out, and the
// engine would not find the module's types. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {

// Every test builds its own View, so language, route and stored values do not carry over from one
// to the next.
class ApplicationViewTest : public QObject {
  Q_OBJECT

 private:
  // The services of the view, the language not yet chosen (a German system, nothing stored).
  struct View {
    // The order of the members matters: they are destroyed from the last to the first, so the
    // engine goes before the registry and the images it was loaded with, and the registry before
    // the log, storage and folders its services were given.
    testing::RecordingLog log;
    testing::MemoryStorage storage;
    QTemporaryDir installer;
    QTemporaryDir logFolder;
    testing::LogsAboutServices logsAbout;
    testing::LoginServices login;
    ServiceRegistry registry;
    ImageRenderer images{QStringLiteral(":/zelvane/")};
    std::unique_ptr<QQmlApplicationEngine> engine;
    // Set by the load and not deleted here.
    QQuickWindow* window = nullptr;
    QStringList qmlWarnings;

    // The services must all be registered before the view is loaded, since the load is handed the
    // registry.
    View() {
      testing::registerViewServices(registry, storage, log, installer.path());
      logsAbout.registerIn(registry, storage, logFolder.path());
      login.registerIn(registry);
      engine = std::make_unique<QQmlApplicationEngine>();
      // Connected before the load, so that warnings raised while the QML is being created are
      // collected too. The lambda keeps a pointer to this View, which therefore must not be copied
      // or moved.
      QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings) qmlWarnings << warning.toString();
      });
      window = qml::LoadApplicationView(*engine, registry, images);
      // The window service can take the window only after the load has returned it.
      registry.get<WindowService>().initializeWindow(window);
    }
    // Every binding of the view resolved: a missing import or property shows up here, not on screen.
    ~View() {
      // Checked at the end of a test, so warnings from route and language changes count as well as
      // those from loading.
      QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
      // The engine has to go while qmlWarnings still exists. Left to the member order, the list
      // would be destroyed first, and a warning during the engine's teardown would be added to a
      // dead list.
      engine.reset();
    }

    // Searches the whole object tree below the window by objectName. Null means that no such item
    // exists at the moment, which the tests also use to check that a screen has not been created
    // or is gone.
    QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    QString text(const char* name) const {
      QQuickItem* found = item(name);
      // A missing item gives an empty text, so a comparison fails with a readable message instead
      // of a crash.
      return found ? found->property("text").toString() : QString();
    }
    void keepPicture(const QString& name) const {
      const QString folder = qEnvironmentVariable("ZELVANE_UI_ARTEFACTS");
      // Without the variable no picture is taken and the test runs the same.
      if (folder.isEmpty()) return;
      QDir().mkpath(folder);
      QVERIFY(window->grabWindow().save(QDir(folder).filePath(name)));
    }
  };

  // A visible screen of the route stack with this object name.
  static bool showing(const View& view, const char* name) {
    QQuickItem* screen = view.item(name);
    // A screen still fading in is visible but not yet opaque. Requiring more than 0.99 makes the
    // callers, which poll with QTRY_VERIFY, wait until the fade is practically over.
    return screen && screen->isVisible() && screen->opacity() > 0.99;
  }

 private Q_SLOTS:
  // Before the language service is initialized the window shows the loading text and the login
  // screen does not exist at all; initializing it is what swaps the two.
  void loadingUntilTheLanguageIsKnownThenTheLoginRoute() {
    View view;
    QCOMPARE(view.window->size(), QSize(590, 844));
    QCOMPARE(view.window->title(), QStringLiteral("Ovex"));
    QVERIFY(view.window->flags() & Qt::FramelessWindowHint);
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(view.window->minimumSize(), view.window->maximumSize());
    QVERIFY(QTest::qWaitForWindowExposed(view.window));
    QCOMPARE(view.text("loadingText"), QStringLiteral("Loading..."));
    QVERIFY(!view.item("loginScreen"));
    view.keepPicture(QStringLiteral("loading.png"));

    view.registry.get<LanguageService>().initialize();  // a German system: English
    QTRY_VERIFY(showing(view, "loginScreen"));
    // Polled, because the loading page may outlast the moment the login screen is fully shown.
    QTRY_VERIFY(!view.item("loadingText"));
    QCOMPARE(view.text("loginButton"), QStringLiteral("Login"));
    QVERIFY(view.item("minimizeButton") && view.item("closeButton") && view.item("shieldLogo"));
    QCOMPARE(view.item("minimizeButton")->property("text").toString(), QStringLiteral("Minimize"));
    view.keepPicture(QStringLiteral("view-login-en.png"));
  }

  void aLanguageChangeRetranslatesEveryTextAtOnce() {
    View view;
    view.registry.get<LanguageService>().initialize();
    QTRY_VERIFY(showing(view, "loginScreen"));
    QVERIFY(view.registry.get<LanguageService>().setLanguage(QStringLiteral("zh")));
    // Compared without waiting: the texts must already be translated when setLanguage returns. A
    // change to QTRY_COMPARE would let a delayed retranslation pass.
    QCOMPARE(view.text("loginButton"), QStringLiteral("登录"));
    QCOMPARE(view.item("closeButton")->property("text").toString(), QStringLiteral("关闭"));
    // The choice is written to storage as well, under "language", so it can be read back later.
    QCOMPARE(view.storage.getString(QStringLiteral("language")), std::optional<QString>(QStringLiteral("zh")));
    view.keepPicture(QStringLiteral("view-login-zh.png"));
    QVERIFY(view.registry.get<LanguageService>().setLanguage(QStringLiteral("en")));
    QCOMPARE(view.text("loginButton"), QStringLiteral("Login"));
  }

  void everyRouteShowsItsScreenInTheFrame() {
    View view;
    view.registry.get<LanguageService>().initialize();
    AppNavigator& navigator = view.registry.get<AppNavigator>();
    const struct {
      const char* route;
      // The navigator starts at "/", so that route stands last: coming from "/about", the login
      // screen has to be brought back, not merely left where it was.
      const char* screen;
    } routes[] = {{"/logs", "logsScreen"}, {"/about", "aboutScreen"}, {"/", "loginScreen"}};
    // "/main" needs the session's services behind its pages: main_pages_screen_test opens it on the
    // registry start-up builds.
    for (const auto& row : routes) {
      QVERIFY(navigator.replace(QString::fromLatin1(row.route)));
      // The route is the failure message, which tells the rows of the loop apart.
      QTRY_VERIFY2(showing(view, row.screen), row.route);
      QVERIFY(view.item("titleBar"));
    }
  }

  void aNoticeShowsAtTheTopBesideTheSidebar() {
    View view;
    view.registry.get<LanguageService>().initialize();
    QTRY_VERIFY(showing(view, "loginScreen"));
    // The tags are there to be shown literally. Reading the text back would give the same string
    // for rich text too, hence the separate check of textFormat.
    view.registry.get<NotificationService>().showSuccessNotification(QStringLiteral("Connected <b>now</b>"));
    QQuickItem* card = view.item("notificationCard");
    QVERIFY(card);
    QTRY_VERIFY(card->isVisible() && card->opacity() > 0.99);
    QCOMPARE(view.text("notificationText"), QStringLiteral("Connected <b>now</b>"));
    QCOMPARE(view.item("notificationText")->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(card->x() >= 136);
    // 16 below the 40-high title bar.
    QTRY_COMPARE(card->y(), 56.0);
    QVERIFY(card->width() <= 400);
    view.keepPicture(QStringLiteral("view-notification.png"));
  }
};

}  // namespace zelvane::client

QTEST_MAIN(zelvane::client::ApplicationViewTest)
#include "application_view_test.moc"
