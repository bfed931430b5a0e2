#pragma once

// Keys whose values are secure entries (in the keyring), never preferences in the file.

#include <QString>

namespace zelvane::client {

inline bool isSecureKey(const QString& key) { return key == QStringLiteral("password"); }

}  // namespace zelvane::client
