// The server list over HTTP(S): a small Beast client, one connection per request.

#include "directory/http_provider.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

namespace zelvane::directory {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using common::Int;
using common::String;

namespace {

using Clock = std::chrono::steady_clock;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr int kDefaultServerPort = 8000;
// A list is a few kilobytes; the limit only keeps a hostile server from filling the memory.
constexpr std::uint64_t kBodyLimit = 8 * 1024 * 1024;
constexpr const char* kFetchFailed = "failed to fetch server list";
constexpr const char* kBodyFailed = "failed to read response body";

struct Url {
  bool tls = false;
  std::string host;       // an IPv6 address without its brackets
  std::string port;
  std::string authority;  // host[:port] as written, for the Host header
  std::string target;     // path and query, at least "/"
};

common::Result<Url> ParseUrl(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return common::MakeError("the URL has no scheme");
  std::string scheme(text.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Url url;
  if (scheme == "https") {
    url.tls = true;
  } else if (scheme != "http") {
    return common::MakeError("unsupported URL scheme \"" + scheme + "\"");
  }
  text.remove_prefix(scheme_end + 3);

  const std::size_t authority_end = std::min(text.find_first_of("/?#"), text.size());
  const std::string_view authority = text.substr(0, authority_end);
  const std::string_view rest = text.substr(authority_end);
  const std::string_view target = rest.substr(0, rest.find('#'));
  url.authority = authority;
  url.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return common::MakeError("invalid host in URL");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return common::MakeError("invalid host in URL");
    if (!after.empty()) port = after.substr(1);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return common::MakeError("the URL has no host");
  url.host = host;
  if (port.empty()) {
    url.port = url.tls ? "443" : "80";
    return url;
  }
  url.port = port;
  const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) {
                        return std::isdigit(c) != 0;
                      });
  const int number = digits ? std::stoi(url.port) : 0;
  if (number < 1 || number > 65535) return common::MakeError("invalid port \"" + url.port + "\" in URL");
  return url;
}

// getaddrinfo cannot be interrupted, and Asio's resolver waits for its lookup thread when it shuts
// down: the lookup runs on a thread of its own, which the request leaves behind at the deadline (it
// ends by itself when the lookup does).
common::Result<tcp::resolver::results_type> Resolve(const Url& url, Clock::time_point deadline) {
  using Outcome = std::pair<beast::error_code, tcp::resolver::results_type>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> outcome = promise->get_future();
  std::thread([promise, host = url.host, port = url.port] {
    net::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::error_code ec;
    auto endpoints = resolver.resolve(host, port, ec);
    promise->set_value({ec, std::move(endpoints)});
  }).detach();
  if (outcome.wait_until(deadline) != std::future_status::ready) {
    return common::MakeError("timed out resolving \"" + url.host + "\"");
  }
  auto [ec, endpoints] = outcome.get();
  if (ec) return common::MakeError(ec.message());
  return std::move(endpoints);
}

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

// Connects, sends the GET and reads the answer; the body of a 200 answer is the result.
template <class Stream>
common::Result<std::string> Exchange(net::io_context& ioc, Stream& stream, const Url& url,
                                     const tcp::resolver::results_type& endpoints, Clock::time_point deadline) {
  beast::tcp_stream& connection = beast::get_lowest_layer(stream);
  connection.expires_at(deadline);  // for every operation below
  beast::error_code ec = RunOne(ioc, [&](auto done) { connection.async_connect(endpoints, std::move(done)); });
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    if (!ec) ec = RunOne(ioc, [&](auto done) { stream.async_handshake(ssl::stream_base::client, std::move(done)); });
  }
  http::request<http::empty_body> request(http::verb::get, url.target, 11);
  request.set(http::field::host, url.authority);
  request.set(http::field::user_agent, "Zelvane-Client");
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

common::Result<std::string> Get(const std::string& text, std::chrono::milliseconds timeout, bool skip_verify) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const auto url = ParseUrl(text);
  if (!url) return common::WrapError(kFetchFailed, url.GetError());
  const auto endpoints = Resolve(*url, deadline);
  if (!endpoints) return common::WrapError(kFetchFailed, endpoints.GetError());

  net::io_context ioc;
  if (!url->tls) {
    beast::tcp_stream stream(ioc);
    return Exchange(ioc, stream, *url, *endpoints, deadline);
  }
  ssl::context context(ssl::context::tls_client);
  if (skip_verify) {
    context.set_verify_mode(ssl::verify_none);
  } else {
    beast::error_code ec;
    context.set_default_verify_paths(ec);
    if (ec) {
      return common::WrapError(kFetchFailed, common::MakeError("cannot load trusted certificates: " + ec.message()));
    }
    context.set_verify_mode(ssl::verify_peer);
    context.set_verify_callback(ssl::host_name_verification(url->host));
  }
  TlsStream stream(ioc, context);
  // Server name indication carries host names only, never addresses.
  beast::error_code not_an_address;
  net::ip::make_address(url->host, not_an_address);
  if (not_an_address && SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str()) != 1) {
    return common::WrapError(kFetchFailed, common::MakeError("cannot set the TLS server name"));
  }
  return Exchange(ioc, stream, *url, *endpoints, deadline);
}

// Get, with what Asio and OpenSSL throw (an SSL context, a thread or memory that cannot be had) as
// a fetch failure.
common::Result<std::string> GetBody(const std::string& text, std::chrono::milliseconds timeout, bool skip_verify) {
  try {
    return Get(text, timeout, skip_verify);
  } catch (const std::exception& error) {
    return common::WrapError(kFetchFailed, common::MakeError(error.what()));
  }
}

}  // namespace

HTTPProvider::HTTPProvider(std::string url, std::chrono::milliseconds timeout, bool skip_verify, common::LoggerPtr log)
    : url_(std::move(url)), timeout_(timeout), skip_verify_(skip_verify), log_(log->WithModule("http-provider")) {}

std::string HTTPProvider::GetDescription() const { return "HTTP server list provider (" + url_ + ")"; }

std::string HTTPProvider::GetName() const { return "HTTP Provider"; }

common::Result<std::vector<Server>> HTTPProvider::GetServerList() {
  const common::Result<std::string> body = GetBody(url_, timeout_, skip_verify_);
  if (!body) return body.GetError();

  auto document = ParseServerList(*body, kDefaultServerPort);
  if (!document) return common::WrapError("failed to parse server list", document.GetError());
  if (document->servers.empty()) return common::MakeError("no servers found in response");
  log_->Info("Parsed server list", String("version", document->version),
             Int("count", static_cast<std::int64_t>(document->servers.size())));
  return std::move(document->servers);
}

}  // namespace zelvane::directory
