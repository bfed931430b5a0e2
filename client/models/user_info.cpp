/*
 * Converts the user's name, department and position from and to JSON, with missing values read as
 * empty texts.
 */
#include "models/user_info.h"

#include "models/lenient_json.h"

namespace zelvane::client {

UserInfo UserInfo::fromJson(const QJsonObject& json) {
  const auto text = [&json](const char* key) {
    return LenientJson::text(json.value(QLatin1String(key))).value_or(QString()).trimmed();
  };
  UserInfo info{text("displayName"), text("department"), text("position")};
  // Trimming came first, so a displayName of blanks also gives way to "name".
  if (info.displayName.isEmpty()) info.displayName = text("name");
  return info;
}

QJsonObject UserInfo::toJson() const {
  return QJsonObject{
      {QStringLiteral("displayName"), displayName},
      {QStringLiteral("department"), department},
      {QStringLiteral("position"), position},
  };
}

}  // namespace zelvane::client
