#pragma once

// Protections of a privileged service on the loopback interface that every legitimate caller
// already satisfies: browsers are kept out (DNS rebinding through the Host header, cross-site
// requests through Origin), and the process on the other end of a connection is identified by the
// OS and must be one of the users allowed to command the backend.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "common/caller_verdict.h"

namespace zelvane::api {

// "localhost", "127.0.0.1" or "[::1]", with or without a port; letters in any case.
bool IsLoopbackHost(std::string_view host_header);
// An origin ("scheme://host[:port]") whose host is one of the names above.
bool IsLoopbackOrigin(std::string_view origin);
// The host part of an origin, lower case, with its port ("http://LocalHost:80" → "localhost:80");
// empty when the text is not an origin.
std::string OriginHost(std::string_view origin);

// Decides whether the peer of a connection may use the API: who it is, and when refused an error
// naming who and why (it is logged, never sent). Asked when a connection is accepted and again
// before each request runs. An empty function allows everyone.
using CallerAuthorizer = std::function<common::CallerVerdict(const boost::asio::ip::tcp::endpoint& local,
                                                             const boost::asio::ip::tcp::endpoint& remote)>;

// Largest request body the API reads.
inline constexpr std::size_t kMaxRequestBody = 1024 * 1024;

}  // namespace zelvane::api
