/*
 * Builds the client's paths from the user's application data folder and leaves the documents
 * folder to Qt.
 */
#include "services/platform/windows/qt/app_data_storage_locations.h"

#include <QStandardPaths>

#include "services/platform/windows/appdata_legacy_preferences.h"
#include "services/platform/windows/qt/windows_text.h"

namespace zelvane::client {

QString AppDataStorageLocations::applicationSupportFolder() const {
  const QString appData = windows::pathFromUnit(windows::AppDataFolder());
  // An empty base stays empty; with the suffix added it would become a path at the root of the
  // current drive.
  return appData.isEmpty() ? QString() : appData + QStringLiteral("/com.zelvane/zelvane_client");
}

QString AppDataStorageLocations::legacyPreferencesFile() const {
  return windows::pathFromUnit(windows::LegacyPreferencesFile(windows::AppDataFolder()));
}

QString AppDataStorageLocations::documentsFolder() const {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

}  // namespace zelvane::client
