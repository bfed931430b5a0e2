/*
 * Turns a memory-log entry into a local time, a JSON object and a text line, all derived from the
 * same timeUs.
 */
#include "services/log/log_entry.h"

#include "services/log/log_text.h"

namespace zelvane::client {

QString logLevelName(LogLevel level) {
  // Indexed by the enumerator's value, so the order must match LogLevel.
  static const char* const kNames[] = {"debug", "info", "warning", "error"};
  return QLatin1String(kNames[int(level)]);
}

QDateTime LogEntry::time() const { return QDateTime::fromMSecsSinceEpoch(timeUs / 1000, Qt::LocalTime); }

// Message and module go in unchanged; only toText sanitises them.
QJsonObject LogEntry::toJson() const {
  return {{QStringLiteral("timestamp"), timeUs / 1000000},
          {QStringLiteral("level"), logLevelName(level)},
          {QStringLiteral("message"), message},
          {QStringLiteral("module"), module}};
}

QString LogEntry::toText() const {
  return QLatin1Char('[') + formatLogTime(timeUs, 'T') + QStringLiteral("] ") + logLevelName(level).toUpper() +
         QStringLiteral(" [") + sanitizeLogText(module) + QStringLiteral("] ") + sanitizeLogText(message);
}

}  // namespace zelvane::client
