#pragma once

// Runs a verified installer silently: the file itself (no shell) with the single argument "/S",
// then 2 s, then at most 10 s more (on the clock). Exit code 0, or still running after those
// 12 s, is success; another exit code, a crash or a failure to start is the failure's text
// ("Installation failed with exit code: N", ...). An installer still running is left to finish:
// its QProcess has no parent and deletes itself when the process ends, so neither this object
// nor the client's exit stops it.

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "core/clock.h"

class QProcess;

namespace zelvane::client {

class InstallerRun {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{2000};
  static constexpr std::chrono::milliseconds kFurtherWait{10000};

  // None: the installer ran (or runs on); else why not.
  using Done = std::function<void(std::optional<QString> error)>;

  // `done` runs once from the event loop, not when `context` is gone first.
  static void start(const QString& path, Clock& clock, QObject* context, Done done);
};

}  // namespace zelvane::client
