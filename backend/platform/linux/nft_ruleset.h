#pragma once

// The nftables text of the traffic block: table inet zelvane_killswitch with an output and a
// forward chain that drop by default.

#include <string>
#include <string_view>
#include <vector>

#include "common/ip_network.h"
#include "platform/traffic_blocker.h"

namespace zelvane::platform {

inline constexpr std::string_view kBlockTable = "zelvane_killswitch";

// The whole script for `nft -f -`: it creates the table if missing and replaces its contents in
// the same transaction. Every address is written as the IP parser renders it, so nothing of the
// input reaches the script as given: gateways that are not IP literals or have a port outside
// 1..65535 are left out (the caller logs `skipped`), and an adapter name other than 1 to 15 of
// [A-Za-z0-9_.-] is left out too.
std::string BlockRuleset(const BlockExceptions& exceptions, const std::vector<common::IpNetwork>& local_networks,
                         std::vector<std::string>* skipped = nullptr);

}  // namespace zelvane::platform
