/*
 * Measures the round trip to a gateway over UDP, with a private event loop on the calling thread.
 * Probe starts its attempts, each sending at once and leaving a receive and a timer pending, then
 * runs the loop until no handler is left. The two end each other: an answer cancels the timer, and
 * the deadline closes the socket, which aborts the receive. The handlers share one list without a
 * lock, because a single thread runs them.
 */
#include "directory/prober.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <vector>

namespace zelvane::directory {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// The error text in Probe spells out 3, so it has to change together with this count.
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

// The handlers hold the attempt by shared pointer, which keeps its socket and timer alive after
// the return; `latencies` is held by reference and must outlive io.run().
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
  // Without the cancel, the loop would wait for the deadline with nothing left to receive.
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

ProbeOutcome Probe(const common::IpAddress& address, int port, std::span<const std::uint8_t> datagram,
                   Clock::time_point deadline) {
  asio::io_context io;
  const udp::endpoint endpoint(address, static_cast<unsigned short>(port));
  std::vector<int> latencies;
  for (int k = 0; k < kAttempts; ++k) Run(std::make_shared<Attempt>(io), endpoint, datagram, deadline, latencies);
  io.run();

  ProbeOutcome outcome;
  for (const int latency : latencies) {
    // Zero stands for no usable answer: latencies 0, 12 and 9 give 9, while 0 and 0 leave 0 and so
    // the error.
    if (latency > 0 && (outcome.latency_ms == 0 || latency < outcome.latency_ms)) outcome.latency_ms = latency;
  }
  if (outcome.latency_ms == 0) outcome.error = common::MakeError("no response from server after 3 attempts");
  return outcome;
}

}  // namespace zelvane::directory
