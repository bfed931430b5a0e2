#pragma once

// The installation's device UUID and the device salt derived from it, with which downloaded
// configuration files are encrypted (and which the backend derives the same way from the UUID the
// UI sends). The UUID lives in "device_salt_uuid.txt" of the configuration folder (mode 0600,
// the canonical 36-character text without a line end); a missing, empty or invalid file gets a
// new random version-4 UUID. Deleting the file makes earlier configuration files unreadable.
// UI thread only; log module "DeviceSaltManager".

#include <optional>

#include <QString>

#include "core/log.h"

namespace zelvane::client {

class DeviceSaltManager {
 public:
  // `configFolder`: the "configs" folder of the application-support folder (created when missing).
  DeviceSaltManager(Log& log, QString configFolder);

  // The UUID from the file (cached after the first call), or a new one saved there. None only when
  // a new UUID could not be saved: one that would not survive a restart would make the files
  // encrypted with its salt unreadable then.
  std::optional<QString> getDeviceUuid();
  // saltOf(getDeviceUuid()); none when there is no UUID.
  std::optional<QString> getDeviceSalt();

  // The first 16 lower-case hexadecimal digits of SHA-256(UUID text, configuration salt constant).
  static QString saltOf(const QString& deviceUuid);
  // Whether trimmed `text` is a version-4 UUID in canonical form, in either case.
  static bool isValidUuid(const QString& text);

 private:
  std::optional<QString> readUuidFile();
  bool saveUuidFile(const QString& uuid);

  Log& log_;
  QString configFolder_;
  QString path_;
  std::optional<QString> cached_;
};

}  // namespace zelvane::client
