#pragma once

// Where the self-update keeps its installers and what the host says about them: the download
// folder (created private to the user), its free space, the installer's file name for a version,
// and the step that lets a verified installer run. Used on the UI thread; every call is
// synchronous and cheap (file-system metadata only).

#include <optional>

#include <QString>
#include <QtGlobal>

namespace zelvane::client {

class InstallerPlatform {
 public:
  virtual ~InstallerPlatform() = default;

  // The folder installers are downloaded into (not created by this call).
  virtual QString downloadDirectory() const = 0;
  // Creates the folder and its missing parents, the folder itself readable by the user only;
  // the failure's reason, none on success.
  virtual std::optional<QString> prepareDirectory() = 0;
  // Bytes a download into the folder may use; 0 when the host cannot tell.
  virtual qint64 availableSpace() const = 0;
  // "update_<version>" + the installer's suffix; the version is already checked as a safe name.
  virtual QString installerFileName(const QString& version) const = 0;
  // ".run" on Linux (".exe" on Windows).
  virtual QString installerSuffix() const = 0;
  // Lets the verified installer be run by the user only; false when it could not be done.
  virtual bool makeRunnable(const QString& path) = 0;
};

}  // namespace zelvane::client
