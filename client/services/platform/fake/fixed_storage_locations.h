#pragma once

// StorageLocations with folders a test chose (temporary folders).

#include <utility>

#include "services/platform/storage_locations.h"

namespace zelvane::client::fake {

class FixedStorageLocations final : public StorageLocations {
 public:
  FixedStorageLocations(QString applicationSupportFolder, QString legacyPreferencesFile)
      : folder_(std::move(applicationSupportFolder)), legacy_(std::move(legacyPreferencesFile)) {}

  QString applicationSupportFolder() const override { return folder_; }
  QString legacyPreferencesFile() const override { return legacy_; }

 private:
  QString folder_;
  QString legacy_;
};

}  // namespace zelvane::client::fake
