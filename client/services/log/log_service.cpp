/*
 * Sends each entry down two paths: to the file service as given, and sanitised into a bounded
 * memory list that signals announce. Clearing, and an export that fails, leave an entry of their
 * own in the log.
 */
#include "services/log/log_service.h"

#include "services/log/log_text.h"

namespace zelvane::client {
namespace {

// The file levels begin with the same four, in the same order.
FileLogLevel fileLevelOf(LogLevel level) { return FileLogLevel(int(level)); }
// The cast in fileLevelOf relies on these equal values; reordering either enum stops the build
// instead of mislabelling file lines.
static_assert(int(FileLogLevel::Debug) == int(LogLevel::Debug) && int(FileLogLevel::Info) == int(LogLevel::Info) &&
              int(FileLogLevel::Warning) == int(LogLevel::Warning) && int(FileLogLevel::Error) == int(LogLevel::Error));

const QString kModule = QStringLiteral("LogService");

}  // namespace

LogService::LogService(std::shared_ptr<FileLogService> file, LogClock clock, QObject* parent)
    : QObject(parent), file_(std::move(file)), clock_(std::move(clock)) {
  file_->initialize();
}

void LogService::write(LogLevel level, const QString& module, const QString& message, const QString& error) {
  file_->write(fileLevelOf(level), module, message, error);
  LogEntry entry{clock_(), level, sanitizeLogText(message), sanitizeLogText(module)};
  // Each part is cut separately, so a message with an error may reach 8192 + 2 + 8192 bytes.
  if (!error.isEmpty()) entry.message += QStringLiteral(": ") + sanitizeLogText(error);
  if (entries_.size() >= kMemoryLogLimit) entries_.removeFirst();
  entries_.append(entry);
  Q_EMIT entryAdded(entry);
}

QString LogService::exportLogs(QString* failure) {
  QString cause;
  const QString path = file_->exportLogs(&cause);
  if (path.isEmpty()) {
    error(kModule, QStringLiteral("Failed to export logs"), cause);
    if (failure) *failure = cause;
  }
  return path;
}

void LogService::clearLogs() {
  entries_.clear();
  Q_EMIT logsCleared();
  file_->clearLogs();
  // Logged after both wipes, which would otherwise remove it.
  info(kModule, QStringLiteral("Logs cleared"));
}

}  // namespace zelvane::client
