#include "common/log_rate_limiter.h"

#include <algorithm>

namespace zelvane::common {

LogRateLimiter::LogRateLimiter(Clock::duration interval, std::size_t max_keys)
    : interval_(interval), max_keys_(std::max<std::size_t>(max_keys, 1)) {}

std::optional<std::uint64_t> LogRateLimiter::Admit(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= max_keys_ && !MakeRoom(now)) return std::nullopt;
    entries_.emplace(key, Entry{now, 0});
    return 1;
  }
  Entry& entry = found->second;
  if (now - entry.last_line < interval_) {
    ++entry.suppressed;
    return std::nullopt;
  }
  const std::uint64_t count = entry.suppressed + 1;
  entry = Entry{now, 0};
  return count;
}

// Forgets the keys whose interval has passed; a forgotten key's next line reads 1. Evicting a key
// still within its interval instead would let callers who cycle through more keys than the table
// holds get a line for every event. A table full of live keys is not scanned again before its
// oldest can have expired, so a stream of new keys costs no scan each.
bool LogRateLimiter::MakeRoom(Clock::time_point now) {
  if (now < full_until_) return false;
  Clock::time_point oldest = Clock::time_point::max();
  std::erase_if(entries_, [&](const auto& item) {
    if (now - item.second.last_line >= interval_) return true;
    oldest = std::min(oldest, item.second.last_line);
    return false;
  });
  if (entries_.size() < max_keys_) return true;
  full_until_ = oldest + interval_;
  return false;
}

}  // namespace zelvane::common
