#pragma once

// The self-update's installers on Windows: downloaded into "updates" under the user's temporary
// folder (made private to the user), named update_<version>.exe, and let run only when their
// Authenticode signature is one the system trusts (besides the update's own hash and signature).

#include "services/platform/installer_platform.h"
#include "services/platform/windows/update_download_folder.h"

namespace zelvane::client {

class WindowsInstallerPlatform final : public InstallerPlatform {
 public:
  QString downloadDirectory() const override;
  std::optional<QString> prepareDirectory() override;
  qint64 availableSpace() const override;
  QString installerFileName(const QString& version) const override {
    return QStringLiteral("update_") + version + installerSuffix();
  }
  QString installerSuffix() const override { return QStringLiteral(".exe"); }
  bool makeRunnable(const QString& path) override;

 private:
  windows::UpdateDownloadFolder folder_;
};

}  // namespace zelvane::client
