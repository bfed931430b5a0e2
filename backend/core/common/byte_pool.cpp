/*
 * Hands out zeroed byte buffers from pools that keep returned ones for reuse, and holds the
 * process's pools in one registry keyed by name. A buffer goes from Get to a caller and comes back
 * through Put, or is simply dropped, since a pool keeps no record of buffers it gave out. Each
 * pool guards its free list with its own mutex and counts with atomics, while the registry mutex
 * guards the map and the logger. GlobalPool finds nothing until InitGlobalPools or
 * RegisterBytePool has added a pool.
 */
#include "common/byte_pool.h"

#include <algorithm>

#include "common/time_format.h"

namespace zelvane::common {
namespace {

struct PoolRegistry {
  std::mutex mutex;
  // Entries are added but not removed, and unique_ptr keeps each pool at a fixed address, so
  // pointers and references handed out stay valid after the lock is released.
  std::map<std::string, std::unique_ptr<BytePool>> pools;
  LoggerPtr log;
};

PoolRegistry& Registry() {
  static PoolRegistry registry;
  return registry;
}

double Ratio(std::uint64_t part, std::uint64_t whole) { return whole == 0 ? 0.0 : double(part) / double(whole); }

}  // namespace

BytePool::BytePool(std::string name, std::size_t size, std::size_t max_free)
    : name_(std::move(name)), size_(size), max_free_(max_free) {}

PoolBuffer BytePool::Get() {
  gets_.fetch_add(1, std::memory_order_relaxed);
  last_access_ns_.store(std::chrono::system_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  PoolBuffer buffer;
  {
    // Covers only the move out of the list; zeroing, up to 65536 bytes for "large", happens after
    // it is released.
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      buffer = std::move(free_.back());
      free_.pop_back();
    }
  }
  if (!buffer.empty()) {
    hits_.fetch_add(1, std::memory_order_relaxed);
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    return buffer;
  }
  misses_.fetch_add(1, std::memory_order_relaxed);
  created_.fetch_add(1, std::memory_order_relaxed);
  return PoolBuffer(size_);
}

void BytePool::Put(PoolBuffer buffer) {
  // A buffer of another size is dropped here and not counted, whereas one dropped for a full list
  // still counts as a put.
  if (buffer.size() != size_) return;
  puts_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  if (free_.size() < max_free_) free_.push_back(std::move(buffer));
}

void BytePool::Reset() {
  for (auto* counter : {&gets_, &puts_, &hits_, &misses_, &created_}) counter->store(0);
  last_access_ns_.store(0);
}

nlohmann::json BytePool::GetMetrics() const {
  const auto last = last_access_ns_.load();
  return {{"name", name_},
          {"size", size_},
          {"gets", gets_.load()},
          {"puts", puts_.load()},
          {"hits", hits_.load()},
          {"misses", misses_.load()},
          {"created", created_.load()},
          {"last_access", last == 0 ? std::string() : FormatRfc3339Nano(SystemTime(SystemTime::duration(last)))},
          {"hit_ratio", Ratio(hits_.load(), gets_.load())}};
}

void InitGlobalPools(const LoggerPtr& log) {
  static std::once_flag once;
  std::call_once(once, [&] {
    {
      // This block must end before the calls below, as RegisterBytePool locks the same
      // non-recursive mutex and would deadlock.
      std::lock_guard lock(Registry().mutex);
      Registry().log = log ? log->WithModule("pool") : nullptr;
    }
    RegisterBytePool("small", 1024);
    RegisterBytePool("medium", 4096);
    RegisterBytePool("large", 65536);
    RegisterBytePool("packet", 2048);
  });
}

BytePool& RegisterBytePool(const std::string& name, std::size_t size) {
  PoolRegistry& registry = Registry();
  LoggerPtr log;
  BytePool* pool;
  {
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.pools[name];
    // A name already present keeps its first pool and that pool's size.
    if (!slot) slot = std::make_unique<BytePool>(name, size);
    pool = slot.get();
    log = registry.log;
  }
  if (log) log->Debug("Registered byte pool", String("name", name), Any("size", size));
  return *pool;
}

BytePool* GlobalPool(const std::string& name) {
  std::lock_guard lock(Registry().mutex);
  auto found = Registry().pools.find(name);
  return found == Registry().pools.end() ? nullptr : found->second.get();
}

nlohmann::json GlobalPoolMetrics() {
  std::lock_guard lock(Registry().mutex);
  nlohmann::json pools = nlohmann::json::array();
  std::uint64_t gets = 0, puts = 0, hits = 0, misses = 0, created = 0;
  for (const auto& [name, pool] : Registry().pools) {
    nlohmann::json metrics = pool->GetMetrics();
    gets += metrics["gets"].get<std::uint64_t>();
    puts += metrics["puts"].get<std::uint64_t>();
    hits += metrics["hits"].get<std::uint64_t>();
    misses += metrics["misses"].get<std::uint64_t>();
    created += metrics["created"].get<std::uint64_t>();
    pools.push_back(std::move(metrics));
  }
  // The overall ratio weighs pools by use: 90 hits of 100 gets in one and 0 of 900 in another give
  // 0.09, not the mean 0.45.
  return {{"total_pools", Registry().pools.size()}, {"total_objects", created}, {"total_gets", gets},
          {"total_puts", puts}, {"total_hits", hits}, {"total_misses", misses},
          {"overall_hit_ratio", Ratio(hits, gets)}, {"pools", pools}};
}

void ResetAllPools() {
  std::lock_guard lock(Registry().mutex);
  for (auto& [name, pool] : Registry().pools) pool->Reset();
}

}  // namespace zelvane::common
