#include "directory/http_exchange.h"

#include <future>
#include <memory>
#include <thread>

namespace zelvane::directory {

// getaddrinfo cannot be interrupted, and Asio's resolver waits for its lookup thread when it shuts
// down: the lookup runs on a thread of its own, which the request leaves behind at the deadline (it
// ends by itself when the lookup does).
common::Result<tcp::resolver::results_type> ResolveHost(const RequestUrl& url, Clock::time_point deadline) {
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

}  // namespace zelvane::directory
