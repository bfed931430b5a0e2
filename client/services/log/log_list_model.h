#pragma once

// The memory log as a list for the logs screen, newest entry first; it follows the LogService's
// entryAdded and logsCleared (and forgets the service when that goes). Roles: "time" (local
// QDateTime), "level" ("debug", "info", "warning", "error"), "module", "message", "text" (the
// entry's one-line text form). UI thread only.

#include <QAbstractListModel>
#include <QList>

#include "services/log/log_entry.h"

namespace zelvane::client {

class LogService;

class LogListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { TimeRole = Qt::UserRole + 1, LevelRole, ModuleRole, MessageRole, TextRole };

  explicit LogListModel(LogService& service, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  void add(const LogEntry& entry);
  void clear();

  QList<LogEntry> entries_;  // newest first
};

}  // namespace zelvane::client
