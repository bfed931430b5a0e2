// The login screen's controller over the real domain set-up, server-list manager, routing
// settings and authentication, the fake backend answering over real HTTP and a scripted cloud;
// the steps of other areas (update check, backend start, event channel, main screen) recorded.

#include <QtTest>

#include "screens/login_services.h"
#include "services/config/simple_encryptor.h"
#include "services/screens/login/login_layout.h"

namespace zelvane::client {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Runs the login flow from domain entry to the main screen and checks error texts, stored data and
// the order of steps and requests. A test that needs the controller builds its own Screen, whose
// recorded steps append to `done_` when called and, where they have an answer, give it from a zero
// timer. The event loop must therefore run, through until(), settled() or a plain wait, before a
// result can be checked. Delays on the controller's clock pass only when a test advances it. Login
// tests finish the domain step first, then set a fault, then call login().
const QByteArray kRefused =
    R"({"success":false,"error":{"error_code":202,"error_type":"auth_failed","message":"Authentication failed"}})";

// The base LoginStack supplies the services, storage, clocks and fake backend. Tests steer the
// recorded steps through the flags and reach the controller directly.
struct Screen : LoginStack {
  explicit Screen(bool english = true) : english(english) {}

  // Called once, while `controller` is being initialised. The lambdas keep `this`, so a Screen
  // must stay where it was built. They read the flags when a step is called, which lets a test
  // change a flag after construction.
  LoginController::Steps steps() {
    LoginController::Steps s;
    // The name is recorded at once but the answer comes from the event loop, so the controller is
    // tested with an answer arriving after the call has returned. The flag is copied at the call;
    // changing it later does not alter an answer already queued.
    s.updateCheck = [this](QObject*, const QString& domain, std::function<void(bool)> done) {
      done_.append("update " + domain);
      QTimer::singleShot(0, [done, go = mayGoOn] { done(go); });
    };
    s.startBackend = [this](QObject*, std::function<void(bool, std::optional<ApiException>)> done) {
      done_.append("start backend");
      QTimer::singleShot(0, [done, ok = backendStarts] { done(ok, std::nullopt); });
    };
    // Not recorded in `done_`, so an empty list still proves that no login has begun after this
    // question was asked.
    s.shouldAutoLogin = [this](QObject*, std::function<void(bool)> done) {
      QTimer::singleShot(0, [done, on = autoLogin] { done(on); });
    };
    s.connectEvents = [this](QObject*, std::function<void(bool)> done) {
      done_.append("events");
      QTimer::singleShot(0, [done] { done(true); });
    };
    // The last two steps take no callback, so they are recorded and nothing is queued.
    s.afterLogin = [this](const QString& user) { done_.append("after login " + user); };
    s.showMain = [this] { done_.append("main"); };
    return s;
  }

  // Runs the loop, and what falls due on the controller's clock, until `condition` holds.
  template <typename Condition>
  bool until(Condition condition) {
    // The condition is tested after both clocks have moved, and again on each poll for up to 20
    // seconds of real time. Pauses between health checks thus cost almost no waiting. As the
    // clocks jump by whole steps, tests of an exact delay advance the clock themselves instead.
    return QTest::qWaitFor([&] {
      clock.advance(LoginController::kHealthCheckPause);
      link.clock.advance(1s);
      return condition();
    }, 20000);
  }
  bool settled() {
    // Waits for loading to end, then runs the loop 20 ms more so that work queued at the end is
    // done too. The comma makes the second part true; a timeout of the first part gives false. No
    // clock is advanced, so work that waits on one needs until().
    return QTest::qWaitFor([&] { return !controller.loading(); }) && (QTest::qWait(20), true);
  }
  int position(const QByteArray& path) const {
    // Gives the index of the first request to the path, or -1 when there was none. Indexes compare
    // as the order of arrival.
    const QList<FakeBackend::Request>& all = link.backend.requests();
    for (int i = 0; i < all.size(); ++i)
      if (all[i].path == path) return i;
    return -1;
  }

