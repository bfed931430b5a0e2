#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace zelvane::common {

// A stop token that fires when either of two others does: a task's own token and the token of the
// connection attempt it belongs to.
class LinkedStop {
 public:
  LinkedStop(std::stop_token first, std::stop_token second)
      : on_first_(std::move(first), Requester{&source_}), on_second_(std::move(second), Requester{&source_}) {}
  std::stop_token Token() const { return source_.get_token(); }

 private:
  struct Requester {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Requester> on_first_;
  std::stop_callback<Requester> on_second_;
};

// Sleeps `duration` unless `stop` fires first; true when the whole time passed.
inline bool SleepFor(const std::stop_token& stop, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace zelvane::common
