#pragma once

// The update dialogs' texts are given in both interface languages; this picks one.

#include <QString>

namespace zelvane::client {

inline QString pickUpdateText(bool english, const char* en, const char* zh) {
  return QString::fromUtf8(english ? en : zh);
}

}  // namespace zelvane::client
