#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "common/ip_network.h"
#include "common/logger.h"

namespace zelvane::platform {

// The blocking routes this process has added and not yet deleted, one "<luid> <network>" per line
// of a file in the state directory. The file outlives the process on purpose: a blocking route is
// not tied to the adapter's life (on Linux it stays when the process dies), so the next start
// deletes what a crashed run left.
class BlockingRouteNote {
 public:
  struct Entry {
    std::uint64_t luid = 0;
    common::IpNetwork destination;
    bool operator==(const Entry&) const = default;
  };

  explicit BlockingRouteNote(std::filesystem::path file) : file_(std::move(file)) {}

  // Adding a noted entry and removing a missing one change nothing. The file is replaced whole
  // (written beside it, then renamed), and removed when the last entry goes.
  common::Error Add(const Entry& entry);
  common::Error Remove(const Entry& entry);
  // What the file holds; lines that do not read as an entry are skipped.
  std::vector<Entry> Read() const;

  // The note of this process's adapter: "blocking-routes" in the state directory.
  static std::filesystem::path DefaultFile();

 private:
  common::Error Write(const std::vector<Entry>& entries) const;

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
};

// Deletes the blocking routes that an earlier run noted in `file` and did not delete, each through
// the interface it was added on; what cannot be deleted stays noted for the next start.
void RemoveLeftoverBlockingRoutes(const std::filesystem::path& file, const common::LoggerPtr& log);

}  // namespace zelvane::platform
