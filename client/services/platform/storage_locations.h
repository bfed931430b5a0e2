#pragma once

// Where this OS keeps the client's files.

#include <QString>

namespace zelvane::client {

class StorageLocations {
 public:
  virtual ~StorageLocations() = default;

  // The application-support folder: the preferences file and the "configs" folder live here.
  virtual QString applicationSupportFolder() const = 0;
  // The preferences file of an older installation, migrated once; empty when this environment
  // names none (the migration is then tried again at the next start).
  virtual QString legacyPreferencesFile() const = 0;
  // The user's documents folder (downloaded organisation logos live under it); empty when this
  // environment names none.
  virtual QString documentsFolder() const = 0;

  // The folder of the downloaded configuration files and the device UUID, inside the
  // application-support folder; empty when that is.
  QString configsFolder() const {
    const QString base = applicationSupportFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/configs");
  }
};

}  // namespace zelvane::client
