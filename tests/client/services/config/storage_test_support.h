#pragma once

// What the storage suites share: a temporary application-support folder with the store's files
// named in it, and a look at what lies on disk.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace zelvane::client::testing {

struct StorageFolder {
  QTemporaryDir root;
  QString folder() const { return root.path() + QStringLiteral("/com.zelvane/zelvane_client"); }
  QString preferencesFile() const { return folder() + QStringLiteral("/preferences.json"); }
  QString legacyFile() const { return root.path() + QStringLiteral("/config/Zelvane/Zelvane Client/shared_preferences.json"); }
};

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permission bits as octal text ("600"), for readable failures.
inline QString modeOf(const QString& path) {
  const QFileDevice::Permissions p = QFileInfo(path).permissions();
  const auto digit = [&](QFileDevice::Permission r, QFileDevice::Permission w, QFileDevice::Permission x) {
    return QString::number((p & r ? 4 : 0) + (p & w ? 2 : 0) + (p & x ? 1 : 0));
  };
  return digit(QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner) +
         digit(QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup) +
         digit(QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther);
}

}  // namespace zelvane::client::testing
