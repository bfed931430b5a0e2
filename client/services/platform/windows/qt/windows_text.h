#pragma once

// Between the Qt adapters and the Windows units: Qt's UTF-16 QString and the units' UTF-8 texts,
// paths in the system's form (backslashes) for the units, Qt's form (slashes) back.

#include <string>
#include <string_view>

#include <QDir>
#include <QString>

namespace zelvane::client::windows {

inline std::string toUnit(const QString& text) { return text.toStdString(); }
inline std::string pathToUnit(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }
inline QString fromUnit(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString pathFromUnit(std::string_view path) { return QDir::fromNativeSeparators(fromUnit(path)); }

}  // namespace zelvane::client::windows
