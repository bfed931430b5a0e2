#pragma once

// What the log suites share: a known time and the lines of a file.

#include <QFile>
#include <QStringList>

namespace zelvane::client::testing {

// 2024-03-05 06:07:09.042 UTC: 14:07:09.042 in the suites' zone (UTC+8).
inline constexpr qint64 kLogTestTimeUs = 1709618829042000;
inline const QString kLogTestTimeText = QStringLiteral("2024-03-05 14:07:09.042");

inline QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace zelvane::client::testing
