/*
 * Serves the installer download on Windows: folder_ names, prepares and measures the download
 * directory, and InstallerLaunch checks the file.
 */
#include "services/platform/windows/qt/windows_installer_platform.h"

#include <limits>

#include "services/platform/windows/installer_launch.h"
#include "services/platform/windows/qt/windows_text.h"

namespace zelvane::client {

QString WindowsInstallerPlatform::downloadDirectory() const { return windows::pathFromUnit(folder_.Path()); }

std::optional<QString> WindowsInstallerPlatform::prepareDirectory() {
  if (const common::Error error = folder_.Prepare()) return windows::fromUnit(error.Text());
  return std::nullopt;
}

qint64 WindowsInstallerPlatform::availableSpace() const {
  const std::uint64_t bytes = folder_.AvailableSpace();
  // A count above the signed maximum would turn negative in the cast, so it is capped there.
  return bytes > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                : static_cast<qint64>(bytes);
}

bool WindowsInstallerPlatform::makeRunnable(const QString& path) {
  // Nothing is marked executable here; a Verify result that tests true means the file is refused.
  return !windows::InstallerLaunch::Verify(windows::pathToUnit(path));
}

}  // namespace zelvane::client
