#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "common/error.h"
#include "common/time_format.h"

namespace zelvane::common {

// Appends to a log file and keeps it under a size limit. Before a write that would take the file
// past `max_bytes`, the file is renamed to a backup named after the base name with the rotation
// time in UTC inserted before the extension (backend-2025-09-09T08-04-29.123.log), a new file is
// opened, and old backups are pruned: beyond `max_backups` (newest kept) and older than
// `max_age_days`. Zero for either disables that rule. Thread-safe: one lock around write and rotation.
class RotatingFileWriter {
 public:
  struct Options {
    std::filesystem::path path;
    std::uint64_t max_bytes = 100ULL * 1024 * 1024;
    int max_backups = 0;
    int max_age_days = 0;
    std::function<SystemTime()> now = [] { return std::chrono::system_clock::now(); };
  };

  explicit RotatingFileWriter(Options options);
  ~RotatingFileWriter();
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  Error Write(std::string_view data);
  Error Sync();

  // The name a backup made at `time` gets, beside the log file.
  std::filesystem::path BackupPath(SystemTime time) const;

 private:
  Error OpenLocked();
  Error RotateLocked();
  void PruneLocked();

  Options options_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace zelvane::common
