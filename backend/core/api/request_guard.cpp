/*
 * Decides whether a Host or Origin header names the loopback interface, by cutting out the host,
 * lowering its case and comparing it with three fixed names. Text that does not parse becomes an
 * empty string, which matches none of them, so malformed headers are refused.
 */
#include "api/request_guard.h"

#include <algorithm>
#include <cctype>

namespace zelvane::api {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// The host without its port: "[::1]:80" → "[::1]", "localhost:56543" → "localhost". Empty when the
// port is not a number.
std::string StripPort(std::string_view host) {
  // An IPv6 address needs its brackets: plain ::1 splits at the first colon into an empty name and
  // the port ":1", which is no number.
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    name = host.substr(0, close + 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return {};
      port = rest.substr(1);
      if (port.empty()) return {};
    }
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return {};
  }
  // Without a port the text is empty and all_of holds, so a bare name passes.
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return {};
  }
  return Lower(name);
}

}  // namespace

bool IsLoopbackHost(std::string_view host_header) {
  const std::string name = StripPort(host_header);
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

std::string OriginHost(std::string_view origin) {
  // The origin "null" has no "://" and gives an empty host.
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  std::string_view host = origin.substr(scheme_end + 3);
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) return {};
  return Lower(host);
}

bool IsLoopbackOrigin(std::string_view origin) {
  const std::string host = OriginHost(origin);
  return !host.empty() && IsLoopbackHost(host);
}

}  // namespace zelvane::api
