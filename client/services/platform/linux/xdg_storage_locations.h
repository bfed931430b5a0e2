#pragma once

// The client's folders under the XDG base directories:
//   application support  $XDG_DATA_HOME/com.zelvane/zelvane_client   (~/.local/share/...)
//   older installation   $XDG_CONFIG_HOME/Zelvane/Zelvane Client/shared_preferences.json
//   documents            XDG_DOCUMENTS_DIR of user-dirs.dirs (~/Documents)
// Read from the environment at each call, so they do not depend on the application's names.

#include "services/platform/storage_locations.h"

namespace zelvane::client {

class XdgStorageLocations final : public StorageLocations {
 public:
  QString applicationSupportFolder() const override;
  QString legacyPreferencesFile() const override;
  QString documentsFolder() const override;
};

}  // namespace zelvane::client
