#pragma once

// The logs screen's list: the entries of a LogListModel (newest first) that pass the screen's
// filters, and what each card shows. An entry passes when its level equals the level filter (if
// one is set) and, when the search text is not empty, its message or module contains that text,
// ignoring case. New entries are filtered as they arrive. One per screen: the filters are the
// screen's own. UI thread only.
//
// Roles beyond the source's: "levelName" ("INFO"), "levelColor" (the level's colour), "timeText"
// ("09:05:03", 24-hour), "copyText" ("[09:05:03] [INFO] [LoginScreen] x", what a copy puts on
// the clipboard).

#include <QColor>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QString>

namespace zelvane::client {

class LogFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
  // "" (none), "debug", "info", "warning" or "error"; any other text is taken as none.
  Q_PROPERTY(QString level READ level WRITE setLevel NOTIFY filterChanged)
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY filterChanged)
  // "WARNING" for the level filter; empty when none.
  Q_PROPERTY(QString levelName READ levelName NOTIFY filterChanged)
  Q_PROPERTY(QColor levelColor READ levelColor NOTIFY filterChanged)
  // Whether a level or a search text is set (the filter bar shows).
  Q_PROPERTY(bool filtered READ filtered NOTIFY filterChanged)
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  // This model as a plain item model, for a view's `model` (QML does not take the proxy itself).
  Q_PROPERTY(QAbstractItemModel* rows READ rows CONSTANT)

 public:
  enum Role { LevelNameRole = Qt::UserRole + 100, LevelColorRole, TimeTextRole, CopyTextRole };

  // The source comes later (QML sets sourceModel), or with setSourceModel.
  explicit LogFilterModel(QObject* parent = nullptr);

  QString level() const { return level_; }
  void setLevel(const QString& level);
  QString searchText() const { return search_; }
  void setSearchText(const QString& text);
  QString levelName() const { return level_.toUpper(); }
  QColor levelColor() const { return colorOf(level_); }
  bool filtered() const { return !level_.isEmpty() || !search_.isEmpty(); }
  int count() const { return rowCount(); }
  QAbstractItemModel* rows() { return this; }

  // colorOf, for QML.
  Q_INVOKABLE QColor levelColorOf(const QString& level) const { return colorOf(level); }
  // Removes the level filter and the search text.
  Q_INVOKABLE void clearFilter();

  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The level's colour of the cards, the badges and the filter bar; invalid for an unknown level.
  static QColor colorOf(const QString& level);
  // "[HH:mm:ss] [LEVEL] [module] message".
  static QString copyText(const QDateTime& time, const QString& level, const QString& module, const QString& message);

 Q_SIGNALS:
  void filterChanged();
  void countChanged();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  struct SourceRoles {
    int time = -1, level = -1, module = -1, message = -1;
  };
  void takeSourceRoles();
  static QString text(const QModelIndex& index, int role) { return index.data(role).toString(); }

  SourceRoles roles_;

  QString level_;
  QString search_;
};

}  // namespace zelvane::client
