/*
 * Filters a source list of log entries by level and search text, and adds display roles computed
 * from the source's values. Role numbers are looked up by name when the source model changes and
 * kept in roles_, which both filterAcceptsRow and data read. The setters store the new filter,
 * re-run it and only then emit filterChanged, so handlers see the matching rows.
 */
#include "services/log/log_filter_model.h"

namespace zelvane::client {
namespace {

const QString kTimeFormat = QStringLiteral("HH:mm:ss");

}  // namespace

LogFilterModel::LogFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
  // The source's order (newest first) is kept: no sorting, only filtering.
  setDynamicSortFilter(true);
  // count is not stored but read from rowCount, so these signals announce its changes. A re-run of
  // the filter arrives here as row insertions and removals.
  connect(this, &QAbstractItemModel::rowsInserted, this, &LogFilterModel::countChanged);
  connect(this, &QAbstractItemModel::rowsRemoved, this, &LogFilterModel::countChanged);
  connect(this, &QAbstractItemModel::modelReset, this, &LogFilterModel::countChanged);
  connect(this, &QAbstractItemModel::layoutChanged, this, &LogFilterModel::countChanged);
  connect(this, &QAbstractProxyModel::sourceModelChanged, this, &LogFilterModel::takeSourceRoles);
}

// The source's roles by name, so any list with "time", "level", "module" and "message" serves.
void LogFilterModel::takeSourceRoles() {
  const QHash<int, QByteArray> names = sourceModel() ? sourceModel()->roleNames() : QHash<int, QByteArray>();
  // The order follows the fields of SourceRoles; -1 marks a name the source does not offer.
  roles_ = {names.key("time", -1), names.key("level", -1), names.key("module", -1), names.key("message", -1)};
  // Any earlier verdicts used the previous role numbers, so the rows are tested again.
  invalidateRowsFilter();
}

void LogFilterModel::setLevel(const QString& level) {
  // colorOf doubles as the list of known levels. It is case-sensitive, so "INFO" has no valid
  // colour and removes the filter.
  const QString chosen = colorOf(level).isValid() ? level : QString();
  if (chosen == level_) return;
  level_ = chosen;
  invalidateRowsFilter();
  Q_EMIT filterChanged();
}

void LogFilterModel::setSearchText(const QString& text) {
  if (text == search_) return;
  search_ = text;
  invalidateRowsFilter();
  Q_EMIT filterChanged();
}

void LogFilterModel::clearFilter() {
  if (!filtered()) return;
  level_.clear();
  search_.clear();
  invalidateRowsFilter();
  Q_EMIT filterChanged();
}

bool LogFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
  if (!level_.isEmpty() && text(index, roles_.level) != level_) return false;
  if (search_.isEmpty()) return true;
  return text(index, roles_.message).contains(search_, Qt::CaseInsensitive) ||
         text(index, roles_.module).contains(search_, Qt::CaseInsensitive);
}

QVariant LogFilterModel::data(const QModelIndex& index, int role) const {
  // Relies on the added roles being consecutive; a new one must lie within these bounds or move
  // them.
  if (role < LevelNameRole || role > CopyTextRole) return QSortFilterProxyModel::data(index, role);
  // Rejects an invalid index, one of another model or one with a parent before it reaches
  // mapToSource.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const QModelIndex source = mapToSource(index);
  const QString level = text(source, roles_.level);
  switch (role) {
    case LevelNameRole:
      return level.toUpper();
    case LevelColorRole:
      return colorOf(level);
    case TimeTextRole:
      return source.data(roles_.time).toDateTime().toString(kTimeFormat);
    // After the range test above, only CopyTextRole is left for this branch.
    default:
      return copyText(source.data(roles_.time).toDateTime(), level, text(source, roles_.module),
                      text(source, roles_.message));
  }
}

QHash<int, QByteArray> LogFilterModel::roleNames() const {
  // The base class passes on the source's names, so views can use those roles alongside the four
  // added here.
  QHash<int, QByteArray> names = QSortFilterProxyModel::roleNames();
  names.insert(LevelNameRole, "levelName");
  names.insert(LevelColorRole, "levelColor");
  names.insert(TimeTextRole, "timeText");
  names.insert(CopyTextRole, "copyText");
  return names;
}

QColor LogFilterModel::colorOf(const QString& level) {
  if (level == QLatin1String("debug")) return QColor(0xA7, 0xB1, 0xC2);
  if (level == QLatin1String("info")) return QColor(0x05, 0x68, 0x3E);
  if (level == QLatin1String("warning")) return QColor(0xFF, 0x8C, 0x00);
  if (level == QLatin1String("error")) return QColor(0xEF, 0x44, 0x44);
  return {};
}

QString LogFilterModel::copyText(const QDateTime& time, const QString& level, const QString& module,
                                 const QString& message) {
  return QLatin1Char('[') + time.toString(kTimeFormat) + QStringLiteral("] [") + level.toUpper() +
         QStringLiteral("] [") + module + QStringLiteral("] ") + message;
}

}  // namespace zelvane::client
