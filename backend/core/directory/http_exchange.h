#pragma once

// The Beast side of a GET: resolving the host within the deadline, and one request and answer on
// a stream (plain TCP, or a TLS stream whose handshake is done first).

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/error.h"
#include "directory/https_get.h"

namespace zelvane::directory {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Fails with the resolver's text, or "timed out resolving \"<host>\"".
common::Result<tcp::resolver::results_type> ResolveHost(const RequestUrl& url, Clock::time_point deadline);

// Starts one asynchronous operation through `initiate` and runs `ioc` until it has completed. The
// stream's expiry makes an operation that reaches the deadline fail with a timeout.
template <class Initiate>
beast::error_code RunOne(net::io_context& ioc, Initiate&& initiate) {
  std::optional<beast::error_code> result;
  initiate([&result](const beast::error_code& ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result.value_or(net::error::operation_aborted);
}

// Connects the stream's TCP layer to one of `endpoints`; every operation on it from then on fails
// with a timeout at `deadline`.
template <class Stream>
beast::error_code Connect(net::io_context& ioc, Stream& stream, const tcp::resolver::results_type& endpoints,
                          Clock::time_point deadline) {
  beast::tcp_stream& connection = beast::get_lowest_layer(stream);
  connection.expires_at(deadline);
  return RunOne(ioc, [&](auto done) { connection.async_connect(endpoints, std::move(done)); });
}

// Sends the GET on a connected stream and reads the answer; the body of a 200 answer is the
// result. `ec` is the outcome of connecting (and of a TLS handshake), reported as the fetch's.
template <class Stream>
common::Result<std::string> Exchange(net::io_context& ioc, Stream& stream, const RequestUrl& url, beast::error_code ec) {
  http::request<http::empty_body> request(http::verb::get, url.target, 11);
  request.set(http::field::host, url.authority);
  request.set(http::field::user_agent, kUserAgent);
  request.set(http::field::accept, "application/json");
  request.keep_alive(false);
  if (!ec) ec = RunOne(ioc, [&](auto done) { http::async_write(stream, request, std::move(done)); });

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The body's size is checked once the status is known: until then a 404 with a large page would be
  // reported as an oversized body.
  parser.body_limit(boost::none);
  if (!ec) ec = RunOne(ioc, [&](auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
  if (ec) return common::WrapError(kFetchFailed, common::MakeError(ec.message()));

  const unsigned status = parser.get().result_int();
  if (status != 200) return common::MakeError("server returned non-OK status: " + std::to_string(status));
  if (parser.content_length().value_or(0) > kBodyLimit) ec = http::error::body_limit;
  parser.body_limit(kBodyLimit);  // for a chunked body or one that lasts until the connection closes
  if (!ec && !parser.is_done()) {
    ec = RunOne(ioc, [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
  }
  if (ec) return common::WrapError(kBodyFailed, common::MakeError(ec.message()));
  return std::move(parser.get().body());
}

}  // namespace zelvane::directory
