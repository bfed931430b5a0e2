/*
 * Decides whether a close hides the window or ends the process, and runs an exit as a chain of
 * callbacks. Requests from the window and the tray arrive through handlers set in the constructor,
 * and exiting_ lets one chain start. A chain goes through disconnectIfConnected, in one case a
 * backend shutdown, and ends in closeWindowAndExit; the pauses between steps are timers whose id
 * is kept in pause_. guarded turns a standard exception thrown by the step it runs into exit code
 * 1.
 */
#include "services/shell/window_close_handler.h"

#include <exception>

#include <QCoreApplication>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("WindowCloseHandler");
const QString kTrayModule = QStringLiteral("TrayService");
const QString kControlsModule = QStringLiteral("WindowControls");

QString Flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

WindowCloseHandler::WindowCloseHandler(Log& log, ApiService& api, AppState& state, WindowService& window, Clock& clock,
                                       TrayService* tray, Options options, QObject* parent)
    : QObject(parent),
      log_(log),
      api_(api),
      state_(state),
      window_(window),
      clock_(clock),
      tray_(tray),
      options_(std::move(options)) {
  // The default only asks the Qt event loop to end and then returns, so code after a call to exit
  // still runs.
  if (!options_.exit) options_.exit = [](int code) { QCoreApplication::exit(code); };
  if (tray_ == nullptr) {
    log_.warning(kModule, QStringLiteral("TrayService not available: ") + options_.trayMissingCause);
  } else {
    connect(tray_, &TrayService::exitRequested, this, &WindowCloseHandler::trayExit);
  }
  // Both handlers capture this, so they must be cleared before the object goes away; the
  // destructor does so through dispose.
  window_.setCloseRequestHandler([this] { onWindowClose(); });
  window_.setCloseButtonHandler([this] { onCloseButton(); });
}

WindowCloseHandler::~WindowCloseHandler() {
  // The pause callback captures this and would run on a destroyed object if the timer stayed
  // armed.
  clock_.stopTimer(pause_);
  dispose();
}

// Cuts off new requests only. An exit already under way goes on, since neither exiting_ nor the
// pause timer is touched here.
void WindowCloseHandler::dispose() {
  window_.setCloseRequestHandler({});
  window_.setCloseButtonHandler({});
  if (tray_ != nullptr) disconnect(tray_, nullptr, this, nullptr);
}

void WindowCloseHandler::fail(const QString& module, const QString& message) {
  log_.error(module, message);
  options_.exit(1);
}

// Covers only what step does before it returns. Callbacks that run later are outside this try
// block, which is why disconnectIfConnected wraps its answer and its timer callback in guarded
// again.
void WindowCloseHandler::guarded(const QString& module, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& failure) {
    log_.error(module, QStringLiteral("Error occurred while exiting application"), QString::fromUtf8(failure.what()));
    options_.exit(1);
  }
}

void WindowCloseHandler::onWindowClose() {
  try {
    log_.info(kModule, QStringLiteral("Window close event received"));
    // Without this, a close request during the disconnect pause could still hide the window while
    // the exit runs.
    if (exiting_) return;
    if (tray_ != nullptr && tray_->isTrayShown()) {
      log_.info(kModule, QStringLiteral("Hiding window to system tray"));
      tray_->hideWindow();
      return;
    }
    if (tray_ != nullptr) log_.info(kModule, QStringLiteral("No tray icon is shown, so closing exits"));
    log_.info(kModule, QStringLiteral("Executing full exit flow"));
    handleExit();
  } catch (const std::exception& failure) {
    log_.error(kModule, QStringLiteral("Error handling window close event"), QString::fromUtf8(failure.what()));
    fail(kModule, QStringLiteral("Exit process exception, force exiting application"));
  }
}

void WindowCloseHandler::onCloseButton() {
  if (exiting_) return;
  if (tray_ != nullptr) {
    if (tray_->isTrayShown()) {
      log_.info(kControlsModule, QStringLiteral("Hiding window to system tray"));
      tray_->hideWindow();
    } else {
      log_.info(kControlsModule, QStringLiteral("No tray icon is shown, so closing exits"));
      handleExit();
    }
    return;
  }
  // No tray service at all: nothing would be left to reach the backend's owner, so it is asked
  // to shut down too.
  guarded(kControlsModule, [this] {
    // This path does not go through handleExit, so it marks the exit itself. From here on
    // handleExit, trayExit and both close handlers do not start another one.
    exiting_ = true;
    log_.warning(kControlsModule,
                 QStringLiteral("TrayService not available, proceeding with exit: ") + options_.trayMissingCause);
    log_.info(kControlsModule, QStringLiteral("Starting complete exit process"));
    // After a successful disconnect, 500 ms pass before the shutdown request and another 500 ms
    // after its answer, so the pauses alone add up to 1000 ms. When not connected, only the second
    // pause applies.
    disconnectIfConnected(kControlsModule, kDisconnectPause, [this] {
      log_.info(kControlsModule, QStringLiteral("Stopping backend service..."));
      shutdownBackend([this](bool stopped) {
        log_.info(kControlsModule, QStringLiteral("Backend service shutdown ") +
                                       (stopped ? QStringLiteral("successful") : QStringLiteral("may have failed")));
        closeWindowAndExit(kControlsModule);
      });
    });
  });
}

