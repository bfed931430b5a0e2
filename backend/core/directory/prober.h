#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "common/ip_network.h"

namespace zelvane::directory {

struct ProbeOutcome {
  int latency_ms = 0;  // the fastest answer, in whole milliseconds (above 0) when no error
  common::Error error;
};

// Sends `datagram` to one gateway three times at once, each attempt on its own connected UDP
// socket, and waits for one answer per attempt until `deadline`; returns when every attempt has
// ended. Blocks the calling thread (the directory runs one probe per server on threads of its
// own). Any datagram that comes back counts as an answer; an answer within less than a
// millisecond does not (it cannot have crossed a network).
ProbeOutcome Probe(const common::IpAddress& address, int port, std::span<const std::uint8_t> datagram,
                   std::chrono::steady_clock::time_point deadline);

}  // namespace zelvane::directory
