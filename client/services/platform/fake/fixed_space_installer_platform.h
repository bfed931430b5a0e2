#pragma once

// The Linux installer platform on a folder a test chooses, with a free-space figure the test
// sets instead of the file system's.

#include "services/platform/linux/linux_installer_platform.h"

namespace zelvane::client::fake {

class FixedSpaceInstallerPlatform final : public LinuxInstallerPlatform {
 public:
  FixedSpaceInstallerPlatform(QString cacheFolder, qint64 freeBytes)
      : LinuxInstallerPlatform(std::move(cacheFolder)), freeBytes_(freeBytes) {}

  qint64 availableSpace() const override { return freeBytes_; }
  void setAvailableSpace(qint64 bytes) { freeBytes_ = bytes; }

 private:
  qint64 freeBytes_;
};

}  // namespace zelvane::client::fake
