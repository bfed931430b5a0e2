#pragma once

// What both listeners of the local API do with the connections they accept: ask who is at the
// other end, keep each user within its share of connections, and log refusals and accept
// failures so that a flood of connections cannot fill the log.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "api/connection_admission.h"
#include "api/request_guard.h"
#include "common/caller_verdict.h"
#include "common/log_rate_limiter.h"
#include "common/logger.h"

namespace zelvane::api {

class ListenerGuard {
 public:
  // `refusal_line` names the refusals in the log ("Refused API caller"), `listener` the accept
  // failures ("API", "WebSocket").
  ListenerGuard(common::LoggerPtr log, std::string refusal_line, std::string listener, ConnectionLimits limits);

  // None set: everyone may connect.
  void SetAuthorizer(CallerAuthorizer authorizer);

  struct Admitted {
    common::CallerVerdict caller;
    ConnectionAdmission::Ticket ticket;
  };
  // The caller of a new connection and its places, or none when the connection is to be closed at
  // once: its user holds all its places (or, allowed, the listener is full). A refused caller is
  // admitted within its user's places, to be told so; the refusal is logged here.
  std::optional<Admitted> Admit(const boost::asio::ip::tcp::endpoint& local,
                                const boost::asio::ip::tcp::endpoint& remote);
  // Whether a connection's peer is still the allowed caller it was admitted as, asked before each
  // request runs: a socket closed after sending its request names no one any more.
  bool StillAllowed(const common::CallerVerdict& admitted, const boost::asio::ip::tcp::endpoint& local,
                    const boost::asio::ip::tcp::endpoint& remote);

  // After a failed accept: how long to wait before the next one. Running out of descriptors or
  // memory backs off (doubling up to a second) instead of spinning; a connection that went away
  // before it was taken is retried at once.
  std::chrono::milliseconds AcceptFailed(const boost::system::error_code& error);
  void AcceptSucceeded();

 private:
  common::CallerVerdict Ask(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote);
  void LogRefusal(const char* reason, const common::CallerVerdict& caller, const boost::asio::ip::tcp::endpoint& remote);

  common::LoggerPtr log_;
  const std::string refusal_line_;
  const std::string listener_;
  CallerAuthorizer authorizer_;
  ConnectionAdmission admission_;
  common::LogRateLimiter refusals_;  // thread-safe themselves
  common::LogRateLimiter accept_failures_;
  std::mutex mutex_;  // the back-off
  std::chrono::milliseconds accept_delay_{0};
};

// "a.b.c.d:port" or "[v6]:port".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace zelvane::api
