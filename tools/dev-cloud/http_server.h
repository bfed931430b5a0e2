#pragma once

// HTTP/1.1 listeners on Boost.Beast with C++20 coroutines, one I/O thread: HTTPS for the cloud's
// endpoints, plain HTTP for the control API. The handler decides the answer, including the
// transport faults: a delay, closing without an answer, or a streamed body of any size.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "cloud_reply.h"

namespace zelvane::devcloud {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct Answer {
  enum class Mode { kReply, kClose, kStream };
  Mode mode = Mode::kReply;
  CloudReply reply;  // kReply; kStream takes its status and content type
  std::chrono::milliseconds delay{0};
  // kStream: prefix, `block` `block_count` times, suffix, sent chunked (no length known ahead),
  // so a body of any size is sent without being held in memory.
  std::string prefix;
  std::string block;
  std::uint64_t block_count = 0;
  std::string suffix;
};

using Handler = std::function<Answer(const HttpRequest& request)>;

struct ServerLimits {
  std::size_t max_body = 1024 * 1024;
  std::chrono::seconds idle{30};  // each read, write and handshake
};

// Binds, listens and starts accepting; returns the bound port. `tls` null: plain HTTP.
// Throws boost::system::system_error when the address cannot be bound.
std::uint16_t StartServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& where,
                          boost::asio::ssl::context* tls, Handler handler, ServerLimits limits);

}  // namespace zelvane::devcloud
