#pragma once

// The client's small persistent data: typed key/value preferences in one file of the
// application-support folder, and secure entries (the remembered password) in the OS keyring.
// Every operation first initialises the store when that has not happened (or failed) before.
// Used on the UI thread.

#include <optional>

#include <QString>

namespace zelvane::client {

class StorageService {
 public:
  virtual ~StorageService() = default;

  // Loads the store (and runs the one-time migration from an older installation). False when the
  // store could not be read; the service stays usable and tries again at the next operation.
  virtual bool initialize() = 0;

  virtual std::optional<QString> getString(const QString& key) = 0;
  // False when the value could not be written (the previous value stays).
  virtual bool setString(const QString& key, const QString& value) = 0;
  virtual bool remove(const QString& key) = 0;
  virtual std::optional<bool> getBool(const QString& key) = 0;
  virtual bool setBool(const QString& key, bool value) = 0;

  // Secure entries: none (and a warning) where the host has no keyring; never a plaintext fallback.
  virtual std::optional<QString> getSecureString(const QString& key) = 0;
  virtual bool setSecureString(const QString& key, const QString& value) = 0;
  virtual bool removeSecureString(const QString& key) = 0;
};

}  // namespace zelvane::client
