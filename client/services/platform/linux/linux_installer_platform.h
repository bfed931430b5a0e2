#pragma once

// Installers on Linux: `<cache folder>/updates` (QStandardPaths::CacheLocation by default),
// 0700; `update_<version>.run`, made 0700 once verified; the free space the file system reports
// for the folder (or for its nearest existing parent before it is made).

#include "services/platform/installer_platform.h"

namespace zelvane::client {

class LinuxInstallerPlatform : public InstallerPlatform {
 public:
  // `cacheFolder` empty: the application's cache location.
  explicit LinuxInstallerPlatform(QString cacheFolder = {});

  QString downloadDirectory() const override { return directory_; }
  std::optional<QString> prepareDirectory() override;
  qint64 availableSpace() const override;
  QString installerFileName(const QString& version) const override;
  QString installerSuffix() const override { return QStringLiteral(".run"); }
  bool makeRunnable(const QString& path) override;

 private:
  QString directory_;
};

}  // namespace zelvane::client
