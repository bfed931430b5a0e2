#pragma once

// What every component of the client writes its diagnostics to: a level, the component's module
// name ("App", "Backend", "Notification", ...) and a message. The application's is the
// LogService (memory log, file); tests use a recorder.

#include <QString>

namespace zelvane::client {

enum class LogLevel { Debug, Info, Warning, Error };

class Log {
 public:
  virtual ~Log() = default;

  // `error`: the text of an error value that goes with the message, when there is one.
  virtual void write(LogLevel level, const QString& module, const QString& message, const QString& error = {}) = 0;

  void debug(const QString& module, const QString& message) { write(LogLevel::Debug, module, message); }
  void info(const QString& module, const QString& message) { write(LogLevel::Info, module, message); }
  void warning(const QString& module, const QString& message) { write(LogLevel::Warning, module, message); }
  void error(const QString& module, const QString& message, const QString& error = {}) {
    write(LogLevel::Error, module, message, error);
  }
};

}  // namespace zelvane::client
