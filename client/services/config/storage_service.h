#pragma once

// The client's small persistent data: typed key/value preferences in one file of the
// application-support folder, and secure entries (the remembered password) in the OS keyring.
// Every operation first initialises the store when that has not happened (or failed) before.
// Used on the UI thread.

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

namespace zelvane::client {

class StorageService {
 public:
  using SecureValueDone = std::function<void(std::optional<QString>)>;
  using SecureWriteDone = std::function<void(bool)>;

  virtual ~StorageService() = default;

  // Loads the store (and runs the one-time migration from an older installation). False when the
  // store could not be read; the service stays usable and tries again at the next operation.
  virtual bool initialize() = 0;

  // Preferences: synchronous, each write saved at once. A getter gives none when the key is
  // missing or holds a value of another type. A setter returns false when the value could not be
  // written (the previous value stays); `remove` removes a value of any type.
  virtual std::optional<QString> getString(const QString& key) = 0;
  virtual bool setString(const QString& key, const QString& value) = 0;
  virtual bool remove(const QString& key) = 0;
  virtual std::optional<bool> getBool(const QString& key) = 0;
  virtual bool setBool(const QString& key, bool value) = 0;
  virtual std::optional<qint64> getInt(const QString& key) = 0;
  virtual bool setInt(const QString& key, qint64 value) = 0;
  virtual std::optional<double> getDouble(const QString& key) = 0;
  virtual bool setDouble(const QString& key, double value) = 0;
  virtual std::optional<QStringList> getStringList(const QString& key) = 0;
  virtual bool setStringList(const QString& key, const QStringList& value) = 0;

  // Secure entries, in the OS keyring, which answers asynchronously: `done` runs once, from the
  // event loop (never inside the call), and not at all when `context` (never null) is destroyed
  // first.
  // Without a keyring: none / false and a warning; never a plaintext fallback. The caller hands
  // over the password already encrypted with SimpleEncryptor and gets that text back.
  virtual void getSecureString(const QString& key, QObject* context, SecureValueDone done) = 0;
  virtual void setSecureString(const QString& key, const QString& value, QObject* context, SecureWriteDone done) = 0;
  // Removing a missing entry succeeds.
  virtual void removeSecureString(const QString& key, QObject* context, SecureWriteDone done) = 0;
};

}  // namespace zelvane::client
