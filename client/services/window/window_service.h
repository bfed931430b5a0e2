#pragma once

// The client's one window: fixed at 590 x 844, frameless (the QML frame draws the title bar and
// its Minimize and Close buttons), centred, titled "Ovex". The frame's buttons and drag area call
// in here. Used on the UI thread.

#include <functional>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWindow>

#include "core/log.h"

namespace zelvane::client {

class WindowService : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 590;
  static constexpr int kHeight = 844;

  explicit WindowService(Log& log, QObject* parent = nullptr);
  ~WindowService() override;

  // Applies the window settings to `window`, shows and focuses it (unless `show` is false: a start
  // into the tray; activate() shows it later). The close requests of the window manager (its
  // close command, Alt+F4) go to the close request handler instead of closing.
  void initializeWindow(QWindow* window, bool show = true);
  // What a close request of the window manager does; until the close handler is set, nothing
  // closes behind the user's back: the request is ignored.
  void setCloseRequestHandler(std::function<void()> handler) { close_request_ = std::move(handler); }
  // What the frame's Close button does (the exit procedure, set at start-up).
  void setCloseButtonHandler(std::function<void()> handler) { close_button_ = std::move(handler); }

  Q_INVOKABLE void minimize();
  Q_INVOKABLE void closeButtonPressed();
  // Dragging the title bar: the window manager moves the window where it can; else the frame moves
  // it by the pointer's travel (`beginManualMove` / `moveBy`).
  Q_INVOKABLE bool startSystemMove();
  Q_INVOKABLE void beginManualMove();
  Q_INVOKABLE void moveBy(int dx, int dy);
  // Shows, raises and focuses the window (a second start asks for this).
  Q_INVOKABLE void activate();
  // Hides the window (to the tray); activate() brings it back.
  void hide();
  bool hasWindow() const { return !window_.isNull(); }
  bool isVisible() const { return window_ && window_->isVisible(); }
  // The exit procedures' last step: close requests are no longer intercepted and the window's
  // native resources are released. The window is not shown again.
  void destroyWindow();

 Q_SIGNALS:
  // The window was shown or hidden, by any path (tray, second start, window manager).
  void visibleChanged(bool visible);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applySettings();

  Log& log_;
  QPointer<QWindow> window_;
  QPoint move_origin_;
  std::function<void()> close_request_;
  std::function<void()> close_button_;
};

}  // namespace zelvane::client
