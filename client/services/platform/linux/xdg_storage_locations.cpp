#include "services/platform/linux/xdg_storage_locations.h"

#include <QStandardPaths>

namespace zelvane::client {

// QStandardPaths::AppDataLocation for the organisation "com.zelvane" and the application
// "zelvane_client", without relying on QCoreApplication's names being set.
QString XdgStorageLocations::applicationSupportFolder() const {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return data.isEmpty() ? QString() : data + QStringLiteral("/com.zelvane/zelvane_client");
}

QString XdgStorageLocations::legacyPreferencesFile() const {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return config.isEmpty() ? QString() : config + QStringLiteral("/Zelvane/Zelvane Client/shared_preferences.json");
}

QString XdgStorageLocations::documentsFolder() const {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

}  // namespace zelvane::client
