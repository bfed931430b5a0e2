#include "common/shutdown_request.h"

#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zelvane::platform {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;

// Starts one asynchronous operation and runs `io` until it has completed; the stream's deadline
// ends it with a timeout error.
template <class Initiate>
beast::error_code RunOne(net::io_context& io, Initiate&& initiate) {
  std::optional<beast::error_code> result;
  initiate([&result](const beast::error_code& ec, auto&&...) { result = ec; });
  io.restart();
  while (!result && io.run_one() > 0) {
  }
  return result.value_or(beast::error_code(net::error::operation_aborted));
}

}  // namespace

common::Result<int> PostShutdownRequest(const ShutdownEndpoint& endpoint, std::chrono::milliseconds time_limit) {
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(endpoint.address, ec);
  if (ec) return common::MakeError("invalid address " + endpoint.address + ": " + ec.message());
  const net::ip::tcp::endpoint peer(address, endpoint.port);

  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(time_limit);  // one limit for the whole exchange
  ec = RunOne(io, [&](auto done) { stream.async_connect(peer, std::move(done)); });

  http::request<http::empty_body> request(http::verb::post, endpoint.target, 11);
  const std::string host = address.is_v6() ? "[" + endpoint.address + "]" : endpoint.address;
  request.set(http::field::host, host + ":" + std::to_string(endpoint.port));
  request.set(http::field::content_type, "application/json");
  request.set(http::field::connection, "close");
  request.content_length(0);
  if (!ec) ec = RunOne(io, [&](auto done) { http::async_write(stream, request, std::move(done)); });

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024);
  if (!ec) ec = RunOne(io, [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
  beast::error_code ignored;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  if (ec) return common::MakeError(ec.message());
  return static_cast<int>(parser.get().result_int());
}

}  // namespace zelvane::platform