// next gets true when the backend accepted the request or stopBackend has reported back, and false
// when the request was refused and options_.backend is null. The caller closes the window either
// way.
void WindowCloseHandler::shutdownBackend(std::function<void(bool)> next) {
  api_.shutdownBackend(this, [this, next = std::move(next)](bool answer) {
    log_.info(kControlsModule, QStringLiteral("Backend service shutdown request result: ") + Flag(answer));
    // pause_ can be shared with the disconnect pause, because that timer has fired and been reset
    // to 0 before this request is sent.
    pause_ = clock_.startTimer(kShutdownPause, [this, answer, next] {
      pause_ = 0;
      if (answer) {
        next(true);
        return;
      }
      log_.info(kControlsModule, QStringLiteral("Backend service shutdown via API failed: ") +
                                     QStringLiteral("the backend did not accept the request"));
      if (options_.backend == nullptr) {
        log_.error(kControlsModule, QStringLiteral("Failed to stop backend service via BackendService"));
        next(false);
        return;
      }
      options_.backend->stopBackend(this, [this, next] {
        log_.info(kControlsModule, QStringLiteral("Backend service stopped via BackendService successfully"));
        next(true);
      });
    });
  });
}

void WindowCloseHandler::handleExit() {
  // Sets the flag and tests its old value in one step, so a second call returns before it can
  // start another disconnect.
  if (std::exchange(exiting_, true)) return;
  guarded(kModule, [this] {
    log_.info(kModule, QStringLiteral("User chose to exit"));
    disconnectIfConnected(kModule, std::chrono::milliseconds::zero(), [this] {
      log_.info(kModule, QStringLiteral("linux platform: Only disconnecting, keeping backend service running..."));
      closeWindowAndExit(kModule);
    });
  });
}

void WindowCloseHandler::trayExit() {
  if (std::exchange(exiting_, true)) return;
  guarded(kTrayModule, [this] {
    log_.info(kTrayModule, QStringLiteral("User chose to exit via system tray"));
    disconnectIfConnected(kTrayModule, kDisconnectPause, [this] {
      log_.info(kTrayModule, QStringLiteral("linux platform: Only disconnecting, keeping backend service running..."));
      if (tray_ != nullptr) tray_->dispose();
      closeWindowAndExit(kTrayModule);
    });
  });
}

void WindowCloseHandler::disconnectIfConnected(const QString& module, std::chrono::milliseconds pause,
                                               std::function<void()> next) {
  // next runs at once here, without the pause and still inside the caller's guarded.
  if (!state_.isConnected()) {
    next();
    return;
  }
  log_.info(module, QStringLiteral("Disconnecting WAN..."));
  api_.disconnect(this, [this, module, pause, next = std::move(next)](ApiResult<void> result) {
    guarded(module, [&] {
      // A failed disconnect does not hold up the exit: it is logged and next runs without the
      // pause.
      if (!result.ok()) {
        log_.error(module, QStringLiteral("Failed to disconnect WAN"), result.error().message());
        next();
        return;
      }
      log_.info(module, QStringLiteral("WAN disconnected successfully"));
      if (pause <= std::chrono::milliseconds::zero()) {
        next();
        return;
      }
      pause_ = clock_.startTimer(pause, [this, module, next] {
        pause_ = 0;
        // The timer fires after the guarded call around it has returned, so next needs its own.
        guarded(module, next);
      });
    });
  });
}

void WindowCloseHandler::closeWindowAndExit(const QString& module) {
  log_.info(module, QStringLiteral("Preparing to close window..."));
  log_.info(module, QStringLiteral("Disabling window close interception"));
  // Cleared before the window is destroyed, so that a close request raised by the destruction is
  // not intercepted by onWindowClose.
  window_.setCloseRequestHandler({});
  log_.info(module, QStringLiteral("Destroying window"));
  window_.destroyWindow();
  log_.info(module, QStringLiteral("Window destruction completed"));
  log_.info(module, QStringLiteral("Force exiting application"));
  options_.exit(0);
}

}  // namespace zelvane::client
