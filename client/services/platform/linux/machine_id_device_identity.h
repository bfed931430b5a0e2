#pragma once

// The device name on Linux: the host name, "-", and this application's own identifier of the
// machine, derived from /etc/machine-id the way systemd derives application-specific ids
// (sd_id128_get_machine_app_specific): HMAC-SHA256 keyed by the machine id's 16 bytes over the
// application's 16-byte id, its first 16 bytes marked as a version-4 UUID, in 32 hex digits.
// The machine id itself is never shown: it is meant to stay on the machine, and another
// application cannot link our identifier to its own.

#include <functional>

#include <QByteArray>
#include <QString>

#include "services/platform/device_identity.h"

namespace zelvane::client {

class MachineIdDeviceIdentity final : public DeviceIdentity {
 public:
  using HostName = std::function<QString()>;

  // `machineIdFile`: "/etc/machine-id" in the application; `hostName`: QSysInfo::machineHostName.
  explicit MachineIdDeviceIdentity(QString machineIdFile = QStringLiteral("/etc/machine-id"), HostName hostName = {});

  // None when the host name is empty or the file does not hold a machine id (32 hex digits, not
  // all zero; a system not yet booted once writes "uninitialized").
  std::optional<QString> deviceName() override;

  // The application-specific id of `machineId` (16 bytes) for `applicationId` (16 bytes): 32
  // lower-case hex digits.
  static QString applicationSpecificId(const QByteArray& machineId, const QByteArray& applicationId);
  // This application's id (16 bytes): fixed, so the identifier stays the same across runs.
  static QByteArray applicationId();

 private:
  QString machineIdFile_;
  HostName hostName_;
};

}  // namespace zelvane::client
