#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logger.h"

namespace zelvane::common {

using PoolBuffer = std::vector<std::uint8_t>;

// A pool of fixed-size byte buffers. Get returns a zeroed buffer of the pool's size, reused when
// one was put back; Put keeps buffers of exactly that size, up to a bound, and ignores others.
// Safe from any thread.
class BytePool {
 public:
  BytePool(std::string name, std::size_t size, std::size_t max_free = 256);

  PoolBuffer Get();
  void Put(PoolBuffer buffer);
  std::size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }
  // Counters and the last access time back to zero; free buffers are kept.
  void Reset();
  // {"name","size","gets","puts","hits","misses","created","last_access","hit_ratio"}
  nlohmann::json GetMetrics() const;

 private:
  std::string name_;
  std::size_t size_;
  std::size_t max_free_;
  std::mutex mutex_;
  std::vector<PoolBuffer> free_;
  std::atomic<std::uint64_t> gets_{0}, puts_{0}, hits_{0}, misses_{0}, created_{0};
  std::atomic<std::int64_t> last_access_ns_{0};
};

// The process's pools: "small" 1024, "medium" 4096, "large" 65536 and "packet" 2048 bytes, made
// once by InitGlobalPools; more can be registered.
void InitGlobalPools(const LoggerPtr& log);
BytePool& RegisterBytePool(const std::string& name, std::size_t size);
// The pool of that name; nullptr when there is none.
BytePool* GlobalPool(const std::string& name);
// {"total_pools","total_objects","total_gets","total_puts","total_hits","total_misses",
//  "overall_hit_ratio","pools"}
nlohmann::json GlobalPoolMetrics();
void ResetAllPools();

}  // namespace zelvane::common
