/*
 * Runs the listening side of the channel: a connection is accepted, checked, read as one HTTP
 * request and then either moved to the handler or answered with plain text and closed. Listen
 * binds, Start lends its thread to the io_context, and the accept chain re-arms itself after each
 * connection. Acceptor and session list carry no lock: they are touched by the io_context's
 * thread, or by another only while nothing runs it. `mutex_` covers the lifecycle flags through
 * which Stop and Start meet.
 */
#include "api/websocket_server.h"

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zelvane::api {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using common::Field;
using common::String;

// One HTTP connection until its request is read: a request for the channel's path goes to the
// handler, any other gets 404 and the connection ends; a refused caller gets 403.
class WebSocketServer::Session : public std::enable_shared_from_this<WebSocketServer::Session> {
 public:
  Session(WebSocketServer& server, tcp::socket socket, ListenerGuard::Admitted admitted)
      : server_(server), stream_(std::move(socket)), admitted_(std::move(admitted)) {}

  // Needs a shared_ptr owner, so it cannot be part of the constructor. The pending read's callback
  // then keeps the session alive. One time limit covers header and body: by default 15 s, or 2 s
  // for a refused caller, who is still read so that the 403 can be sent.
  void Run() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(admitted_.caller.Allowed() ? server_.config_.read_timeout
                                                     : server_.config_.refused_read_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onRead(ec); });
  }

  void Close() {
    // After the hand-off `stream_` is moved from and the connection is the handler's to close.
    if (handed_off_) return;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void onRead(const beast::error_code& ec) {
    if (ec) {
      Close();
      return;
    }
    // Both views point into the parser's message, so they must be used before release(). The query
    // is cut off: "/ws?x=1" gives "/ws", and without a '?' the whole target stays. "/ws/" does not
    // match.
    const std::string_view target = parser_->get().target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (!admitted_.caller.Allowed()) return Answer(http::status::forbidden, "403 forbidden\n");
    if (path == kWebSocketPath) {
      handed_off_ = true;
      server_.handler_.ServeHTTP(std::move(stream_), parser_->release(), std::move(admitted_.ticket));
      return;
    }
    Answer(http::status::not_found, "404 page not found\n");
  }

  void Answer(http::status status, std::string text) {
    // The write refers to the response until it completes, so the callback shares ownership of it.
    auto response = std::make_shared<http::response<http::string_body>>(status, parser_->get().version());
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->keep_alive(false);
    response->body() = std::move(text);
    response->prepare_payload();
    stream_.expires_after(server_.config_.write_timeout);
    http::async_write(stream_, *response, [self = shared_from_this(), response](const beast::error_code&, std::size_t) {
      self->Close();
    });
  }

  WebSocketServer& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ListenerGuard::Admitted admitted_;
  bool handed_off_ = false;  // the stream belongs to the handler now
};

WebSocketServer::WebSocketServer(common::LoggerPtr log, WebSocketServerConfig config, Handler& handler,
                                 CallerAuthorizer authorize)
    : log_(log->WithModule("websocket-server")),
      config_(std::move(config)),
      handler_(handler),
      acceptor_(io_),
      accept_retry_(io_),
      guard_(log_, "Refused WebSocket caller", "WebSocket", config_.limits) {
  guard_.SetAuthorizer(std::move(authorize));
}

WebSocketServer::~WebSocketServer() { (void)Stop(std::chrono::steady_clock::now() + config_.shutdown_timeout); }

std::string WebSocketServer::Address() const { return config_.host + ":" + std::to_string(config_.port); }

std::uint16_t WebSocketServer::Port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

