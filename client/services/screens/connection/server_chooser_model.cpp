/*
 * Holds a sorted copy of the server list and answers a view's questions about its rows. Names,
 * badges and the selected mark are worked out on each read from the stored servers, selected id
 * and language, so those three are replaced together inside one model reset.
 */
#include "services/screens/connection/server_chooser_model.h"

#include "services/screens/connection/connection_screen_texts.h"

namespace zelvane::client {

ServerChooserModel::ServerChooserModel(QObject* parent) : QAbstractListModel(parent) {}

void ServerChooserModel::setServers(const QList<Server>& servers, const QString& selectedId, bool english) {
  // Taken before the list is replaced, because countChanged is sent only when the number of rows
  // differs.
  const int before = int(servers_.size());
  beginResetModel();
  servers_ = connection_screen::chooserOrder(servers);
  selectedId_ = selectedId;
  english_ = english;
  endResetModel();
  if (before != servers_.size()) Q_EMIT countChanged();
}

std::optional<Server> ServerChooserModel::serverAt(int row) const {
  if (row < 0 || row >= servers_.size()) return std::nullopt;
  return servers_.at(row);
}

int ServerChooserModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row, and rows of a flat list have no children.
  return parent.isValid() ? 0 : int(servers_.size());
}

QVariant ServerChooserModel::data(const QModelIndex& index, int role) const {
  const std::optional<Server> server = serverAt(index.row());
  if (!index.isValid() || !server) return {};
  switch (role) {
    case NameRole:
      return server->getDisplayNameByLocale(english_ ? QStringLiteral("en") : QStringLiteral("zh"));
    case LatencyTextRole:
      return connection_screen::latencyText(server->ping, english_);
    case LatencyColorRole:
      return connection_screen::latencyColor(server->ping);
    case SelectedRole:
      // With nothing selected no row is marked, not even a server whose own id is empty.
      return !selectedId_.isEmpty() && server->id == selectedId_;
    case ServerIdRole:
      return server->id;
    default:
      return {};
  }
}

QHash<int, QByteArray> ServerChooserModel::roleNames() const {
  return {{NameRole, "name"},
          {LatencyTextRole, "latencyText"},
          {LatencyColorRole, "latencyColor"},
          {SelectedRole, "selected"},
          {ServerIdRole, "serverId"}};
}

}  // namespace zelvane::client
