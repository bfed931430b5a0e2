#pragma once

// The device id the about screen shows (process-wide: one instance in the registry). The first
// call works it out and every later call gives the same: the OS's device name (DeviceIdentity),
// else the identifier stored under the "device_id" preference, else a new random version-4 UUID,
// which is then stored there so that the next run shows it again. UI thread only.

#include <optional>

#include <QString>

#include "core/log.h"
#include "services/config/storage_service.h"
#include "services/platform/device_identity.h"

namespace zelvane::client {

class DeviceInfo {
 public:
  static inline const QString kPreferenceKey = QStringLiteral("device_id");

  // All three must outlive this object.
  DeviceInfo(DeviceIdentity& identity, StorageService& storage, Log& log);

  // Never empty. A new identifier that could not be stored is still kept for this process.
  QString getDeviceId();

 private:
  QString storedOrNew();

  DeviceIdentity& identity_;
  StorageService& storage_;
  Log& log_;
  std::optional<QString> id_;
};

}  // namespace zelvane::client
