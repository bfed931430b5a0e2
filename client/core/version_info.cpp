/*
 * Finds the client's version text in a file, with the version compiled into the build as the
 * fallback.
 */
#include "core/version_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "build_settings.h"

namespace zelvane::client {

QString VersionInfo::readFrom(const QString& directory) {
  QFile file(QDir(directory).filePath(QStringLiteral("version.txt")));
  // A version is one short line; anything longer is not one.
  if (file.open(QIODevice::ReadOnly)) {
    const QString text = QString::fromUtf8(file.read(256)).trimmed();
    // Trimming came first, so "1.2\n" passes as "1.2", while "1.2\nx" still holds a newline and
    // falls back.
    if (!text.isEmpty() && !text.contains(QLatin1Char('\n'))) return text;
  }
  return QString::fromUtf8(build::kAppVersion.data(), static_cast<qsizetype>(build::kAppVersion.size()));
}

QString VersionInfo::fullVersion() {
  static const QString version = readFrom(QCoreApplication::applicationDirPath());
  return version;
}

}  // namespace zelvane::client
