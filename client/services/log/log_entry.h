#pragma once

// One message of the memory log: what the logs screen lists and the entry stream carries.

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include "core/log.h"

namespace zelvane::client {

// "debug", "info", "warning" or "error".
QString logLevelName(LogLevel level);

struct LogEntry {
  // Microseconds since the epoch at creation.
  qint64 timeUs = 0;
  LogLevel level = LogLevel::Info;
  QString message;
  QString module;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;

  // The local date and time of creation (millisecond precision).
  QDateTime time() const;
  // {"timestamp": whole seconds since the epoch, "level": logLevelName, "message", "module"}.
  QJsonObject toJson() const;
  // "[2024-03-05T14:07:09.042] ERROR [Backend] message": one line, each field sanitised.
  QString toText() const;
};

}  // namespace zelvane::client

Q_DECLARE_METATYPE(zelvane::client::LogEntry)
