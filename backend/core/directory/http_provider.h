#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "directory/provider.h"
#include "directory/server.h"

namespace zelvane::directory {

// Fetches the server list with a GET of an "http://" or "https://" URL. Each call makes one request on
// a connection of its own; `timeout` bounds all of it (name resolution, connection, TLS handshake,
// request and response). Certificates are checked against the system's trusted roots and the URL's
// host unless `skip_verify` is set.
class HTTPProvider final : public Provider {
 public:
  HTTPProvider(std::string url, std::chrono::milliseconds timeout, bool skip_verify, common::LoggerPtr log);

  std::string GetDescription() const override;
  std::string GetName() const override;
  // Fails with "failed to fetch server list: <cause>", "server returned non-OK status: <code>",
  // "failed to read response body: <cause>", "failed to parse server list: <cause>" or "no servers
  // found in response". A missing or 0 "serverPort" becomes 8000.
  common::Result<std::vector<Server>> GetServerList() override;

 private:
  std::string url_;
  std::chrono::milliseconds timeout_;
  bool skip_verify_;
  common::LoggerPtr log_;
};

}  // namespace zelvane::directory
