#pragma once

// The StorageService of the desktop client: the preferences in "preferences.json" of the
// application-support folder (folder 0700, file 0600, saved atomically at each write), the
// secure entries in the OS keyring. initialize() creates the folder, loads the file (a corrupt
// one is renamed aside with a warning and the store starts empty), runs the one-time migration
// of an older installation's preferences and creates the "configs" folder. Every other operation
// initialises first when that has not succeeded yet. UI thread only; the service outlives the
// secure-entry operations it starts (it lives as long as the application).

#include <QString>

#include "core/log.h"
#include "services/config/preferences_file.h"
#include "services/config/storage_service.h"
#include "services/platform/secure_entry_store.h"
#include "services/platform/storage_locations.h"

namespace zelvane::client {

class LocalStorageService final : public StorageService {
 public:
  // `legacyKeyPrefix`: the key prefix of the older installation's store (a build setting).
  LocalStorageService(Log& log, SecureEntryStore& secureEntries, const StorageLocations& locations,
                      QString legacyKeyPrefix);

  bool initialize() override;

  std::optional<QString> getString(const QString& key) override;
  bool setString(const QString& key, const QString& value) override;
  bool remove(const QString& key) override;
  std::optional<bool> getBool(const QString& key) override;
  bool setBool(const QString& key, bool value) override;
  std::optional<qint64> getInt(const QString& key) override;
  bool setInt(const QString& key, qint64 value) override;
  std::optional<double> getDouble(const QString& key) override;
  bool setDouble(const QString& key, double value) override;
  std::optional<QStringList> getStringList(const QString& key) override;
  bool setStringList(const QString& key, const QStringList& value) override;

  void getSecureString(const QString& key, QObject* context, SecureValueDone done) override;
  void setSecureString(const QString& key, const QString& value, QObject* context, SecureWriteDone done) override;
  void removeSecureString(const QString& key, QObject* context, SecureWriteDone done) override;

  // The folder of the downloaded configuration files, "configs" in the application-support folder.
  QString configFolder() const { return configFolder_; }

 private:
  template <class T>
  std::optional<T> get(const QString& key);
  bool put(const QString& key, PreferenceValue value);
  bool save(Preferences entries);
  bool load(QString& cause);
  void migrateLegacy();

  Log& log_;
  SecureEntryStore& secureEntries_;
  QString folder_;
  QString configFolder_;
  QString legacyFile_;
  QString legacyKeyPrefix_;
  PreferencesFile file_;
  Preferences entries_;
  bool initialized_ = false;
};

}  // namespace zelvane::client
