#pragma once

// An auto-start entry held in memory, for tests: what the entry starts (none: no entry), whether
// it is disabled, and writes that can be made to fail or to not take effect.

#include <optional>

#include "services/platform/auto_start_entry.h"

namespace zelvane::client {

class MemoryAutoStartEntry final : public AutoStartEntry {
 public:
  QString systemName() const override { return QStringLiteral("fake"); }
  State query(const QString& executable) override;
  Change enable(const QString& executable) override;
  Change disable() override;

  std::optional<QString> program;  // the executable the entry starts; none: no entry
  bool hidden = false;
  bool failWrites = false;    // enable/disable report a failure and change nothing
  bool ignoreWrites = false;  // enable/disable report success and change nothing
  int writes = 0;             // enable and disable calls
};

}  // namespace zelvane::client
