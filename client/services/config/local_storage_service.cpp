/*
 * Serves typed preferences from memory, backed by one file, and passes secure entries to a
 * separate store. The preference methods call initialize first, which loads the file, merges an
 * older installation's preferences once and creates the configuration folder. A change is made on
 * a copy that save writes to disk before it replaces entries_, so memory does not run ahead of the
 * file. Secure entries are handled by callbacks and are not kept in entries_.
 */
#include "services/config/local_storage_service.h"

#include <utility>

#include <QDir>
#include <QFile>

#include "services/config/legacy_preferences.h"
#include "services/config/secure_keys.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("StorageService");
// Kept among the ordinary preferences, so it is written in the same save as the migrated entries.
const QString kMigrationDoneKey = QStringLiteral("_migration_from_legacy_completed");

// Creates `path` (and its parents) when missing; the folder itself owner-only.
bool makeOwnerOnlyFolder(const QString& path, QString& cause) {
  // An existing folder is accepted with whatever permissions it has.
  if (QDir(path).exists()) return true;
  if (!QDir().mkpath(path) ||
      !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    cause = QStringLiteral("cannot create the folder %1").arg(path);
    return false;
  }
  return true;
}

// Keeps an empty folder from turning into "/preferences.json" at the root of the file system; load
// refuses an empty folder before the file is used.
QString folderOrEmpty(const QString& folder, const QString& name) {
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

}  // namespace

// file_ is built from folder_, and members are initialised in the order of their declaration, so
// folder_ has to stay declared before file_.
LocalStorageService::LocalStorageService(Log& log, SecureEntryStore& secureEntries, const StorageLocations& locations,
                                         QString legacyKeyPrefix)
    : log_(log),
      secureEntries_(secureEntries),
      folder_(locations.applicationSupportFolder()),
      configFolder_(locations.configsFolder()),
      legacyFile_(locations.legacyPreferencesFile()),
      legacyKeyPrefix_(std::move(legacyKeyPrefix)),
      file_(folderOrEmpty(folder_, QStringLiteral("preferences.json"))) {}

// Called at the start of every operation; after one success it returns at once. initialized_ is
// set only at the end, so after a failure the next call goes through all steps again.
bool LocalStorageService::initialize() {
  if (initialized_) return true;
  QString cause;
  if (!load(cause)) {
    log_.error(kModule, QStringLiteral("Failed to initialize linux storage: ") + cause);
    return false;
  }
  // Has to follow load, as the marker is looked for in the loaded entries. Its outcome is not
  // checked.
  migrateLegacy();
  if (!makeOwnerOnlyFolder(configFolder_, cause)) {
    log_.error(kModule, QStringLiteral("Failed to initialize linux storage: ") + cause);
    return false;
  }
  initialized_ = true;
  return true;
}

bool LocalStorageService::load(QString& cause) {
  if (folder_.isEmpty()) {
    cause = QStringLiteral("this environment names no application-support folder");
    return false;
  }
  if (!makeOwnerOnlyFolder(folder_, cause)) return false;
  PreferencesFile::Loaded loaded = file_.load();
  switch (loaded.status) {
    case PreferencesFile::Loaded::Status::Ok:
      entries_ = std::move(loaded.entries);
      return true;
    case PreferencesFile::Loaded::Status::CorruptKept:
      log_.warning(kModule, QStringLiteral("The preferences file was corrupt and is kept as %1; starting with no "
                                           "preferences")
                                .arg(loaded.keptAs));
      // The migration marker is lost with the other entries, so the older installation's
      // preferences are merged again.
      entries_.clear();
      return true;
    case PreferencesFile::Loaded::Status::Failed:
      // A file that could not be loaded stops the initialisation. Going on with no entries would
      // let the next save replace it.
      break;
  }
  cause = loaded.error;
  return false;
}

// Runs until it has once succeeded; a failure never fails the start-up and is tried again at the
// next one.
void LocalStorageService::migrateLegacy() {
  const auto done = entries_.constFind(kMigrationDoneKey);
  // Only the boolean true counts as done; the same key with a value of another type does not.
  if (done != entries_.cend() && *done == PreferenceValue(true)) return;
  // The marker is not set here, so the migration can still happen at a later start that does name
  // a file.
  if (legacyFile_.isEmpty()) return;
  Preferences merged = entries_;
  // A missing older file also returns true, so the marker is set and a file that appears later is
  // not read.
  if (!mergeLegacyPreferences(legacyFile_, legacyKeyPrefix_, merged, log_, kModule)) return;
  merged.insert(kMigrationDoneKey, true);
  // If this fails, entries_ has neither the marker nor the merged values, which leaves the
  // migration to the next start.
  save(std::move(merged));
}

