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
// Send may be called from several threads at once (each call is one datagram); Receive from one
// thread. Close may be called from any thread: a Receive waiting at that moment returns Closed.
class DatagramSocket {
 public:
  enum class ReceiveStatus { Ok, Timeout, Closed, Failed };
  struct Received {
    ReceiveStatus status = ReceiveStatus::Failed;
    std::size_t size = 0;        // bytes of the datagram (may exceed the buffer: then it was cut)
    bool truncated = false;      // the datagram was longer than the buffer
    common::Error error;         // for Failed
  };

  virtual ~DatagramSocket() = default;
  virtual common::Result<std::size_t> Send(std::span<const std::uint8_t> datagram) = 0;
  // Waits at most `timeout` for one datagram.
  virtual Received Receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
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