  bool english;
  // The defaults let a login succeed: the update check passes, the backend starts, and nothing
  // logs in unasked.
  bool mayGoOn = true;
  bool backendStarts = true;
  bool autoLogin = false;
  QStringList done_;
  // Must stay the last member. Members are built in order of declaration, so the base and the
  // flags exist before the controller gets its steps, and it is destroyed before them.
  LoginController controller{services(),
                             steps(),
                             [this] { return english; },
                             QStringLiteral("https://default.example/serverlist")};
};

}  // namespace

class LoginControllerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The message travels through the table as an int and is cast back in the test slot.
  void everyMessageInBothLanguages_data() {
    QTest::addColumn<int>("message");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    const auto row = [](const char* name, LoginMessage m, const char* en, const char* zh) {
      QTest::newRow(name) << static_cast<int>(m) << QString::fromUtf8(en) << QString::fromUtf8(zh);
    };
    row("empty domain", LoginMessage::EmptyDomain, "Please enter client domain", "请输入客户域名");
    row("invalid domain", LoginMessage::InvalidDomain, "Invalid domain format", "域名格式无效");
    row("lookup", LoginMessage::LookupFailed, "Failed to query server address", "查询服务器地址失败");
    row("empty user", LoginMessage::EmptyUsername, "Please enter username", "请输入用户名");
    row("empty password", LoginMessage::EmptyPassword, "Please enter password", "请输入密码");
    row("no backend", LoginMessage::BackendNotStarted,
        "Failed to start backend service, please check permissions or restart application",
        "启动后端服务失败，请检查权限或重启应用");
    row("no answer", LoginMessage::BackendNotAnswering,
        "Backend service health check failed, please check if port is occupied or restart application",
        "后端服务健康检查失败，请检查端口是否被占用或重启应用程序");
    // The reload failure keeps its English prefix in both languages, and the last row has a
    // full-width colon even in English. Both texts are expected exactly so.
    row("reload", LoginMessage::ServerListReloadFailed, "Failed to reload server list: boom",
        "Failed to reload server list: boom");
    row("other", LoginMessage::LoginFailed, "Login failed：boom", "登录失败：boom");
  }
  void everyMessageInBothLanguages() {
    QFETCH(int, message);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    // The detail "boom" is passed for every row, so the rows without it in their text also show
    // that those messages ignore it.
    QCOMPARE(loginMessage(static_cast<LoginMessage>(message), true, "boom"), english);
    QCOMPARE(loginMessage(static_cast<LoginMessage>(message), false, "boom"), chinese);
  }

  // A window is large when its shorter side is at least 768: it gets 60% of the width, at most
  // 500. Otherwise the form gets 90% of the width, held between 280 and 400. So 590 gives 531 and
  // is cut to 400, while 200 gives 180 and is raised to 280.
  void formWidth_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("expected");
    QTest::newRow("the fixed window") << 590.0 << 844.0 << 400.0;
    QTest::newRow("narrow") << 200.0 << 844.0 << 280.0;
    QTest::newRow("large, 60%") << 800.0 << 800.0 << 480.0;
    QTest::newRow("large, capped") << 1200.0 << 900.0 << 500.0;
    // Exactly 768 already counts as large: 768 * 0.6 = 460.8. One less on either side falls back
    // to the small rule, as the next row shows with a height of 767.
    QTest::newRow("large, floor") << 768.0 << 1000.0 << 460.8;
    QTest::newRow("short side under 768") << 1200.0 << 767.0 << 400.0;
    QTest::newRow("small, 90%") << 400.0 << 600.0 << 360.0;
  }
  void formWidth() {
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, expected);
    QCOMPARE(LoginLayout::formWidth(width, height), expected);
  }

  // The list keeps the input's x and width, sits 4 away from it and is at most 200 high. The room
  // on a side also leaves 16 free at the window's edge. The list goes below when 150 or more is
  // free there, or when above offers less.
  void historyPlacement_data() {
    QTest::addColumn<QRectF>("input");
    QTest::addColumn<double>("windowHeight");
    QTest::addColumn<double>("keyboard");
    QTest::addColumn<QRectF>("expected");
    QTest::newRow("room below") << QRectF(10, 300, 380, 48) << 844.0 << 0.0 << QRectF(10, 352, 380, 200);
    QTest::newRow("little below, more above")
        << QRectF(10, 700, 380, 48) << 844.0 << 0.0 << QRectF(10, 696 - 200, 380, 200);
    // Below: 290 - 148 - 4 - 16 = 122, under 150. Above: 100 - 4 - 16 = 80, which is less still,
    // so the list stays below with height 122.
    QTest::newRow("little below, less above") << QRectF(10, 100, 380, 48) << 290.0 << 0.0 << QRectF(10, 152, 380, 122);
    // Below: 250 - 168 - 20 = 62. Above: 120 - 20 = 100, so the list goes up and takes exactly
    // that height.
    QTest::newRow("above, limited by the space")
        << QRectF(10, 120, 380, 48) << 250.0 << 0.0 << QRectF(10, 116 - 100, 380, 100);
    // The keyboard shortens the window: 844 - 300 = 544, which leaves 544 - 448 - 20 = 76 below.
    // Above there is 380, cut to 200.
    QTest::newRow("keyboard pushes it up")
        << QRectF(10, 400, 380, 48) << 844.0 << 300.0 << QRectF(10, 396 - 200, 380, 200);
    // 844 - 674 - 20 = 150, the smallest room that keeps the list below whatever is free above.
    QTest::newRow("exactly 150 below stays below")
        << QRectF(10, 626, 380, 48) << 844.0 << 0.0 << QRectF(10, 678, 380, 150);
  }
  void historyPlacement() {
    QFETCH(QRectF, input);
    QFETCH(double, windowHeight);
    QFETCH(double, keyboard);
    QFETCH(QRectF, expected);
    QCOMPARE(LoginLayout::historyPlacement(input, windowHeight, keyboard), expected);
  }

  // Step 0 feeds `value` to the domain field. In step 1 `value` names the field to leave blank. An
  // empty `expected` means that some error must show, without fixing its words.
  void emptyFieldsStopBeforeAnything_data() {
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank domain") << true << 0 << "   " << "Please enter client domain";
    QTest::newRow("blank domain zh") << false << 0 << "" << "请输入客户域名";
    QTest::newRow("invalid domain") << true << 0 << "bad domain!" << "";
    QTest::newRow("blank user") << true << 1 << "user" << "Please enter username";
    QTest::newRow("blank password zh") << false << 1 << "password" << "请输入密码";
  }
  void emptyFieldsStopBeforeAnything() {
    QFETCH(bool, english);
    QFETCH(int, step);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    Screen s(english);
    s.controller.open();
    if (step == 0) {
      s.controller.setDomain(value);
      s.controller.next();
    } else {
      s.controller.setUsername(value == "user" ? "  " : "ann");
      s.controller.setPassword(value == "password" ? "   " : kPlainPassword);
      s.controller.login();
    }
    // Checked without running the event loop: these errors must be set before next() or login()
    // returns.
    QVERIFY(!s.controller.loading());
    if (expected.isEmpty()) {
      QVERIFY(!s.controller.errorText().isEmpty());
      // An invalid domain must not be reported as an empty one.
      QVERIFY(s.controller.errorText() != "Please enter client domain");
    } else {
      QCOMPARE(s.controller.errorText(), expected);
    }
    QVERIFY(s.done_.isEmpty());
    QVERIFY(s.app.cloud.sentTo(kLookupUrl).isEmpty());
  }

  // The typed text is a mere search term; the domain found by the lookup takes its place in the
  // form, in storage and in the history.
  void aFuzzyDomainIsReplacedStoredAndRemembered() {
    Screen s;
    s.controller.open();
    QCOMPARE(s.controller.step(), 0);
    s.controller.setDomain("  corp ");
    s.controller.next();
    QVERIFY(s.controller.loading());
    QVERIFY(s.settled());
    QCOMPARE(s.controller.errorText(), QString());
    QCOMPARE(s.controller.step(), 1);
    QCOMPARE(s.controller.domain(), kDomain);
    QCOMPARE(s.app.storage.getString("domain").value_or(""), kDomain);
    QCOMPARE(s.controller.domainHistory(), QStringList{kDomain});
    // Opened again: straight to the credentials step with that domain.
    s.controller.open();
    QCOMPARE(s.controller.step(), 1);
    QCOMPARE(s.controller.domain(), kDomain);
  }

  void theLoginRunsItsStepsInOrder() {
    Screen s;
    // With the link up, the backend already runs when login() is called. That is why a disconnect
    // is expected and "start backend" is missing from the recorded steps.
    QVERIFY(s.link.initialize());
    s.controller.open();
    s.controller.setDomain(kDomain);
    s.controller.next();
    QVERIFY(s.settled());
    // Drops the requests made so far, so that position() finds those of the login alone.
    s.link.backend.clearRequests();
    s.controller.setUsername(" ann ");
    s.controller.setPassword(" " + kPlainPassword);
    s.controller.login();
    QVERIFY(s.until([&] { return s.done_.contains("main"); }));
    QCOMPARE(s.controller.errorText(), QString());
    QCOMPARE(s.done_, (QStringList{"update " + kDomain, "events", "after login ann", "main"}));
    // Running backend: a disconnect first; the lists before the login.
    const int disconnect = s.position("/api/disconnect");
    const int serverList = s.position("/api/serverlist/reload");
    const int ipFilter = s.position("/api/ipfilter/reload");
    const int login = s.position("/api/login");
    // Only the first index needs a test against -1. A missing later request would also give -1 and
    // fail its comparison with the one before.
    QVERIFY(disconnect >= 0);
    QVERIFY(serverList > disconnect);
    QVERIFY(ipFilter > serverList);
    QVERIFY(login > ipFilter);
    // The password is sent as typed, blanks included.
    QVERIFY(s.auth.isLoggedIn());
    QCOMPARE(s.auth.password(), " " + kPlainPassword);
    // The user name was typed with blanks on both sides and is trimmed, unlike the password.
    QCOMPARE(s.auth.username(), QString("ann"));
    QVERIFY(!s.controller.loading());
  }

  // `fault` selects what is broken before the login. An empty `expected` means no error text for
  // the update row, but for the wrong password it goes unused, as that row has checks of its own.
  void failuresOfTheLogin_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password") << "refused" << true << "";
    QTest::newRow("backend not started") << "no backend" << true
                                         << "Failed to start backend service, please check permissions or restart application";
    QTest::newRow("backend not started zh") << "no backend" << false << "启动后端服务失败，请检查权限或重启应用";
    QTest::newRow("backend never answers") << "no answer" << true
                                           << "Backend service health check failed, please check if port is occupied or restart application";
    QTest::newRow("update now") << "update" << true << "";
  }
  void failuresOfTheLogin() {
    QFETCH(QString, fault);
    QFETCH(bool, english);
    QFETCH(QString, expected);
    Screen s(english);
    s.controller.open();
    s.controller.setDomain(kDomain);
    s.controller.next();
    QVERIFY(s.settled());
    // The refusal comes with HTTP status 200, so the controller can learn of it only from the
    // body.
    if (fault == "refused") s.link.backend.setAnswer("POST", "/api/login", FakeBackend::Answer::raw(200, kRefused));
    if (fault == "no backend" || fault == "no answer") {
      // Both faults make the health check fail; the start step tells them apart. If it answers
      // false, the login ends with the "not started" text. If it answers true, health is asked
      // again until the attempts run out, which gives the other text.
      s.link.backend.setAnswer("GET", "/api/health", FakeBackend::Answer::json(503, QJsonObject{}));
      s.backendStarts = fault == "no answer";
    }
    if (fault == "update") s.mayGoOn = false;
    s.controller.setUsername("ann");
    s.controller.setPassword(kPlainPassword);
    s.controller.login();
    // settled() would not do here, since the pauses between health checks pass only when the
    // controller's clock is advanced.
    QVERIFY(s.until([&] { return !s.controller.loading(); }));
    QVERIFY(!s.done_.contains("main"));
    QVERIFY(!s.auth.isLoggedIn());
    if (fault == "refused") {
      // The backend's refusal as the user reads it.
      QVERIFY(!s.controller.errorText().isEmpty());
      // The generic "Login failed" prefix is for unexpected errors; a refusal by the backend must
      // reach the user in its own words.
      QVERIFY(!s.controller.errorText().startsWith("Login failed"));
    } else {
      QCOMPARE(s.controller.errorText(), expected);
    }
    // A lower bound, as any other request to the same path is counted too.
    if (fault == "no answer") QCOMPARE(s.link.backend.requestsTo("/api/health").size() >= LoginController::kHealthChecks, true);
    // A declined update check ends the login silently, with no later step called.
    if (fault == "update") QCOMPARE(s.done_, QStringList{"update " + kDomain});
    // The inputs stay for a retry.
    QCOMPARE(s.controller.username(), QString("ann"));
    QCOMPARE(s.controller.password(), kPlainPassword);
  }

  void aLookupWithoutServiceTypeStopsTheLogin() {
    Screen s;
    s.controller.open();
    s.controller.setDomain(kDomain);
    s.controller.next();
    QVERIFY(s.settled());
    // The domain step has filled the cache, so there is a result to read. It is copied before the
    // entry is overwritten below with the same address but an empty service type.
    const LookupResult cached = *s.serverLists.getCachedLookupResult(kDomain);
    s.serverLists.cacheLookupResult(kDomain, kDomain, kDomain, cached.serverListUrl, QString(), false, std::nullopt,
                                    std::nullopt);
    s.controller.setUsername("ann");
    s.controller.setPassword(kPlainPassword);
    s.controller.login();
    QVERIFY(s.until([&] { return !s.controller.loading(); }));
    QVERIFY2(s.controller.errorText().startsWith("Failed to reload server list: "), qPrintable(s.controller.errorText()));
    // The lists are reloaded before the login request, so a failed reload must keep the
    // credentials from being sent.
    QVERIFY(s.link.backend.requestsTo("/api/login").isEmpty());
  }

  // `secureKept` also tells whether auto-login is due: the password survives opening only in the
  // row where it can be decrypted and the user did not just log out.
  void rememberedCredentials_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("fromLogout");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("secureKept");
    QTest::newRow("remembered") << SimpleEncryptor().encrypt(kPlainPassword) << false << kPlainPassword << true;
    // The asterisk is not in the Base64 alphabet, so decoding fails. The stored value is then
    // removed instead of failing again at the next start.
    QTest::newRow("undecryptable") << "not*base64" << false << "" << false;
    QTest::newRow("after logout") << SimpleEncryptor().encrypt(kPlainPassword) << true << "" << false;
  }
  void rememberedCredentials() {
    QFETCH(QString, stored);
    QFETCH(bool, fromLogout);
    QFETCH(QString, password);
    QFETCH(bool, secureKept);
    Screen s;
    // Auto-login is allowed in each row, so only the remembered credentials decide whether it
    // happens. Storage and the logout flag are set before open(), which reads them.
    s.autoLogin = true;
    s.app.storage.setString("domain", kDomain);
    s.app.storage.setString("username", "ann");
    s.app.storage.setBool("remember_credentials", true);
    s.app.storage.secure.insert("password", stored);
    s.controller.setOpenedFromLogout(fromLogout);
    s.controller.open();
    // Real time, for the queued answer about auto-login. The controller's clock stands still
    // meanwhile, so its 500 ms have not begun to pass.
    QTest::qWait(50);
    QCOMPARE(s.controller.step(), 1);
    QCOMPARE(s.controller.username(), QString("ann"));
    QCOMPARE(s.controller.password(), password);
    QCOMPARE(s.controller.remember(), !password.isEmpty());
    QCOMPARE(s.app.storage.secure.contains("password"), secureKept);
    // The key itself must be gone, not merely set to false.
    QCOMPARE(s.app.storage.getBool("remember_credentials").has_value(), secureKept);
    // Auto-login after 500 ms only with remembered credentials.
    s.clock.advance(499ms);
    QVERIFY(s.done_.isEmpty());
    s.clock.advance(1ms);
    QCOMPARE(s.controller.loading(), secureKept);
    // value(0) gives an empty string for an empty list, so the rows without auto-login compare
    // equal without an index error.
    QCOMPARE(s.done_.value(0), secureKept ? "update " + kDomain : QString());
    s.controller.close();
  }

  // Same set-up as the "remembered" row except for the stored domain, which equals the default
  // address given to the controller. The password is still filled in, but twice the usual delay
  // passes without a login.
  void noAutoLoginIntoTheDefaultServerList() {
    Screen s;
    s.autoLogin = true;
    s.app.storage.setString("domain", "https://default.example/serverlist");
    s.app.storage.setString("username", "ann");
    s.app.storage.setBool("remember_credentials", true);
    s.app.storage.secure.insert("password", SimpleEncryptor().encrypt(kPlainPassword));
    s.controller.open();
    QTest::qWait(50);
    QCOMPARE(s.controller.password(), kPlainPassword);
    s.clock.advance(1s);
    QVERIFY(!s.controller.loading());
    QVERIFY(s.done_.isEmpty());
  }

  void historyRowsChooseAndRemove() {
    Screen s;
    s.history.addDomain("other.example");
    s.history.addDomain(kDomain);
    s.controller.open();
    s.controller.openHistory();
    // The newest domain comes first, so the one added last leads the list.
    QCOMPARE(s.controller.domainHistory(), (QStringList{kDomain, "other.example"}));
    QVERIFY(s.controller.historyOpen());
    s.controller.removeHistoryDomain("other.example");
    QCOMPARE(s.controller.domainHistory(), QStringList{kDomain});
    QVERIFY(s.controller.historyOpen());
    // A row runs the domain step at once.
    s.controller.chooseHistoryDomain(kDomain);
    QVERIFY(!s.controller.historyOpen());
    QVERIFY(s.controller.loading());
    QVERIFY(s.settled());
    QCOMPARE(s.controller.step(), 1);
    s.controller.openHistory();
    s.controller.removeHistoryDomain(kDomain);
    QVERIFY(s.controller.domainHistory().isEmpty());
    // Removing a row leaves the list open while others remain; removing the last one closes it.
    QVERIFY(!s.controller.historyOpen());
  }

  // Choosing a sidebar entry must not touch the inputs or the error, while going back to the
  // domain step clears the error.
  void changeAndTheSidebarKeepTheForm() {
    Screen s;
    s.app.storage.setString("domain", kDomain);
    s.controller.open();
    s.controller.setUsername("ann");
    s.controller.login();
    QCOMPARE(s.controller.errorText(), QString("Please enter password"));
    QSignalSpy replay(&s.controller, &LoginController::entrySelected);
    s.controller.selectEntry(4);
    QCOMPARE(s.controller.selectedEntry(), 4);
    s.controller.selectEntry(-1);
    // The call with -1 emits the signal as well, so two calls give two emissions.
    QCOMPARE(replay.size(), 2);
    QCOMPARE(s.controller.errorText(), QString("Please enter password"));
    QCOMPARE(s.controller.username(), QString("ann"));
    s.controller.changeDomain();
    QCOMPARE(s.controller.step(), 0);
    QCOMPARE(s.controller.errorText(), QString());
  }
};

}  // namespace zelvane::client

// Sets up a QCoreApplication, which provides the event loop for the timers and HTTP without
// needing a display.
QTEST_GUILESS_MAIN(zelvane::client::LoginControllerTest)
#include "login_controller_test.moc"
