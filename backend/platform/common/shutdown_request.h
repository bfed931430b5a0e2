#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace zelvane::platform {

// Where the running backend's HTTP API takes its shutdown request.
struct ShutdownEndpoint {
  std::string address = "127.0.0.1";  // a literal IP address; no name is resolved
  std::uint16_t port = 0;
  std::string target = "/api/shutdown";
};

// POSTs an empty JSON request to the endpoint and returns the reply's HTTP status, or the
// transport error (connection refused, time limit over the whole exchange). Blocks the caller.
common::Result<int> PostShutdownRequest(const ShutdownEndpoint& endpoint, std::chrono::milliseconds time_limit);

}  // namespace zelvane::platform
