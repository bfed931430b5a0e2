#pragma once

// What the shell suites share: a free loopback port, and the client's window service over a real
// (offscreen) window.

#include <memory>

#include <QTcpServer>
#include <QWindow>

#include "services/window/window_service.h"
#include "support/recording_log.h"

namespace zelvane::client::testing {

// A port nothing listens on now.
inline quint16 FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

struct ShownWindow {
  ShownWindow() {
    windows.initializeWindow(window.get());
  }
  RecordingLog log;
  std::unique_ptr<QWindow> window = std::make_unique<QWindow>();
  WindowService windows{log};
};

}  // namespace zelvane::client::testing
