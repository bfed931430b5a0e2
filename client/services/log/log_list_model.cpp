/*
 * Mirrors the service's memory log, newest first, and serves it to views by role. The constructor
 * takes a reversed copy, then signals keep it in step: an added entry becomes row 0, a clear
 * resets the model. Changes to entries_ after construction sit between the matching begin and end
 * calls, which views need to keep their indexes right.
 */
#include "services/log/log_list_model.h"

#include "services/log/log_service.h"

namespace zelvane::client {

LogListModel::LogListModel(LogService& service, QObject* parent) : QAbstractListModel(parent) {
  const QList<LogEntry> logs = service.logs();
  entries_ = QList<LogEntry>(logs.rbegin(), logs.rend());
  connect(&service, &LogService::entryAdded, this, &LogListModel::add);
  connect(&service, &LogService::logsCleared, this, &LogListModel::clear);
}

// The list is flat, so a valid parent, which is itself a row, has no children.
int LogListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const LogEntry& entry = entries_[index.row()];
  switch (role) {
    case TimeRole:
      return entry.time();
    case LevelRole:
      return logLevelName(entry.level);
    case ModuleRole:
      return entry.module;
    case Qt::DisplayRole:
    case MessageRole:
      return entry.message;
    case TextRole:
      return entry.toText();
    default:
      return {};
  }
}

QHash<int, QByteArray> LogListModel::roleNames() const {
  return {
      {TimeRole, "time"}, {LevelRole, "level"}, {ModuleRole, "module"}, {MessageRole, "message"}, {TextRole, "text"}};
}

void LogListModel::add(const LogEntry& entry) {
  // The service's memory log holds as many entries as this list; its oldest went with this one.
  if (entries_.size() >= LogService::kMemoryLogLimit) {
    // With 1000 entries, row 999 goes before the new one becomes row 0, so views never see 1001
    // rows.
    const int last = int(entries_.size()) - 1;
    beginRemoveRows({}, last, last);
    entries_.removeLast();
    endRemoveRows();
  }
  beginInsertRows({}, 0, 0);
  entries_.prepend(entry);
  endInsertRows();
}

void LogListModel::clear() {
  beginResetModel();
  entries_.clear();
  endResetModel();
}

}  // namespace zelvane::client
