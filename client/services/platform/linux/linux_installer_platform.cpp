/*
 * Builds paths under one updates folder fixed at construction and uses owner-only permissions for
 * both the folder and the installers in it. prepareDirectory() has to succeed before anything is
 * downloaded there, while availableSpace() can be asked earlier.
 */
#include "services/platform/linux/linux_installer_platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

namespace zelvane::client {

LinuxInstallerPlatform::LinuxInstallerPlatform(QString cacheFolder) {
  if (cacheFolder.isEmpty()) cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  directory_ = QDir(cacheFolder).filePath(QStringLiteral("updates"));
}

std::optional<QString> LinuxInstallerPlatform::prepareDirectory() {
  // mkpath also succeeds when the folder already exists, so repeated calls are fine and set the
  // permissions again.
  if (!QDir().mkpath(directory_)) return QStringLiteral("cannot create %1").arg(directory_);
  // Installers are run from here: nobody else may place or change a file in it.
  if (!QFile::setPermissions(directory_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    return QStringLiteral("cannot make %1 private").arg(directory_);
  }
  return std::nullopt;
}

qint64 LinuxInstallerPlatform::availableSpace() const {
  // Before the folder exists, the file system it will be made on.
  QFileInfo existing(directory_);
  while (!existing.exists() && !existing.isRoot()) existing.setFile(existing.absolutePath());
  // If only /home/u/.cache exists on the way to /home/u/.cache/app/updates, the loop stops there
  // and that file system is measured.
  const QStorageInfo storage(existing.absoluteFilePath());
  if (!storage.isValid() || !storage.isReady()) return 0;
  // QStorageInfo reports an unknown size as -1; callers get 0 instead.
  return std::max<qint64>(storage.bytesAvailable(), 0);
}

QString LinuxInstallerPlatform::installerFileName(const QString& version) const {
  return QStringLiteral("update_") + version + installerSuffix();
}

bool LinuxInstallerPlatform::makeRunnable(const QString& path) {
  // Replaces the whole mode, so group and others lose any access they had.
  return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace zelvane::client
