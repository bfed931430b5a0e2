/*
 * Keeps one map per value type, plus one for secure entries, and passes all reads through find()
 * and all value writes through put(). Plain calls answer at once; secure calls do their work at
 * once too, but deliver the result through later(). The maps are public, so a test can seed or
 * inspect them directly, past failWrites.
 */
#pragma once

// A StorageService in memory, for tests of components that keep preferences. `failWrites` makes
// every write fail, as a full disk would (secure writes too, as a host without a keyring would).
// Secure entries answer from the event loop, as the keyring does.

#include <QMap>
#include <QString>
#include <QStringList>

#include "services/config/storage_service.h"

namespace zelvane::client::testing {

class MemoryStorage final : public StorageService {
 public:
  bool initialize() override { return true; }
  std::optional<QString> getString(const QString& key) override { return find(strings, key); }
  bool setString(const QString& key, const QString& value) override { return put(strings, key, value); }
  // Clears the key from every plain map, since the same key may hold a value in several of them.
  // Secure entries are untouched, and a missing key still counts as success.
  bool remove(const QString& key) override {
    if (failWrites) return false;
    strings.remove(key);
    bools.remove(key);
    ints.remove(key);
    doubles.remove(key);
    stringLists.remove(key);
    return true;
  }
  std::optional<bool> getBool(const QString& key) override { return find(bools, key); }
  bool setBool(const QString& key, bool value) override { return put(bools, key, value); }
  std::optional<qint64> getInt(const QString& key) override { return find(ints, key); }
  bool setInt(const QString& key, qint64 value) override { return put(ints, key, value); }
  std::optional<double> getDouble(const QString& key) override { return find(doubles, key); }
  bool setDouble(const QString& key, double value) override { return put(doubles, key, value); }
  std::optional<QStringList> getStringList(const QString& key) override { return find(stringLists, key); }
  bool setStringList(const QString& key, const QStringList& value) override { return put(stringLists, key, value); }

  void getSecureString(const QString& key, QObject* context, SecureValueDone done) override {
    // The value is looked up now, not when done runs, so a write made in between does not change
    // this answer.
    later(context, [done, value = find(secure, key)] { done(value); });
  }
  void setSecureString(const QString& key, const QString& value, QObject* context, SecureWriteDone done) override {
    later(context, [done, ok = put(secure, key, value)] { done(ok); });
  }
  void removeSecureString(const QString& key, QObject* context, SecureWriteDone done) override {
    // The comma makes the result true even if the key was absent; with failWrites set, the entry
    // is not touched.
    const bool ok = !failWrites && (secure.remove(key), true);
    later(context, [done, ok] { done(ok); });
  }

  QMap<QString, QString> strings;
  QMap<QString, bool> bools;
  QMap<QString, qint64> ints;
  QMap<QString, double> doubles;
  QMap<QString, QStringList> stringLists;
  QMap<QString, QString> secure;
  bool failWrites = false;

 private:
  template <class T>
  static std::optional<T> find(const QMap<QString, T>& map, const QString& key) {
    // A key stored under another type is not found here: after setInt, getString still gives
    // nullopt.
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional<T>(*found);
  }
  template <class T>
  bool put(QMap<QString, T>& map, const QString& key, const T& value) {
    if (failWrites) return false;
    map.insert(key, value);
    return true;
  }
  template <class F>
  static void later(QObject* context, F answer) {
    // Queued even on the same thread, so done never runs inside the call that asked for it. If
    // context is destroyed first, the answer is dropped.
    QMetaObject::invokeMethod(context, std::move(answer), Qt::QueuedConnection);
  }
};

}  // namespace zelvane::client::testing
