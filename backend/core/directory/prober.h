#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace zelvane::directory {

// One gateway to probe: an address (or, when it could not be resolved, a host name) and its port.
struct ProbeTarget {
  std::string address;
  int port = 0;
};

struct ProbeOutcome {
  int latency_ms = 0;  // the fastest answer, in whole milliseconds (above 0) when no error
  common::Error error;
};

// Sends `datagram` to every target three times at once, each attempt on its own connected UDP
// socket, and waits for one answer per attempt until `deadline`. All attempts of all targets run
// concurrently on one thread; the call returns when every attempt has ended. Any datagram that
// comes back counts as an answer; an answer within less than a millisecond does not (it cannot
// have crossed a network). Outcomes are in the order of the targets.
std::vector<ProbeOutcome> ProbeAll(const std::vector<ProbeTarget>& targets, std::span<const std::uint8_t> datagram,
                                   std::chrono::steady_clock::time_point deadline);

}  // namespace zelvane::directory
