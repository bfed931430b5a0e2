#pragma once

// Keeps an event that outside parties can repeat at will (a peer's malformed datagrams, refused
// callers, failed accepts) from filling the log: at most one line per key and interval, and that
// line says how many events it stands for.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zelvane::common {

class LogRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `max_keys` keys are held (at least one), so callers cannot make it grow without bound.
  LogRateLimiter(Clock::duration interval, std::size_t max_keys);

  // Counts one event of `key` at `now` (the caller's clock: an injected one in tests). Returns the
  // number of events a line written now stands for, this one included: 1 for a key's first event,
  // else 1 + the events held back since the key's last line. Returns nullopt, and holds the event
  // back, while the key's last line is less than `interval` old.
  // With `max_keys` keys held, keys whose last line is at least `interval` old are forgotten (with
  // what they held back) to make room for a new key; while there are none, events of new keys are
  // dropped uncounted, so there are never more than `max_keys` lines per interval.
  // Safe to call from several threads.
  std::optional<std::uint64_t> Admit(const std::string& key, Clock::time_point now);

 private:
  struct Entry {
    Clock::time_point last_line;
    std::uint64_t suppressed = 0;
  };
  bool MakeRoom(Clock::time_point now);

  const Clock::duration interval_;
  const std::size_t max_keys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point full_until_ = Clock::time_point::min();  // no key can be forgotten before then
};

}  // namespace zelvane::common
