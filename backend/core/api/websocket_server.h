#pragma once

// The HTTP listener of the WebSocket event channel: it serves only the channel's path (other
// paths get 404) and hands each request for it to the Handler. Listens on loopback addresses only.
//
// One thread, the caller of Start, runs the io_context on which every socket of the channel lives;
// the handler's client tasks start their operations there.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api/listener_guard.h"
#include "api/websocket_handler.h"
#include "common/error.h"
#include "common/logger.h"

namespace zelvane::api {

inline constexpr std::string_view kWebSocketPath = "/ws";

struct WebSocketServerConfig {
  std::string host = "localhost";
  int port = 56544;  // the API port plus one; 0 picks a free port (tests)
  std::chrono::milliseconds read_timeout{std::chrono::seconds(15)};   // for the HTTP request
  std::chrono::milliseconds write_timeout{std::chrono::seconds(15)};  // for a 404 answer
  std::chrono::milliseconds shutdown_timeout{std::chrono::seconds(5)};
  // Connections beyond these are closed as soon as they are accepted.
  ConnectionLimits limits;
  // A refused caller is read only this long before it is told so and closed.
  std::chrono::milliseconds refused_read_timeout{std::chrono::seconds(2)};
};

class WebSocketServer {
 public:
  // `log` is narrowed to module "websocket-server". The handler must outlive the server.
  // `authorize`, when set, is asked about every connection as it is accepted (the handler asks
  // again before the upgrade).
  WebSocketServer(common::LoggerPtr log, WebSocketServerConfig config, Handler& handler,
                  CallerAuthorizer authorize = {});
  // Stops the server (waiting for Start to return).
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  // Binds the listening socket; done once, later calls return the first outcome. Fails with
  // "failed to listen on <host>:<port>: <cause>" (port taken, name unknown, not a loopback address).
  common::Error Listen();
  // Listens (when Listen has not been called), logs "WebSocket server listening" and serves until
  // Stop. Returns no error when stopped, also when Stop came first.
  common::Error Start();
  // Closes the listener and every connection, and waits for Start to return, at most until
  // `deadline` or the shutdown time-out, whichever is sooner. Later calls do nothing.
  common::Error Stop(std::chrono::steady_clock::time_point deadline);

  // The bound port (after Listen), 0 before.
  std::uint16_t Port() const;
  // "<host>:<port>" as configured.
  std::string Address() const;

 private:
  class Session;
  void accept();
  void acceptAfter(std::chrono::milliseconds delay);
  // On the io_context: closes the acceptor and the requests being read.
  void closeAll();

  common::LoggerPtr log_;
  const WebSocketServerConfig config_;
  Handler& handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_retry_;
  ListenerGuard guard_;
  std::vector<std::weak_ptr<Session>> sessions_;  // only touched on the io_context

  mutable std::mutex mutex_;
  std::condition_variable serving_changed_;
  common::Error listen_error_;
  bool listened_ = false;
  std::uint16_t port_ = 0;
  bool serving_ = false;
  bool stopped_ = false;
};

}  // namespace zelvane::api
