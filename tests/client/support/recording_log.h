#pragma once

// A Log that keeps every line, for tests that check what a component logged.

#include <QList>
#include <QString>

#include "core/log.h"

namespace zelvane::client::testing {

class RecordingLog final : public Log {
 public:
  struct Line {
    LogLevel level;
    QString module;
    QString message;
    QString error;
  };

  void write(LogLevel level, const QString& module, const QString& message, const QString& error = {}) override {
    lines.append({level, module, message, error});
  }
  // Whether a line of `module` at `level` contains `part`.
  bool has(LogLevel level, const QString& module, const QString& part) const {
    for (const Line& line : lines) {
      if (line.level == level && line.module == module && line.message.contains(part)) return true;
    }
    return false;
  }

  QList<Line> lines;
};

}  // namespace zelvane::client::testing
