#pragma once

// The client's Log: every component writes its diagnostics here. Each entry goes to the log files
// (FileLogService, at the matching level; so debug entries do not reach the files while its
// minimum level is info), joins the memory log of the newest kMemoryLogLimit entries, and is
// published with entryAdded for the logs screen (LogListModel).
//
// Module, message and error are sanitised (sanitizeLogText) before they are kept: an entry's
// message is one line of at most kMaxLogFieldBytes (twice that and ": " with an error).
// UI thread only; writing never fails its caller.

#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include "core/log.h"
#include "services/log/file_log_service.h"
#include "services/log/log_clock.h"
#include "services/log/log_entry.h"

namespace zelvane::client {

class LogService : public QObject, public Log {
  Q_OBJECT

 public:
  static constexpr qsizetype kMemoryLogLimit = 1000;

  // `file` (not null): starts its initialisation (a failure is ignored: the memory log works without
  // files). Several LogServices may share one FileLogService; their lines then reach the same file.
  explicit LogService(std::shared_ptr<FileLogService> file, LogClock clock = systemLogClock, QObject* parent = nullptr);

  // Memory entry: `message`, or with an error value `message` + ": " + `error`; the file line
  // carries the error after " - Error: ".
  void write(LogLevel level, const QString& module, const QString& message, const QString& error = {}) override;

  // A copy of the memory log, oldest first.
  QList<LogEntry> logs() const { return entries_; }

  // Exports all log files as one JSON document (FileLogService::exportLogs) and returns its path;
  // on failure logs the error "Failed to export logs" (module "LogService"), returns empty and
  // sets `failure` (when given) to the cause.
  QString exportLogs(QString* failure = nullptr);

  // Empties the memory log (logsCleared), deletes the log files and starts a new one, then logs
  // "Logs cleared" (module "LogService").
  void clearLogs();

 Q_SIGNALS:
  // After `entry` joined the memory log (and, when it was full, its oldest entry went).
  void entryAdded(const zelvane::client::LogEntry& entry);
  // After the memory log was emptied.
  void logsCleared();

 private:
  const std::shared_ptr<FileLogService> file_;
  const LogClock clock_;
  QList<LogEntry> entries_;
};

}  // namespace zelvane::client
