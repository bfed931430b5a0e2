#pragma once

// A StorageService in memory, for tests of components that keep preferences. `failWrites` makes
// every write fail, as a full disk would.

#include <QMap>
#include <QString>

#include "services/config/storage_service.h"

namespace zelvane::client::testing {

class MemoryStorage final : public StorageService {
 public:
  bool initialize() override { return true; }
  std::optional<QString> getString(const QString& key) override { return find(strings, key); }
  bool setString(const QString& key, const QString& value) override { return put(strings, key, value); }
  bool remove(const QString& key) override {
    if (failWrites) return false;
    strings.remove(key);
    bools.remove(key);
    return true;
  }
  std::optional<bool> getBool(const QString& key) override { return find(bools, key); }
  bool setBool(const QString& key, bool value) override { return put(bools, key, value); }
  std::optional<QString> getSecureString(const QString& key) override { return find(secure, key); }
  bool setSecureString(const QString& key, const QString& value) override { return put(secure, key, value); }
  bool removeSecureString(const QString& key) override {
    if (failWrites) return false;
    secure.remove(key);
    return true;
  }

  QMap<QString, QString> strings;
  QMap<QString, bool> bools;
  QMap<QString, QString> secure;
  bool failWrites = false;

 private:
  template <class T>
  static std::optional<T> find(const QMap<QString, T>& map, const QString& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional<T>(*found);
  }
  template <class T>
  bool put(QMap<QString, T>& map, const QString& key, const T& value) {
    if (failWrites) return false;
    map.insert(key, value);
    return true;
  }
};

}  // namespace zelvane::client::testing