// The outcome is kept under `mutex_`: a failure stays in `listen_error_`, a success leaves it
// empty, and later calls return it without binding again.
common::Error WebSocketServer::Listen() {
  std::lock_guard lock(mutex_);
  if (listened_) return listen_error_;
  listened_ = true;
  const auto fail = [&](const std::string& cause) {
    listen_error_ = common::MakeError("failed to listen on " + Address() + ": " + cause);
    return listen_error_;
  };
  if (stopped_) return fail("server closed");
  if (config_.port < 0 || config_.port > 65535) return fail("invalid port");

  beast::error_code ec;
  tcp::resolver resolver(io_);
  const auto results = resolver.resolve(config_.host, std::to_string(config_.port), ec);
  if (ec) return fail(ec.message());
  // The channel commands a privileged service: only loopback addresses, IPv4 first (what
  // "localhost" clients try first).
  std::optional<tcp::endpoint> endpoint;
  for (const auto& entry : results) {
    const tcp::endpoint candidate = entry.endpoint();
    if (!candidate.address().is_loopback()) continue;
    if (!endpoint || (candidate.address().is_v4() && !endpoint->address().is_v4())) endpoint = candidate;
  }
  if (!endpoint) return fail("not a loopback address");

  acceptor_.open(endpoint->protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(*endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    // A separate code, so that closing does not overwrite the cause reported below.
    beast::error_code ignored;
    acceptor_.close(ignored);
    return fail(ec.message());
  }
  // Read back from the socket because a configured port 0 is chosen by bind; Address() still ends
  // in ":0" then.
  port_ = acceptor_.local_endpoint(ec).port();
  return common::Error();
}

common::Error WebSocketServer::Start() {
  // Called before taking `mutex_`, which Listen locks itself and which is not recursive.
  if (common::Error error = Listen()) return error;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return common::Error();
    if (serving_) return common::MakeError("WebSocket server already serving");
    // From here on Stop posts its closing work to the io_context instead of doing it on its own
    // thread.
    serving_ = true;
  }
  log_->Info("WebSocket server listening", String("address", Address()), common::Int("port", Port()),
             String("path", std::string(kWebSocketPath)));
  accept();
  // An exception from a callback leaves run(), which may be called again without a restart, so
  // other connections go on. A normal return means that no work is left or that Stop ended it.
  for (;;) {
    try {
      io_.run();
      break;
    } catch (const std::exception& crash) {
      log_->Error("WebSocket server handler crashed", String("panic", crash.what()));
    }
  }
  {
    std::lock_guard lock(mutex_);
    serving_ = false;
  }
  serving_changed_.notify_all();
  return common::Error();
}

void WebSocketServer::accept() {
  acceptor_.async_accept(io_, [this](const beast::error_code& ec, tcp::socket socket) {
    // Ends the accept chain. The second test catches a connection accepted just before closeAll
    // ran; its socket closes as the parameter is destroyed.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) return acceptAfter(guard_.AcceptFailed(ec));
    guard_.AcceptSucceeded();
    beast::error_code error;
    // Fails when the peer has already gone; the guard is then not asked and the socket is just
    // closed.
    const tcp::endpoint remote = socket.remote_endpoint(error);
    const tcp::endpoint local = error ? tcp::endpoint() : socket.local_endpoint(error);
    if (auto admitted = error ? std::nullopt : guard_.Admit(local, remote)) {
      // Sessions own themselves through their callbacks and the list only observes them, so
      // entries of finished ones are dropped here to keep it from growing.
      std::erase_if(sessions_, [](const std::weak_ptr<Session>& session) { return session.expired(); });
      auto session = std::make_shared<Session>(*this, std::move(socket), std::move(*admitted));
      sessions_.push_back(session);
      session->Run();
    } else {
      socket.close(error);
    }
    accept();
  });
}

void WebSocketServer::acceptAfter(std::chrono::milliseconds delay) {
  if (delay.count() == 0) return accept();
  accept_retry_.expires_after(delay);
  // The error code is not needed: a wait cancelled by closeAll also ends up here, but finds the
  // acceptor closed.
  accept_retry_.async_wait([this](const beast::error_code&) {
    if (acceptor_.is_open()) accept();
  });
}

void WebSocketServer::closeAll() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  accept_retry_.cancel();
  for (const auto& weak : sessions_) {
    if (const auto session = weak.lock()) session->Close();
  }
  sessions_.clear();
}

common::Error WebSocketServer::Stop(std::chrono::steady_clock::time_point deadline) {
  // A caller asking for 30 s gets 5 s with the default time-out.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + config_.shutdown_timeout);
  bool serving = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return common::Error();
    stopped_ = true;
    serving = serving_;
  }
  // First the clients, while the io_context still runs their operations.
  handler_.CloseClients();
  if (!serving) {
    // Nothing runs the io_context (Start was not called, or has returned): close here.
    closeAll();
    return common::Error();
  }
  // Closing the acceptor and the sessions takes away the pending work, which lets run() return.
  net::post(io_, [this] { closeAll(); });
  common::Error error;
  {
    std::unique_lock lock(mutex_);
    if (!serving_changed_.wait_until(lock, deadline, [&] { return !serving_; })) {
      // Drops callbacks that have not run yet. The second wait has no limit, because Start's
      // thread must have left run() before this one may touch the sessions.
      io_.stop();
      serving_changed_.wait(lock, [&] { return !serving_; });
      error = common::MakeError("failed to stop WebSocket server: shutdown deadline exceeded");
    }
  }
  // Nothing runs the io_context any more; whatever the posted close did not reach is closed here.
  closeAll();
  return error;
}

}  // namespace zelvane::api
