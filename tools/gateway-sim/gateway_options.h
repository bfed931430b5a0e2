#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "gateway_engine.h"

namespace zelvane::gateway {

struct GatewayOptions {
  std::string listen = "0.0.0.0:4433";
  std::string tun;      // empty: no TUN, no traffic carried
  std::string control;  // Unix socket path of the control channel; empty: none
  std::string log_file;  // empty: standard output
  std::string log_level = "info";
  int threads = 1;
  UserTable users;
  GatewaySettings settings;
};

// Parses the command line (without the program name). Fails with a message naming the option.
common::Result<GatewayOptions> ParseGatewayOptions(std::span<const std::string> args);

std::string GatewayUsage();

}  // namespace zelvane::gateway
