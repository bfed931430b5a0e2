#pragma once

// One GET of the server list, the pieces every transport shares, and the HTTPS transport, which
// comes from each OS's own TLS stack (OpenSSL on Linux, WinHTTP on Windows).

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace zelvane::directory {

struct RequestUrl {
  bool tls = false;
  std::string host;       // an IPv6 address without its brackets
  std::string port;
  std::string authority;  // host[:port] as written, for the Host header
  std::string target;     // path and query, at least "/"
};

// A list is a few kilobytes; the limit only keeps a hostile server from filling the memory.
inline constexpr std::uint64_t kBodyLimit = 8 * 1024 * 1024;
inline constexpr const char* kFetchFailed = "failed to fetch server list";
inline constexpr const char* kBodyFailed = "failed to read response body";
inline constexpr const char* kUserAgent = "Zelvane-Client";

// The body of a 200 answer to a GET of `url` over TLS, all of it by `deadline`. The certificate is
// checked against the system's trusted roots and the URL's host unless `skip_verify` is set.
// Fails with "failed to fetch server list: <cause>", "server returned non-OK status: <code>" or
// "failed to read response body: <cause>".
common::Result<std::string> HttpsGet(const RequestUrl& url, std::chrono::steady_clock::time_point deadline,
                                     bool skip_verify);

}  // namespace zelvane::directory
