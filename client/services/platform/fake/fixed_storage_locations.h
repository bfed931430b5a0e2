/*
 * Hands back paths given once at construction, unchanged and without checking that they exist, so
 * the caller must create the folders it means to use.
 */
#pragma once

// StorageLocations with folders a test chose (temporary folders).

#include <utility>

#include "services/platform/storage_locations.h"

namespace zelvane::client::fake {

class FixedStorageLocations final : public StorageLocations {
 public:
  // The documents folder may be left out; documentsFolder() then returns an empty string.
  FixedStorageLocations(QString applicationSupportFolder, QString legacyPreferencesFile, QString documentsFolder = {})
      : folder_(std::move(applicationSupportFolder)),
        legacy_(std::move(legacyPreferencesFile)),
        documents_(std::move(documentsFolder)) {}

  QString applicationSupportFolder() const override { return folder_; }
  QString legacyPreferencesFile() const override { return legacy_; }
  QString documentsFolder() const override { return documents_; }

 private:
  QString folder_;
  QString legacy_;
  QString documents_;
};

}  // namespace zelvane::client::fake
