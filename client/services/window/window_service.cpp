/*
 * Manages one window that it does not own: a QPointer tracks it, so the calls from the frame and
 * the tray do nothing once it is gone. initializeWindow() must come first; it installs the event
 * filter that diverts close requests and forwards the window's visibility signal. destroyWindow()
 * undoes both.
 */
#include "services/window/window_service.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("Window");

}  // namespace

WindowService::WindowService(Log& log, QObject* parent) : QObject(parent), log_(log) {}

WindowService::~WindowService() {
  if (window_) window_->removeEventFilter(this);
}

void WindowService::applySettings() {
  const QSize size(kWidth, kHeight);
  window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
  window_->setTitle(QStringLiteral("Ovex"));
  window_->setMinimumSize(size);
  window_->setMaximumSize(size);
  window_->resize(size);
  // Centres within the area left free by panels; without any screen the position stays as it is.
  // An area of 1920 x 1040 at (0, 0) has its centre at (959, 519), which puts the window at (664,
  // 97).
  if (const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    window_->setPosition(available.center() - QPoint(kWidth / 2, kHeight / 2));
  }
}

void WindowService::initializeWindow(QWindow* window, bool show) {
  if (window == nullptr) {
    log_.error(kModule, QStringLiteral("Failed to initialize window: ") + QStringLiteral("no window"));
    return;
  }
  // On a repeated call the old window must be detached, or its visibility changes would still be
  // forwarded, and twice if the same window is passed again.
  if (window_) window_->removeEventFilter(this);
  if (window_) disconnect(window_, nullptr, this, nullptr);
  window_ = window;
  log_.info(kModule, QStringLiteral("Window manager initialized"));
  window_->installEventFilter(this);
  connect(window_, &QWindow::visibleChanged, this, &WindowService::visibleChanged);
  // Leave full screen, maximised or minimised first, so the fixed size applies.
  window_->setWindowStates(Qt::WindowNoState);
  applySettings();
  if (!show) {
    log_.info(kModule, QStringLiteral("Window kept hidden"));
    return;
  }
  window_->show();
  window_->requestActivate();
  log_.info(kModule, QStringLiteral("Window shown and focused"));
  // Some window managers reset hints when a window is mapped: apply them once more.
  applySettings();
  log_.info(kModule, QStringLiteral("linux-specific window configuration applied"));
  log_.info(kModule, QStringLiteral("Window configuration completed"));
}

bool WindowService::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close) {
    // Ignoring the event refuses the close, and returning true keeps it from reaching the window
    // itself.
    event->ignore();
    if (close_request_) close_request_();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void WindowService::minimize() {
  if (window_) window_->showMinimized();
}

void WindowService::closeButtonPressed() {
  log_.info(QStringLiteral("WindowControls"), QStringLiteral("User clicked close button"));
  if (close_button_) close_button_();
}

bool WindowService::startSystemMove() { return window_ && window_->startSystemMove(); }

void WindowService::beginManualMove() {
  if (window_) move_origin_ = window_->position();
}

void WindowService::moveBy(int dx, int dy) {
  // `dx` and `dy` are the whole travel since beginManualMove(), not steps: from (100, 50),
  // moveBy(10, 0) and then moveBy(15, 0) end at (115, 50).
  if (window_) window_->setPosition(move_origin_ + QPoint(dx, dy));
}

void WindowService::activate() {
  if (!window_) return;
  if (window_->windowStates() & Qt::WindowMinimized) window_->setWindowStates(Qt::WindowNoState);
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void WindowService::hide() {
  if (window_) window_->hide();
}

void WindowService::destroyWindow() {
  if (!window_) return;
  // Detached before destroy(), so that hiding the window on the way down raises no visibleChanged.
  // The QWindow object itself is not deleted here.
  window_->removeEventFilter(this);
  disconnect(window_, nullptr, this, nullptr);
  window_->destroy();
  window_ = nullptr;
}

}  // namespace zelvane::client
