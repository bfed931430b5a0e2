#include "directory/prober.h"

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>

namespace zelvane::directory {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 3;
constexpr std::size_t kReceiveBuffer = 1024;

// One attempt: a socket connected to the gateway (so only its datagrams are received) and a timer
// that closes the socket at the deadline.
struct Attempt {
  explicit Attempt(asio::io_context& io) : socket(io), timer(io) {}
  udp::socket socket;
  asio::steady_timer timer;
  std::array<std::uint8_t, kReceiveBuffer> buffer{};
  Clock::time_point sent;
};

void Run(const std::shared_ptr<Attempt>& attempt, const udp::endpoint& endpoint, std::span<const std::uint8_t> datagram,
         Clock::time_point deadline, std::vector<int>& latencies) {
  boost::system::error_code failed;
  attempt->socket.open(endpoint.protocol(), failed);
  if (!failed) attempt->socket.connect(endpoint, failed);
  if (failed) return;
  attempt->timer.expires_at(deadline);
  attempt->timer.async_wait([attempt](const boost::system::error_code& error) {
    boost::system::error_code ignored;
    if (!error) attempt->socket.close(ignored);
  });
  // Sent at once (a datagram does not block), so the clock starts with the datagram leaving and
  // not when the loop gets round to the attempt.
  attempt->socket.send(asio::buffer(datagram.data(), datagram.size()), 0, failed);
  if (failed) {
    attempt->timer.cancel();
    return;
  }
  attempt->sent = Clock::now();
  attempt->socket.async_receive(asio::buffer(attempt->buffer),
                                [attempt, &latencies](const boost::system::error_code& received, std::size_t) {
                                  const auto elapsed = Clock::now() - attempt->sent;
                                  attempt->timer.cancel();
                                  if (received) return;
                                  latencies.push_back(static_cast<int>(
                                      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
                                });
}

}  // namespace

std::vector<ProbeOutcome> ProbeAll(const std::vector<ProbeTarget>& targets, std::span<const std::uint8_t> datagram,
                                   Clock::time_point deadline) {
  asio::io_context io;
  udp::resolver resolver(io);
  // Every name first, so that a slow lookup delays no probe that is already under way.
  std::vector<std::optional<udp::endpoint>> endpoints(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    boost::system::error_code failed;
    const auto literal = asio::ip::make_address(targets[i].address, failed);
    if (!failed) {
      endpoints[i] = udp::endpoint(literal, static_cast<unsigned short>(targets[i].port));
      continue;
    }
    const auto found = resolver.resolve(targets[i].address, std::to_string(targets[i].port), failed);
    if (!failed && !found.empty()) endpoints[i] = *found.begin();
  }
  std::vector<std::vector<int>> latencies(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!endpoints[i]) continue;
    for (int k = 0; k < kAttempts; ++k) Run(std::make_shared<Attempt>(io), *endpoints[i], datagram, deadline, latencies[i]);
  }
  io.run();

  std::vector<ProbeOutcome> outcomes(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    int best = 0;
    for (const int latency : latencies[i]) {
      if (latency > 0 && (best == 0 || latency < best)) best = latency;
    }
    if (best > 0) {
      outcomes[i].latency_ms = best;
    } else {
      outcomes[i].error = common::MakeError("no response from server after 3 attempts");
    }
  }
  return outcomes;
}

}  // namespace zelvane::directory
