// The server list over HTTP(S): a small Beast client, one connection per request. TLS comes from
// the OS's own stack (https_get.h).

#include "directory/http_provider.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <utility>

#include "directory/http_exchange.h"
#include "directory/https_get.h"

namespace zelvane::directory {

using common::Int;
using common::String;

namespace {

constexpr int kDefaultServerPort = 8000;

common::Result<RequestUrl> ParseUrl(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return common::MakeError("the URL has no scheme");
  std::string scheme(text.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  RequestUrl url;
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

common::Result<std::string> Get(const std::string& text, std::chrono::milliseconds timeout, bool skip_verify) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto url = ParseUrl(text);
  if (!url) return common::WrapError(kFetchFailed, url.GetError());
  if (url->tls) return HttpsGet(*url, deadline, skip_verify);
  const auto endpoints = ResolveHost(*url, deadline);
  if (!endpoints) return common::WrapError(kFetchFailed, endpoints.GetError());
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  const boost::beast::error_code connected = Connect(ioc, stream, *endpoints, deadline);
  return Exchange(ioc, stream, *url, connected);
}

// Get, with what Asio and the TLS stack throw (a context, a thread or memory that cannot be had)
// as a fetch failure.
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
