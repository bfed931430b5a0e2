/*
 * Appends log data to one file and turns that file into a time-stamped backup when the next write
 * would not fit. Write opens the file on first use, rotates if needed and flushes; RotateLocked
 * renames, prunes and reopens. The methods ending in Locked expect the caller to hold mutex_.
 * Backups are recognised by name alone, so FormatBackupTime and ParseBackupTime must keep to the
 * same layout.
 */
#include "common/rotating_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/file_open.h"

namespace zelvane::common {
namespace {

namespace fs = std::filesystem;

// Only the length, 23, is used: it turns away text of another size before the fixed offsets are
// read.
constexpr std::string_view kBackupTimeLayout = "YYYY-MM-DDTHH-MM-SS.mmm";

// Zero-padded widths let ParseBackupTime read by offset. The time uses hyphens because Windows
// file names cannot hold colons.
std::string FormatBackupTime(SystemTime time) {
  const CivilTime c = ToUtcCivil(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     c.millisecond);
}

// Parses the UTC time of FormatBackupTime; false when `text` is not one.
bool ParseBackupTime(std::string_view text, SystemTime& time) {
  if (text.size() != kBackupTimeLayout.size()) return false;
  int parts[7];
  const std::size_t offsets[7] = {0, 5, 8, 11, 14, 17, 20};
  const std::size_t widths[7] = {4, 2, 2, 2, 2, 2, 3};
  // 2025-09-09T08-04-29.123 gives the parts 2025, 9, 9, 8, 4, 29 and 123.
  for (int i = 0; i < 7; ++i) {
    int value = 0;
    for (std::size_t k = 0; k < widths[i]; ++k) {
      const char c = text[offsets[i] + k];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    parts[i] = value;
  }
  using namespace std::chrono;
  const auto date = year_month_day{year{parts[0]}, month{static_cast<unsigned>(parts[1])},
                                   day{static_cast<unsigned>(parts[2])}};
  // Turns away dates that do not exist, such as February 30.
  if (!date.ok()) return false;
  time = sys_days{date} + hours{parts[3]} + minutes{parts[4]} + seconds{parts[5]} + milliseconds{parts[6]};
  return true;
}

Error ErrnoError(const std::string& action, int error_number) {
  return MakeError(fmt::format("{}: {}", action, std::strerror(error_number)));
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(Options options) : options_(std::move(options)) {
  // Zero selects the default of 100 MiB; it does not mean "no limit".
  if (options_.max_bytes == 0) options_.max_bytes = 100ULL * 1024 * 1024;
}

RotatingFileWriter::~RotatingFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

fs::path RotatingFileWriter::BackupPath(SystemTime time) const {
  const fs::path& path = options_.path;
  // logs/backend.log splits into the stem "backend" and the extension ".log", and the stamp goes
  // between them.
  return path.parent_path() /
         (path.stem().string() + "-" + FormatBackupTime(time) + path.extension().string());
}

Error RotatingFileWriter::Write(std::string_view data) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr) {
    if (Error error = OpenLocked()) return error;
  }
  // A write that alone exceeds the limit still goes out, into a fresh file.
  if (size_ > 0 && size_ + data.size() > options_.max_bytes) {
    // With a limit of 100 and 90 bytes in the file, 10 more still fit, while 11 rotate first.
    if (Error error = RotateLocked()) return error;
  }
  if (std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    return ErrnoError("failed to write log file " + options_.path.string(), errno);
  }
  size_ += data.size();
  // Log entries must survive a crash of the process, so nothing waits in the buffer.
  std::fflush(file_);
  return Error();
}

// Succeeds with nothing to do while no file is open. fflush hands the bytes to the operating
// system; it does not force them onto the disk.
Error RotatingFileWriter::Sync() {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr && std::fflush(file_) != 0) {
    return ErrnoError("failed to flush log file " + options_.path.string(), errno);
  }
  return Error();
}

Error RotatingFileWriter::OpenLocked() {
  std::error_code ec;
  if (auto dir = options_.path.parent_path(); !dir.empty()) fs::create_directories(dir, ec);
  file_ = OpenFile(options_.path, "ab");
  if (file_ == nullptr) return ErrnoError("failed to open log file " + options_.path.string(), errno);
  const auto existing = fs::file_size(options_.path, ec);
  // The file is opened for appending, so bytes from an earlier run count toward the limit. If the
  // size cannot be read, counting starts at 0.
  size_ = ec ? 0 : existing;
  return Error();
}

Error RotatingFileWriter::RotateLocked() {
  // Closed before the rename, since Windows usually refuses to rename an open file. file_ is
  // cleared so that, if reopening fails, the next Write tries to open the file again instead of
  // using a closed handle.
  std::fclose(file_);
  file_ = nullptr;
  // Two rotations within one millisecond would otherwise overwrite the first backup.
  SystemTime stamp = options_.now();
  std::error_code ec;
  while (fs::exists(BackupPath(stamp), ec)) stamp += std::chrono::milliseconds(1);
  fs::rename(options_.path, BackupPath(stamp), ec);
  if (ec) {
    // Keep logging into the old file rather than losing entries.
    Error reopened = OpenLocked();
    return reopened ? reopened : MakeError("failed to rotate log file " + options_.path.string() + ": " + ec.message());
  }
  PruneLocked();
  return OpenLocked();
}

void RotatingFileWriter::PruneLocked() {
  if (options_.max_backups <= 0 && options_.max_age_days <= 0) return;
  const fs::path dir = options_.path.parent_path().empty() ? fs::path(".") : options_.path.parent_path();
  const std::string prefix = options_.path.stem().string() + "-";
  const std::string extension = options_.path.extension().string();

  std::vector<std::pair<SystemTime, fs::path>> backups;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // The size check leaves at least one character for the stamp, so the subtraction below cannot
    // wrap around. The live file's own name is too short to pass it.
    if (name.size() <= prefix.size() + extension.size() || !name.starts_with(prefix) || !name.ends_with(extension)) {
      continue;
    }
    SystemTime time;
    const auto stamp = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - extension.size());
    if (ParseBackupTime(stamp, time)) backups.emplace_back(time, entry.path());
  }
  // Newest first, so the index below ranks the backups by age.
  std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  const SystemTime cutoff = options_.now() - std::chrono::hours(24) * options_.max_age_days;
  for (std::size_t i = 0; i < backups.size(); ++i) {
    // With max_backups at 3, indexes 0 to 2 stay and 3 onward go. With max_age_days at 7, the
    // cutoff lies 168 hours back. Either rule alone is enough to remove a backup.
    const bool too_many = options_.max_backups > 0 && i >= static_cast<std::size_t>(options_.max_backups);
    const bool too_old = options_.max_age_days > 0 && backups[i].first < cutoff;
    if (too_many || too_old) fs::remove(backups[i].second, ec);
  }
}

}  // namespace zelvane::common
