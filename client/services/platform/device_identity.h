#pragma once

// What this OS tells about the machine for the device id the about screen shows: a name made of
// the machine's host name, "-", and an identifier of this machine. Asked once per process, on
// the UI thread; it reads local files only.

#include <optional>

#include <QString>

namespace zelvane::client {

class DeviceIdentity {
 public:
  virtual ~DeviceIdentity() = default;

  // None when the OS does not tell one (then DeviceInfo falls back to its stored identifier).
  virtual std::optional<QString> deviceName() = 0;
};

}  // namespace zelvane::client
