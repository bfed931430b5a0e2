#pragma once

#include <QString>

namespace zelvane::client {

// The client's full version: "version.txt" beside the executable, trimmed, read once; the build's
// version when the file is missing or unreadable.
class VersionInfo {
 public:
  static QString fullVersion();
  // The same from a given folder, uncached (tests).
  static QString readFrom(const QString& directory);
};

}  // namespace zelvane::client
