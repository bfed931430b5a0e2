#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"
#include "common/ip_network.h"

namespace zelvane::platform {

// A UDP socket connected to one peer (the gateway): only its datagrams are received.
// Send and SendBatch may be called from several threads at once (each datagram goes whole);
// Receive and ReceiveBatch from one thread. Close may be called from any thread: a receive waiting
// at that moment returns Closed. The batch forms exist so that a busy tunnel pays one system call
// for many datagrams; their defaults take one at a time.
class DatagramSocket {
 public:
  enum class ReceiveStatus { Ok, Timeout, Closed, Failed };
  struct Received {
    ReceiveStatus status = ReceiveStatus::Failed;
    std::size_t size = 0;        // bytes of the datagram (may exceed the buffer: then it was cut)
    bool truncated = false;      // the datagram was longer than the buffer
    common::Error error;         // for Failed
  };

  struct ReceivedBatch {
    ReceiveStatus status = ReceiveStatus::Failed;
    std::size_t count = 0;  // for Ok: datagrams[0, count) describe buffers[0, count)
    common::Error error;    // for Failed
  };
  struct SentBatch {
    std::size_t sent = 0;  // datagrams sent, from the first
    common::Error error;   // why datagram `sent` was not; none when all went
  };

  virtual ~DatagramSocket() = default;
  virtual common::Result<std::size_t> Send(std::span<const std::uint8_t> datagram) = 0;
  // Waits at most `timeout` for one datagram.
  virtual Received Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;

  // Sends the datagrams in order and stops at the first that fails.
  virtual SentBatch SendBatch(std::span<const std::span<const std::uint8_t>> datagrams) {
    SentBatch outcome;
    for (const auto datagram : datagrams) {
      auto sent = Send(datagram);
      if (!sent) {
        outcome.error = sent.GetError();
        break;
      }
      ++outcome.sent;
    }
    return outcome;
  }
  // Waits at most `timeout` for a datagram, then also takes those already queued, one per buffer.
  // `datagrams` has a slot per buffer; only Ok, size and truncated of a slot are filled.
  virtual ReceivedBatch ReceiveBatch(std::span<const std::span<std::uint8_t>> buffers, std::span<Received> datagrams,
                                     std::chrono::milliseconds timeout) {
    if (buffers.empty() || datagrams.empty()) return {ReceiveStatus::Ok, 0, common::Error()};
    Received received = Receive(buffers.front(), timeout);
    if (received.status != ReceiveStatus::Ok) return {received.status, 0, std::move(received.error)};
    datagrams.front() = std::move(received);
    return {ReceiveStatus::Ok, 1, common::Error()};
  }
  virtual common::Error Close() = 0;
};

// Opens connected UDP sockets. Fails with the system's reason.
class DatagramDialer {
 public:
  virtual ~DatagramDialer() = default;
  virtual common::Result<std::shared_ptr<DatagramSocket>> Dial(const common::IpAddress& address,
                                                               std::uint16_t port) = 0;
};

std::unique_ptr<DatagramDialer> NewDatagramDialer();

}  // namespace zelvane::platform
