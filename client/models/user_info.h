#pragma once

// Who is logged in, as the account's directory describes them. A plain value: the state object
// that holds it tells its listeners when a different value replaces it.

#include <QJsonObject>
#include <QString>

namespace zelvane::client {

struct UserInfo {
  QString displayName;
  QString department;
  QString position;

  // Texts trimmed; a missing one is empty; "displayName" falls back to "name".
  static UserInfo fromJson(const QJsonObject& json);
  // "displayName", "department", "position".
  QJsonObject toJson() const;

  bool operator==(const UserInfo&) const = default;
};

}  // namespace zelvane::client
