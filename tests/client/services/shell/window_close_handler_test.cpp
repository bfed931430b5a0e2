// WindowCloseHandler against the fake backend, with a recording exit function: which close path
// hides the window and which exits with which code, the disconnect when connected (once, with the
// tray exit's 500 ms pause on the manual clock), and that only the exit without any tray service
// asks the backend to shut down.

#include <QtTest>

#include "core/app_state.h"
#include "services/api/api_service.h"
#include "services/api/api_test_support.h"
#include "services/shell/shell_test_support.h"
#include "services/shell/tray_service.h"
#include "services/shell/window_close_handler.h"

namespace zelvane::client {

// Exit builds a fake backend, an API service, an optional tray and the close handler, then run()
// fires one close path and `codes` collects what would have been the process's exit codes. Two
// notions of time meet here: the backend's answers arrive through the real event loop, while the
// pause before an exit runs on the manual clock. A test therefore has to wait for the answer first
// and move the clock afterwards. The outcome is read from the window, the exit codes, the log and
// the number of requests the backend received.
enum class Tray { Shown, NoIcon, NoService };
// TrayExit emits a signal on the tray object, so it cannot be combined with Tray::NoService, where
// that pointer is null.
enum class Path { CloseRequest, CloseButton, HandleExit, TrayExit };

}  // namespace zelvane::client

// Q_DECLARE_METATYPE specializes a template in the global namespace, so the project's namespace is
// closed around it. The enums need it to serve as test data columns.
Q_DECLARE_METATYPE(zelvane::client::Tray)
Q_DECLARE_METATYPE(zelvane::client::Path)

namespace zelvane::client {

using namespace testing;

namespace {

struct Exit {
  Exit(Tray kind, bool connected) : kind(kind) {
    // Both endpoints get a success answer, so an unwanted request shows up in the counts and not
    // as a failed call.
    link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::json(200, QJsonObject{{"success", true}}));
    link.backend.setAnswer("POST", "/api/shutdown", FakeBackend::Answer::json(200, QJsonObject{{"success", true}}));
    if (!link.initialize()) QTest::qFail("the backend link did not come up", __FILE__, __LINE__);
    bool up = false;
    api.initialize(&link.context, [&](bool ok) { up = ok; });
    // The API reports readiness through a callback, so the event loop has to run until `up` is
    // set. The close handler is built after that.
    if (!QTest::qWaitFor([&] { return up; })) QTest::qFail("the API did not come up", __FILE__, __LINE__);
    if (connected) state.updateConnectionStatus(ConnectionStatus::Connected);
    // NoIcon still creates and initializes a service, whose host lambda answers false. NoService
    // leaves `tray` null, and the handler gets nullptr.
    if (kind != Tray::NoService) {
      tray = std::make_unique<TrayService>(log, shown.windows, nullptr, [kind] { return kind == Tray::Shown; },
                                           QStringLiteral(ZELVANE_TEST_TRAY_ICON));
      tray->initialize();
    }
    WindowCloseOptions options;
    // Records the code where the real function would end the process, so execution carries on
    // afterwards. Comparing `codes` with {0} therefore also proves that there was exactly one
    // exit.
    options.exit = [this](int code) { codes.append(code); };
    if (kind == Tray::NoService) options.trayMissingCause = QStringLiteral("service not registered");
    handler = std::make_unique<WindowCloseHandler>(log, api, state, shown.windows, link.clock, tray.get(), options);
  }
  void run(Path path) {
    switch (path) {
      case Path::CloseRequest: shown.window->close(); break;  // the window manager's close command
      case Path::CloseButton: shown.windows.closeButtonPressed(); break;
      case Path::HandleExit: handler->handleExit(); break;
      case Path::TrayExit: Q_EMIT tray->exitRequested(); break;
    }
  }
  // Lets the backend's answers arrive and the pauses pass until the process would end.
  bool waitForExit() {
    // qWaitFor() processes events and calls this predicate repeatedly, and each call moves the
    // manual clock by 50 ms. A 500 ms pause thus passes after ten calls once its timer is set. The
    // result is false if qWaitFor's own time limit runs out first.
    return QTest::qWaitFor([&] {
      link.clock.advance(std::chrono::milliseconds(50));
      return !codes.isEmpty();
    });
  }
  int requests(const char* path) const { return link.backend.requestsTo(path).size(); }

  Tray kind;
  BackendLink link;
  ShownWindow shown;
  // The API service writes to link.log, while the window, tray, handler and AppState share this
  // one, so the checks on `log` are not mixed with API lines.
  RecordingLog& log = shown.log;
  ApiService api{*link.transport, link.log};
  AppState state{log, link.clock};
  std::unique_ptr<TrayService> tray;
  // Declared after the services it is built with, so it is destroyed before them.
  std::unique_ptr<WindowCloseHandler> handler;
  QList<int> codes;
};

}  // namespace

class WindowCloseHandlerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void eachPathHidesOrExits_data() {
    QTest::addColumn<Tray>("tray");
    QTest::addColumn<Path>("path");
    QTest::addColumn<bool>("hidden");     // still running, window hidden to the tray
    QTest::addColumn<bool>("shutdown");   // the backend was asked to shut down
    QTest::addColumn<QString>("module");  // of the exit's last line
    // Hidden rows leave the module empty: the test returns before it looks for an exit line.
    QTest::newRow("close request, tray shown") << Tray::Shown << Path::CloseRequest << true << false << "";
    QTest::newRow("close request, no icon: exit") << Tray::NoIcon << Path::CloseRequest << false << false
                                                  << "WindowCloseHandler";
    QTest::newRow("close request, no tray service") << Tray::NoService << Path::CloseRequest << false << false
                                                    << "WindowCloseHandler";
    QTest::newRow("Close button, tray shown") << Tray::Shown << Path::CloseButton << true << false << "";
    QTest::newRow("Close button, no icon: exit") << Tray::NoIcon << Path::CloseButton << false << false
                                                 << "WindowCloseHandler";
    // Differs from the close request without a tray service just above: there the backend is left
    // running, here it is asked to stop, and another module logs the exit.
    QTest::newRow("Close button, no tray service: backend shut down") << Tray::NoService << Path::CloseButton << false
                                                                      << true << "WindowControls";
    QTest::newRow("handleExit") << Tray::Shown << Path::HandleExit << false << false << "WindowCloseHandler";
    QTest::newRow("tray exit") << Tray::Shown << Path::TrayExit << false << false << "TrayService";
  }
  void eachPathHidesOrExits() {
    QFETCH(Tray, tray);
    QFETCH(Path, path);
    QFETCH(bool, hidden);
    QFETCH(bool, shutdown);
    QFETCH(QString, module);
    // Starts unconnected, so no path may send a disconnect request.
    Exit exit(tray, false);
    exit.run(path);
    if (!hidden) QVERIFY(exit.waitForExit());
    QCOMPARE(exit.requests("/api/disconnect"), 0);
    QCOMPARE(exit.requests("/api/shutdown"), shutdown ? 1 : 0);
    if (hidden) {
      // Hiding keeps the window object alive, while the exit rows below expect it to be destroyed.
      QCOMPARE(exit.codes, QList<int>());
      QVERIFY(exit.shown.windows.hasWindow());
      QVERIFY(!exit.shown.window->isVisible());
      QCOMPARE(exit.tray->windowVisible(), false);
      return;
    }
    QCOMPARE(exit.codes, QList<int>{0});
    QVERIFY(!exit.shown.windows.hasWindow());
    QVERIFY(exit.log.has(LogLevel::Info, module, "Window destruction completed"));
    QVERIFY(exit.log.has(LogLevel::Info, module, "Force exiting application"));
    // The line about keeping the backend has to appear exactly when no shutdown was requested.
    QCOMPARE(exit.log.has(LogLevel::Info, module, "Only disconnecting, keeping backend service running..."), !shutdown);
  }

  // "Exit App" while connected: one disconnect, the 500 ms pause, exit 0, the backend left running.
  void trayExitWhileConnected() {
    Exit exit(Tray::Shown, true);
    exit.run(Path::TrayExit);
    exit.run(Path::TrayExit);  // a second click while the first runs
    QTRY_COMPARE(exit.requests("/api/disconnect"), 1);
    // The pause starts after the disconnect has succeeded. Moving the clock before this line is
    // logged would use up time before the timer exists.
    QTRY_VERIFY(exit.log.has(LogLevel::Info, "TrayService", "WAN disconnected successfully"));
    // 499 ms must not be enough and 1 ms more must be, which pins the pause to exactly 500 ms.
    exit.link.clock.advance(std::chrono::milliseconds(499));
    QCOMPARE(exit.codes, QList<int>());
    exit.link.clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(exit.codes, QList<int>{0});
    // Counted again after the exit, to catch a second disconnect that the repeated click might
    // have sent late.
    QCOMPARE(exit.requests("/api/disconnect"), 1);
    QCOMPARE(exit.requests("/api/shutdown"), 0);
    QVERIFY(!exit.tray->isInitialized());
    QVERIFY(exit.log.has(LogLevel::Info, "TrayService", "linux platform: Only disconnecting, keeping backend service running..."));
  }

  void handleExitWhileConnectedDoesNotPause() {
    // Without an icon the close request has to exit, as a hidden window could not be brought back
    // from the tray.
    Exit exit(Tray::NoIcon, true);
    exit.run(Path::CloseRequest);
    // The manual clock never moves: no pause after the disconnect.
    QTRY_COMPARE(exit.codes, QList<int>{0});
    QCOMPARE(exit.requests("/api/disconnect"), 1);
    QVERIFY(exit.log.has(LogLevel::Info, "WindowCloseHandler", "WAN disconnected successfully"));
  }

  void aFailedDisconnectStillExits() {
    Exit exit(Tray::Shown, true);
    // Replaces the success answer that the constructor set for the same method and path.
    exit.link.backend.setAnswer("POST", "/api/disconnect", FakeBackend::Answer::json(500, QJsonObject{{"success", false}}));
    exit.run(Path::TrayExit);
    // The clock is not moved here, so the exit after a failed disconnect has to come without the
    // 500 ms pause.
    QTRY_COMPARE(exit.codes, QList<int>{0});
    QVERIFY(exit.log.has(LogLevel::Error, "TrayService", "Failed to disconnect WAN"));
  }
};

}  // namespace zelvane::client

// The handler works on real windows, so the test needs the full application object that QTEST_MAIN
// creates.
QTEST_MAIN(zelvane::client::WindowCloseHandlerTest)
#include "window_close_handler_test.moc"
