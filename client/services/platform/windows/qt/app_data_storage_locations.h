#pragma once

// Where the client keeps its files on Windows: the same folder names as on Linux under the user's
// roaming application data (%APPDATA%\com.zelvane\zelvane_client), the older installation's store
// under %APPDATA%\Zelvane\Zelvane Client.

#include "services/platform/storage_locations.h"

namespace zelvane::client {

class AppDataStorageLocations final : public StorageLocations {
 public:
  QString applicationSupportFolder() const override;
  QString legacyPreferencesFile() const override;
  QString documentsFolder() const override;
};

}  // namespace zelvane::client
