#pragma once

// The server chooser's rows: the servers in the chooser's order (connection_screen::chooserOrder)
// with their display name, latency badge and whether each is the selected one. Reset as a whole
// whenever the list, the selection or the language changes (a short list; no row is kept).

#include <optional>

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include "models/server.h"

namespace zelvane::client {

class ServerChooserModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role { NameRole = Qt::UserRole + 1, LatencyTextRole, LatencyColorRole, SelectedRole, ServerIdRole };

  explicit ServerChooserModel(QObject* parent = nullptr);

  // `selectedId` marks the selected server's row; `english` picks names and texts.
  void setServers(const QList<Server>& servers, const QString& selectedId, bool english);
  // The server of `row`; none outside the rows.
  std::optional<Server> serverAt(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void countChanged();

 private:
  QList<Server> servers_;
  QString selectedId_;
  bool english_ = true;
};

}  // namespace zelvane::client
