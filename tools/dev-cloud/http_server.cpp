/*
 * Accepts connections and answers the HTTP requests on them, with one coroutine per connection on
 * the caller's io_context. StartServer binds and spawns Accept, which spawns ServeTls or
 * ServePlain for a new socket; both hand their stream to ServeRequests, which reads a request,
 * calls the handler and acts on the Answer. The handler is one shared object and runs directly on
 * the I/O thread, so other connections wait while it runs. Every read, write and handshake sets a
 * fresh deadline first, and one that fails or runs late ends its connection.
 */
#include "http_server.h"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace zelvane::devcloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Makes each awaited operation return its error code in a tuple instead of throwing, so a dropped
// connection is an ordinary return path.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

template <class Stream>
asio::awaitable<bool> WriteReply(Stream& stream, const HttpRequest& request, const CloudReply& reply,
                                 const ServerLimits& limits) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
  response.set(http::field::server, "zelvane-dev-cloud");
  response.set(http::field::content_type, reply.content_type);
  response.keep_alive(request.keep_alive());
  response.body() = reply.body;
  // Sets Content-Length from the body, so it has to follow the body assignment.
  response.prepare_payload();
  beast::get_lowest_layer(stream).expires_after(limits.idle);
  auto [error, written] = co_await http::async_write(stream, response, kTuple);
  co_return !error;
}

// Sends the header alone, then writes the chunks by hand, so the one `block` in the answer is
// reused for every repetition. With a prefix of 10 bytes, a block of 1024 sent 3 times and a
// suffix of 2, the client receives 3084 bytes in five chunks.
template <class Stream>
asio::awaitable<void> WriteStream(Stream& stream, const HttpRequest& request, const Answer& answer,
                                  const ServerLimits& limits) {
  http::response<http::empty_body> response{static_cast<http::status>(answer.reply.status), request.version()};
  response.set(http::field::server, "zelvane-dev-cloud");
  response.set(http::field::content_type, answer.reply.content_type);
  response.keep_alive(false);
  response.chunked(true);
  http::response_serializer<http::empty_body> serializer{response};
  auto& socket = beast::get_lowest_layer(stream);
  socket.expires_after(limits.idle);
  if (auto [error, n] = co_await http::async_write_header(stream, serializer, kTuple); error) co_return;
  const auto chunk = [&](const std::string& bytes) -> asio::awaitable<bool> {
    // A chunk of length zero marks the end of a chunked body, so an empty part must be skipped or
    // the client would stop reading there.
    if (bytes.empty()) co_return true;
    socket.expires_after(limits.idle);
    auto [error, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(bytes)), kTuple);
    co_return !error;
  };
  if (!co_await chunk(answer.prefix)) co_return;
  for (std::uint64_t i = 0; i < answer.block_count; ++i) {
    if (!co_await chunk(answer.block)) co_return;
  }
  if (!co_await chunk(answer.suffix)) co_return;
  socket.expires_after(limits.idle);
  co_await asio::async_write(stream, http::make_chunk_last(), kTuple);
}

// Serves requests on one connection until it closes, fails, or an answer ends it.
template <class Stream>
asio::awaitable<void> ServeRequests(Stream& stream, const Handler& handler, const ServerLimits& limits) {
  // Lives across requests because a read may take in the first bytes of the next request, which
  // must still be there on the next round. The parser, by contrast, handles a single message and
  // is made anew.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(limits.max_body);
    beast::get_lowest_layer(stream).expires_after(limits.idle);
    auto [error, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (error == http::error::body_limit) {
      HttpRequest too_large = parser.get();
      // The rest of the body is still unread and would be parsed as the next request, so this
      // connection cannot be kept.
      too_large.keep_alive(false);
      co_await WriteReply(stream, too_large, ErrorReply(413, 413, "Request body too large", ""), limits);
      co_return;
    }
    if (error) co_return;
    const HttpRequest request = parser.release();
    const Answer answer = handler(request);
    // The delay comes before the mode is looked at, so it applies to a close or a stream too. Only
    // this coroutine waits; the write that follows sets its own deadline, so the delay does not
    // use it up.
    if (answer.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, answer.delay);
      co_await timer.async_wait(kTuple);
    }
    switch (answer.mode) {
      case Answer::Mode::kClose: co_return;
      case Answer::Mode::kStream: co_await WriteStream(stream, request, answer, limits); co_return;
      case Answer::Mode::kReply:
        if (!co_await WriteReply(stream, request, answer.reply, limits) || !request.keep_alive()) co_return;
    }
  }
}

// Takes the handler and limits by value: the coroutine is detached and must own what it uses while
// it is suspended.
asio::awaitable<void> ServePlain(tcp::socket socket, std::shared_ptr<const Handler> handler, ServerLimits limits) {
  beast::tcp_stream stream(std::move(socket));
  co_await ServeRequests(stream, *handler, limits);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// `tls` is held by reference, so the context must outlive every connection.
asio::awaitable<void> ServeTls(tcp::socket socket, asio::ssl::context& tls, std::shared_ptr<const Handler> handler,
                               ServerLimits limits) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
  beast::get_lowest_layer(stream).expires_after(limits.idle);
  if (auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple); error) co_return;
  co_await ServeRequests(stream, *handler, limits);
  // A connection ended by a "down" fault or a failure is simply dropped with the stream.
}

asio::awaitable<void> Accept(tcp::acceptor acceptor, asio::ssl::context* tls, std::shared_ptr<const Handler> handler,
                             ServerLimits limits) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(kTuple);
    if (error == asio::error::operation_aborted) co_return;
    if (error) continue;
    const auto executor = acceptor.get_executor();
    if (tls) {
      asio::co_spawn(executor, ServeTls(std::move(socket), *tls, handler, limits), asio::detached);
    } else {
      asio::co_spawn(executor, ServePlain(std::move(socket), handler, limits), asio::detached);
    }
  }
}

}  // namespace

std::uint16_t StartServer(asio::io_context& io, const tcp::endpoint& where, asio::ssl::context* tls, Handler handler,
                          ServerLimits limits) {
  tcp::acceptor acceptor(io);
  acceptor.open(where.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(where);
  acceptor.listen();
  // Read back from the socket because a requested port of 0 lets the system choose one.
  const std::uint16_t port = acceptor.local_endpoint().port();
  // Accepting begins only once `io` runs, so the caller may finish setting up what the handler
  // uses after this returns.
  asio::co_spawn(io, Accept(std::move(acceptor), tls, std::make_shared<const Handler>(std::move(handler)), limits),
                 asio::detached);
  return port;
}

}  // namespace zelvane::devcloud
