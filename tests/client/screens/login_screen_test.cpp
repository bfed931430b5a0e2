// The login screen in the real QML module, loaded in process with the program's set-up
// (offscreen) over the real domain set-up and authentication (a scripted cloud, the fake backend
// behind the real backend link): a domain typed and "Next" clicked, the credentials typed and
// "Login" clicked up to the step to the main screen; a blank password's message; the sidebar.
// Keeps pictures (login_domain_en/zh.png, login_credentials_en/zh.png) in the folder named by
// ZELVANE_UI_ARTEFACTS.

#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "application_view.h"
#include "screens/login_services.h"
#include "services/design/image_renderer.h"
#include "support/logs_about_services.h"
#include "support/focus_rings.h"
#include "support/view_items.h"
#include "support/view_services.h"

Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {

namespace {

// Starts the application at its login page and holds all that page runs on. The engine is declared
// after the registry and the services, so it would be destroyed before them even without the
// explicit reset.
struct Screen {
  testing::RecordingLog log;
  testing::MemoryStorage storage;
  QTemporaryDir folder;
  testing::LogsAboutServices logsAbout;
  testing::LoginServices login;
  ServiceRegistry registry;
  ImageRenderer images{QStringLiteral(":/zelvane/")};
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  QStringList qmlWarnings;
  testing::ViewItems view{window};

  // Services are registered before the view is loaded, and the language is set once the service is
  // initialized. A failed QVERIFY only leaves the constructor: the test is marked as failed, and
  // its body still runs.
  explicit Screen(const QString& language) {
    testing::registerViewServices(registry, storage, log, folder.path());
    logsAbout.registerIn(registry, storage, folder.path());
    login.registerIn(registry);
    engine = std::make_unique<QQmlApplicationEngine>();
    QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError>& warnings) {
      for (const QQmlError& warning : warnings) qmlWarnings << warning.toString();
    });
    window = qml::LoadApplicationView(*engine, registry, images);
    registry.get<WindowService>().initializeWindow(window);
    registry.get<LanguageService>().initialize();
    // English is the language the screen starts in, so only another one has to be set.
    if (language != QLatin1String("en")) QVERIFY(registry.get<LanguageService>().setLanguage(language));
    window->show();
    // Typing needs a window that is really shown, as the keys go to the item with active focus.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(QTest::qWaitFor([this] { return view.shows(QStringLiteral("loginPage")) && view.shows(QStringLiteral("loginForm")); }));
  }
  ~Screen() {
    // Checked while the engine still exists, so the warnings counted are those from loading and
    // from the test itself.
    QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n'))));
    engine.reset();
  }

  // A field is a composite item whose "input" property holds the item that is edited. Gives null
  // when the field is not found.
  QQuickItem* input(const char* field) const {
    QQuickItem* found = view.item(QString::fromLatin1(field));
    return found ? found->property("input").value<QQuickItem*>() : nullptr;
  }
  // Clicks the field's input and types `text` key by key.
  void type(const char* field, const QString& text) {
    QQuickItem* edit = input(field);
    view.press(edit);
    // The keys are sent to the window, which passes them to the focused item. Without this wait
    // the first ones could end up elsewhere.
    QVERIFY(QTest::qWaitFor([edit] { return edit->hasActiveFocus(); }));
    // Each character is sent as one Latin-1 key, so the text must stay within Latin-1.
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
  }
};

}  // namespace

class LoginScreenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs the test of the same name once for each row, with the language fetched by QFETCH.
  void bothStepsToTheMainScreen_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("zh") << "zh";
  }
  void bothStepsToTheMainScreen() {
    QFETCH(QString, language);
    Screen s(language);
    QVERIFY(s.view.shows("nextButton"));
    // No domain has been accepted yet, so there is no history to offer.
    QVERIFY(!s.view.item("historyArrow")->isVisible());
    s.view.keepPicture("login_domain_" + language + ".png");

    s.type("domainField", testing::kDomain);
    s.view.press("nextButton");
    QVERIFY(QTest::qWaitFor([&] { return s.view.shows("loginButton"); }));
    // Comparing only the end leaves out the label before the colon, which differs between the
    // languages.
    QVERIFY2(s.view.text("domainLine").endsWith(": " + testing::kDomain), qPrintable(s.view.text("domainLine")));
    QCOMPARE(s.view.text("errorText"), QString());

    s.type("usernameField", "ann");
    // The password is still empty, so this press must bring up the message and not a login.
    s.view.press("loginButton");
    const QString blank = language == "en" ? QStringLiteral("Please enter password") : QStringLiteral("请输入密码");
    QVERIFY(QTest::qWaitFor([&] { return s.view.shows("errorBox"); }));
    QCOMPARE(s.view.text("errorText"), blank);
    s.type("passwordField", "Pw-4711");
    // Masked unless the eye button shows it.
    QCOMPARE(s.input("passwordField")->property("echoMode").toInt(), 2);
    // The echo modes are those of TextInput: 2 is Password, 0 is Normal.
    s.view.press("eyeButton");
    QVERIFY(QTest::qWaitFor([&] { return s.input("passwordField")->property("echoMode").toInt() == 0; }));
    // Masks the password again before the picture is taken.
    s.view.press("eyeButton");
    s.view.keepPicture("login_credentials_" + language + ".png");

    s.view.press("loginButton");
    // Every poll moves the fixture's clock on by one health check pause, so the pauses between
    // checks take no real time. Between polls the event loop runs and the login can proceed,
    // within 20 seconds of real time.
    QVERIFY(QTest::qWaitFor([&] {
      s.login.clock.advance(LoginController::kHealthCheckPause);
      return s.login.mainShown == 1;
    }, 20000));
    QCOMPARE(s.login.auth.username(), QString("ann"));
    QCOMPARE(s.login.auth.password(), QString("Pw-4711"));
  }

  // The first step has to succeed once, because that puts a domain into the history;
  // "changeButton" then leads back to the domain step, where the arrow now shows.
  void theHistoryArrowOpensTheListOfEarlierDomains() {
    Screen s("en");
    s.type("domainField", testing::kDomain);
    s.view.press("nextButton");
    QVERIFY(QTest::qWaitFor([&] { return s.view.shows("loginButton"); }));
    s.view.press("changeButton");
    QVERIFY(QTest::qWaitFor([&] { return s.view.shows("historyArrow"); }));
    s.view.press("historyArrow");
    QVERIFY(QTest::qWaitFor([&] { return s.view.item("historyList")->isVisible(); }));
    QQuickItem* list = s.view.item("historyList");
    QQuickItem* field = s.input("domainField");
    // Below the input, as wide as it.
    QCOMPARE(list->width(), field->width());
    QCOMPARE(list->mapToScene(QPointF()).x(), field->mapToScene(QPointF()).x());
    // The input's bottom edge in scene coordinates; the list may touch it but not overlap it.
    QVERIFY(list->mapToScene(QPointF()).y() >= field->mapToScene(QPointF(0, field->height())).y());
    s.view.keepPicture("login_history_en.png");
    s.view.press("historyArrow");
    QVERIFY(QTest::qWaitFor([&] { return !s.view.item("historyList")->isVisible(); }));
  }

  // From the username, Tab walks the credentials step, each control showing its ring alone, up to
  // "Login"; a click on the eye button takes the focus and shows no ring.
  void tabShowsTheFocusedControlsRingAlone() {
    Screen s("en");
    s.type("domainField", testing::kDomain);
    s.view.press("nextButton");
    QVERIFY(QTest::qWaitFor([&] { return s.view.shows("loginButton"); }));
    // Typing also leaves the focus in the username, which is where the walk with Tab starts.
    s.type("usernameField", "ann");
    QQuickItem* login = s.view.item("loginButton");
    testing::tabTo(s.window, login);
    if (QTest::currentTestFailed()) return;
    s.view.keepPicture("focus_login_button_en.png");

    s.view.press("eyeButton");
    QVERIFY(QTest::qWaitFor([&] { return s.view.item("eyeButton")->hasActiveFocus(); }));
    // The button has the focus by now, so an empty list means that focus gained by a click draws
    // no ring.
    QCOMPARE(testing::shownRings(s.window), QList<QQuickItem*>());
  }

  // The number in an entry's name is its value in the controller: 4 is the logs, -1 the login
  // form.
  void theSidebarShowsTheLogsAndKeepsTheForm() {
    Screen s("en");
    s.view.press("loginSidebarEntry4");
    QVERIFY(QTest::qWaitFor([&] { return !s.view.item("loginForm")->isVisible(); }));
    QCOMPARE(s.login.controller->selectedEntry(), 4);
    QVERIFY(QTest::qWaitFor([&] { return s.view.item("logsScreen") != nullptr; }));
    s.view.press("loginSidebarEntry-1");
    QVERIFY(QTest::qWaitFor([&] { return s.view.item("loginForm")->isVisible(); }));
    QVERIFY(s.view.shows("nextButton"));
    // The logs screen is gone when left, not just hidden, whereas the form could be looked up
    // throughout and kept its step.
    QVERIFY(!s.view.item("logsScreen"));
  }
};

}  // namespace zelvane::client

QTEST_MAIN(zelvane::client::LoginScreenTest)
#include "login_screen_test.moc"
