#pragma once

// The time source of the log: microseconds since the epoch (UTC). Injected so tests give lines
// and file names a known time.

#include <chrono>
#include <functional>

#include <QtGlobal>

namespace zelvane::client {

using LogClock = std::function<qint64()>;

inline qint64 systemLogClock() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zelvane::client
