#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/ip_network.h"
#include "common/logger.h"

namespace zelvane::engine {

// The user's route list: entries separated by commas, spaces around them ignored, empty ones
// skipped. An entry is an IPv4 network ("10.1.0.0/16") or a single address ("192.168.5.7",
// taken as /32). IPv6 entries and entries that are neither are logged and dropped. The networks
// come back with their host bits cleared, in the order of the text. `log` may be null.
std::vector<common::IpNetwork> ParseCustomRoutes(std::string_view text, const common::LoggerPtr& log);

// The list in a form for comparison: the routes it stands for (as ParseCustomRoutes gives them), in
// byte order without repeats, joined by "," without spaces.
std::string NormalizeCustomRoutes(std::string_view text);

}  // namespace zelvane::engine
