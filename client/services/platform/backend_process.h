#pragma once

// The backend process that a BackendLauncher started, as the UI follows it. Its signals arrive on
// the UI thread from the event loop, never inside the call that started it. Destroying this object
// stops the signals and leaves the backend running: the UI's ordinary exits keep the backend up.

#include <optional>

#include <QObject>
#include <QString>

namespace zelvane::client {

class BackendProcess : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Asks the backend to end (Linux: SIGTERM). The cause when the request could not be made: the
  // process has ended, or the system refused (an unprivileged UI cannot signal a root backend).
  virtual std::optional<QString> terminate() = 0;

 Q_SIGNALS:
  // A chunk of the process's standard output or error, as it arrives (the elevation tool's own
  // messages first, then the backend's).
  void outputReceived(const QString& text);
  void errorOutputReceived(const QString& text);
  // At most once, instead of `exited`: the process could not be started at all (no elevation tool).
  void failedToStart(const QString& cause);
  // At most once: the process ended with this code; -1 when a signal ended it. Through pkexec,
  // 126 means the user dismissed the prompt and 127 that the user is not authorised.
  void exited(int exitCode);
};

}  // namespace zelvane::client
