/*
 * Resolves the device id lazily and caches it in id_. A non-empty OS name wins and is not written
 * to storage; storedOrNew runs only when there is none.
 */
#include "services/device/device_info.h"

#include <QUuid>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("DeviceInfo");

}  // namespace

DeviceInfo::DeviceInfo(DeviceIdentity& identity, StorageService& storage, Log& log)
    : identity_(identity), storage_(storage), log_(log) {}

QString DeviceInfo::getDeviceId() {
  if (!id_) {
    std::optional<QString> name = identity_.deviceName();
    id_ = name && !name->isEmpty() ? *name : storedOrNew();
  }
  return *id_;
}

QString DeviceInfo::storedOrNew() {
  const std::optional<QString> stored = storage_.getString(kPreferenceKey);
  // An empty stored string counts as absent, so the fresh id below replaces it.
  if (stored && !stored->isEmpty()) return *stored;
  const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (!storage_.setString(kPreferenceKey, fresh)) {
    log_.warning(kModule, QStringLiteral("Failed to store the device id: a new one is made at the next start"));
  }
  return fresh;
}

}  // namespace zelvane::client
