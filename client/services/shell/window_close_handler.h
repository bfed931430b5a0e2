#pragma once

// What closing the window and exiting do. Logs under "WindowCloseHandler" (close request, exit),
// "TrayService" (the tray's "Exit App") and "WindowControls" (the frame's Close button).
//
//   close request (window manager)  tray icon shown: hide to the tray; otherwise handleExit
//   frame's Close button             tray icon shown: hide to the tray; a tray service without an
//                                    icon: handleExit; no tray service at all: the exit that also
//                                    asks the backend to shut down (shutdownBackend, then
//                                    BackendService::stopBackend when that is refused)
//   handleExit                       disconnect when connected, close the window, exit 0
//   tray "Exit App"                  disconnect when connected and wait 500 ms, dispose the tray,
//                                    close the window, exit 0
//
// A tray service that shows no icon (no tray on this desktop) never hides the window: it could
// not be brought back. Every exit but the one without a tray service leaves the backend running.
// An exit runs once: a second request while one runs is ignored (one disconnect). The process
// ends through the exit function (QCoreApplication::exit in the application) with 0, or 1 after
// an unexpected failure. Registers itself with the window service and the tray when created.
// UI thread.

#include <chrono>
#include <functional>

#include <QObject>
#include <QString>

#include "core/app_state.h"
#include "core/clock.h"
#include "core/log.h"
#include "services/api/api_service.h"
#include "services/backend/backend_service.h"
#include "services/shell/tray_service.h"
#include "services/window/window_service.h"

namespace zelvane::client {

struct WindowCloseOptions {
  // Without a tray service: the backend the last resort stops, and why there is no tray.
  BackendService* backend = nullptr;
  QString trayMissingCause;
  // How the process ends; default: QCoreApplication::exit.
  std::function<void(int code)> exit;
};

class WindowCloseHandler final : public QObject {
  Q_OBJECT

 public:
  using ExitFunction = std::function<void(int code)>;
  static constexpr std::chrono::milliseconds kDisconnectPause{500};
  static constexpr std::chrono::milliseconds kShutdownPause{500};

  using Options = WindowCloseOptions;

  // `tray` may be null (no tray service). Everything given outlives the handler.
  WindowCloseHandler(Log& log, ApiService& api, AppState& state, WindowService& window, Clock& clock,
                     TrayService* tray, Options options = {}, QObject* parent = nullptr);
  ~WindowCloseHandler() override;

  void onWindowClose();
  void onCloseButton();
  void handleExit();
  void trayExit();
  // Stops listening to the window and the tray.
  void dispose();

  bool isExiting() const { return exiting_; }

 private:
  // Disconnects when connected (then waits `pause`), then runs `next`.
  void disconnectIfConnected(const QString& module, std::chrono::milliseconds pause, std::function<void()> next);
  void shutdownBackend(std::function<void(bool)> next);
  void closeWindowAndExit(const QString& module);
  void fail(const QString& module, const QString& message);
  // Runs `step`, or ends with code 1 when it throws.
  void guarded(const QString& module, const std::function<void()>& step);

  Log& log_;
  ApiService& api_;
  AppState& state_;
  WindowService& window_;
  Clock& clock_;
  TrayService* tray_;
  Options options_;
  bool exiting_ = false;
  Clock::TimerId pause_ = 0;
};

}  // namespace zelvane::client