template <class T>
std::optional<T> LocalStorageService::get(const QString& key) {
  if (!initialize()) return std::nullopt;
  const auto found = entries_.constFind(key);
  // A value of another type is treated like a missing one, without conversion: after setInt("n",
  // 5), getDouble("n") returns nothing.
  if (found == entries_.cend() || !std::holds_alternative<T>(*found)) return std::nullopt;
  return std::get<T>(*found);
}

bool LocalStorageService::put(const QString& key, PreferenceValue value) {
  if (!initialize()) return false;
  if (isSecureKey(key)) {
    log_.warning(kModule, QStringLiteral("%1 is a secure entry and is never kept among the preferences").arg(key));
    return false;
  }
  // Every change copies all entries and writes the whole file, so storing many values one by one
  // costs a full write each.
  Preferences changed = entries_;
  changed.insert(key, std::move(value));
  return save(std::move(changed));
}

bool LocalStorageService::save(Preferences entries) {
  QString error;
  if (!file_.save(entries, error)) {
    log_.warning(kModule, QStringLiteral("Failed to save the preferences: ") + error);
    return false;
  }
  // Reached only after the file was written; on failure the getters go on returning the old
  // values.
  entries_ = std::move(entries);
  return true;
}

std::optional<QString> LocalStorageService::getString(const QString& key) { return get<QString>(key); }
bool LocalStorageService::setString(const QString& key, const QString& value) { return put(key, value); }
std::optional<bool> LocalStorageService::getBool(const QString& key) { return get<bool>(key); }
bool LocalStorageService::setBool(const QString& key, bool value) { return put(key, value); }
std::optional<qint64> LocalStorageService::getInt(const QString& key) { return get<qint64>(key); }
bool LocalStorageService::setInt(const QString& key, qint64 value) { return put(key, value); }
std::optional<double> LocalStorageService::getDouble(const QString& key) { return get<double>(key); }
bool LocalStorageService::setDouble(const QString& key, double value) { return put(key, value); }
std::optional<QStringList> LocalStorageService::getStringList(const QString& key) { return get<QStringList>(key); }
bool LocalStorageService::setStringList(const QString& key, const QStringList& value) { return put(key, value); }

bool LocalStorageService::remove(const QString& key) {
  if (!initialize()) return false;
  // Removing an absent key succeeds without writing the file.
  if (!entries_.contains(key)) return true;
  Preferences changed = entries_;
  changed.remove(key);
  return save(std::move(changed));
}

void LocalStorageService::getSecureString(const QString& key, QObject* context, SecureValueDone done) {
  // The result is ignored: the secure store is asked even when the preferences could not be
  // loaded.
  initialize();
  secureEntries_.read(key, context, [this, key, done = std::move(done)](const SecureEntryResult& result) {
    if (result.status == SecureEntryResult::Status::Failed) {
      log_.warning(kModule, QStringLiteral("No keyring answered for the secure entry %1: %2").arg(key, result.error));
    }
    // The caller gets no value both when the entry is absent and when the store failed; only the
    // log tells the two apart.
    done(result.status == SecureEntryResult::Status::Ok ? std::optional<QString>(result.value) : std::nullopt);
  });
}

void LocalStorageService::setSecureString(const QString& key, const QString& value, QObject* context,
                                          SecureWriteDone done) {
  initialize();
  // The callback uses log_ through `this`, so the service has to be alive when the store answers.
  secureEntries_.write(key, value, context, [this, key, done = std::move(done)](const SecureEntryResult& result) {
    if (result.status != SecureEntryResult::Status::Ok) {
      log_.warning(kModule, QStringLiteral("The secure entry %1 was not stored, no keyring: %2").arg(key, result.error));
    }
    done(result.status == SecureEntryResult::Status::Ok);
  });
}

void LocalStorageService::removeSecureString(const QString& key, QObject* context, SecureWriteDone done) {
  initialize();
  secureEntries_.remove(key, context, [this, key, done = std::move(done)](const SecureEntryResult& result) {
    if (result.status != SecureEntryResult::Status::Ok) {
      log_.warning(kModule, QStringLiteral("The secure entry %1 was not removed: %2").arg(key, result.error));
    }
    // Any status but Ok counts as failure, so the answer for an entry that never existed depends
    // on what the store reports.
    done(result.status == SecureEntryResult::Status::Ok);
  });
}

}  // namespace zelvane::client
