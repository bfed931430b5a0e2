/*
 * Turns a comma-separated route text into IPv4 networks, and into a canonical string for comparing
 * two such texts. Parsing splits the text into trimmed views and skips a bad entry without failing
 * the list. The canonical string is built from the parsed networks, so the spelling and order of
 * entries don't affect it.
 */
#include "engine/custom_routes.h"

#include <algorithm>

namespace zelvane::engine {
namespace {

using common::String;

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Every non-empty trimmed entry.
std::vector<std::string_view> Entries(std::string_view text) {
  // These are views into the caller's text, which must outlive them.
  std::vector<std::string_view> entries;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view entry = Trim(text.substr(0, comma));
    if (!entry.empty()) entries.push_back(entry);
    // The last entry must leave here: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return entries;
}

}  // namespace

std::vector<common::IpNetwork> ParseCustomRoutes(std::string_view text, const common::LoggerPtr& log) {
  std::vector<common::IpNetwork> networks;
  for (const std::string_view entry : Entries(text)) {
    auto network = common::ParseIpNetwork(entry);
    if (!network) {
      const auto address = common::ParseIpAddress(entry);
      if (!address) {
        if (log) log->Warn("Invalid CIDR format and invalid IP address in custom routes", String("route", std::string(entry)));
        continue;
      }
      network = common::IpNetwork{*address, address->is_v4() ? 32 : 128};
      if (log) log->Debug("Auto-corrected IP address to CIDR format", String("original", std::string(entry)),
                 String("corrected", network->ToString()));
    }
    // Tested after both parses, so a bare IPv6 address, by now a /128, is dropped too.
    if (!network->address.is_v4()) {
      if (log) log->Warn("IPv6 routes not supported", String("route", std::string(entry)));
      continue;
    }
    networks.push_back(network->Network());
  }
  return networks;
}

std::string NormalizeCustomRoutes(std::string_view text) {
  // The routes the text stands for, so that every entry that installs a route counts: adding a
  // single address to the list is a change.
  std::vector<std::string> kept;
  for (const common::IpNetwork& network : ParseCustomRoutes(text, nullptr)) kept.push_back(network.ToString());
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::string joined;
  for (const auto& entry : kept) joined += (joined.empty() ? "" : ",") + entry;
  return joined;
}

}  // namespace zelvane::engine
