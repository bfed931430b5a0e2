#pragma once

// The auto-start entry on Windows: the value "Zelvane Client" under the user's Run key, read and
// written through reg.exe (RegRunEntry). A Run value has no "disabled" form.

#include "services/platform/auto_start_entry.h"
#include "services/platform/windows/reg_run_entry.h"

namespace zelvane::client {

class RunKeyAutoStartEntry final : public AutoStartEntry {
 public:
  QString systemName() const override;
  State query(const QString& executable) override;
  Change enable(const QString& executable) override;
  Change disable() override;

 private:
  windows::RegRunEntry entry_;
};

}  // namespace zelvane::client
