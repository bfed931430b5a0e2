// HTTPS through OpenSSL, on the same Beast exchange as plain HTTP.

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include "directory/http_exchange.h"
#include "directory/https_get.h"

namespace zelvane::directory {

common::Result<std::string> HttpsGet(const RequestUrl& url, Clock::time_point deadline, bool skip_verify) {
  namespace ssl = boost::asio::ssl;
  const auto endpoints = ResolveHost(url, deadline);
  if (!endpoints) return common::WrapError(kFetchFailed, endpoints.GetError());

  net::io_context ioc;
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
    context.set_verify_callback(ssl::host_name_verification(url.host));
  }
  beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
  // Server name indication carries host names only, never addresses.
  beast::error_code not_an_address;
  net::ip::make_address(url.host, not_an_address);
  if (not_an_address && SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()) != 1) {
    return common::WrapError(kFetchFailed, common::MakeError("cannot set the TLS server name"));
  }
  beast::error_code ec = Connect(ioc, stream, *endpoints, deadline);
  if (!ec) ec = RunOne(ioc, [&](auto done) { stream.async_handshake(ssl::stream_base::client, std::move(done)); });
  return Exchange(ioc, stream, url, ec);
}

}  // namespace zelvane::directory
