#include "common/blocking_route_note.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/network_interface.h"
#include "platform/process.h"

namespace zelvane::platform {

using common::Error;
using common::Field;
using common::String;

std::filesystem::path BlockingRouteNote::DefaultFile() { return StateDirectory() / "blocking-routes"; }

std::vector<BlockingRouteNote::Entry> BlockingRouteNote::Read() const {
  std::vector<Entry> entries;
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string luid_text, network, rest;
    if (!(fields >> luid_text >> network) || (fields >> rest)) continue;
    std::uint64_t luid = 0;
    const char* end = luid_text.data() + luid_text.size();
    if (const auto [at, failure] = std::from_chars(luid_text.data(), end, luid); failure != std::errc() || at != end) continue;
    const auto destination = common::ParseIpNetwork(network);
    if (!destination) continue;
    entries.push_back({luid, *destination});
  }
  return entries;
}

Error BlockingRouteNote::Write(const std::vector<Entry>& entries) const {
  std::error_code failure;
  if (entries.empty()) {
    std::filesystem::remove(file_, failure);
    return failure ? common::MakeError("remove " + file_.string() + ": " + failure.message()) : Error();
  }
  std::filesystem::create_directories(file_.parent_path(), failure);
  const std::filesystem::path temporary = file_.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const Entry& entry : entries) out << entry.luid << ' ' << entry.destination.ToString() << '\n';
    out.flush();
    if (!out) return common::MakeError("write " + temporary.string() + " failed");
  }
  std::filesystem::rename(temporary, file_, failure);
  return failure ? common::MakeError("rename " + file_.string() + ": " + failure.message()) : Error();
}

Error BlockingRouteNote::Add(const Entry& entry) {
  std::lock_guard lock(mutex_);
  auto entries = Read();
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return Error();
  entries.push_back(entry);
  return Write(entries);
}

Error BlockingRouteNote::Remove(const Entry& entry) {
  std::lock_guard lock(mutex_);
  auto entries = Read();
  if (std::erase(entries, entry) == 0) return Error();
  return Write(entries);
}

void RemoveLeftoverBlockingRoutes(const std::filesystem::path& file, const common::LoggerPtr& log) {
  BlockingRouteNote note(file);
  for (const auto& entry : note.Read()) {
    const auto host = NewNetworkInterface(entry.luid, "leftover", log);
    if (Error error = host->DeleteBlockingRoute(entry.destination)) {
      log->Error("Failed to delete a blocking route an earlier run left", String("destination", entry.destination.ToString()),
                 Field{"error", error});
      continue;
    }
    log->Warn("Deleted a blocking route an earlier run left", String("destination", entry.destination.ToString()));
    if (Error error = note.Remove(entry)) log->Warn("Failed to update the blocking route note", Field{"error", error});
  }
  // Lines that never read as an entry would otherwise stay forever.
  if (note.Read().empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
}

}  // namespace zelvane::platform
