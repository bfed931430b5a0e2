#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logger.h"

namespace zelvane::common {

// Memory and thread figures of the process, as the host reports them.
struct ProcessSample {
  std::uint64_t memory_used = 0;   // bytes in use (anonymous resident memory on Linux)
  std::uint64_t memory_total = 0;  // bytes obtained from the system (resident memory on Linux)
  std::uint64_t heap_used = 0;
  std::uint64_t heap_total = 0;
  std::uint64_t threads = 1;
};
using ProcessSampler = std::function<std::optional<ProcessSample>()>;

struct Metrics {
  std::chrono::system_clock::time_point timestamp;
  std::chrono::nanoseconds uptime{0};
  std::uint64_t memory_used = 0, memory_total = 0;
  double memory_percent = 0;
  std::uint64_t heap_used = 0, heap_total = 0;
  // A C++ process has no collector: these stay unset.
  std::optional<std::uint64_t> gc_count;
  std::optional<std::chrono::nanoseconds> gc_pause_total, gc_pause_avg;
  double cpu_percent = 0;
  std::uint64_t task_count = 0;
  std::uint64_t network_bytes_in = 0, network_bytes_out = 0, network_packets_in = 0, network_packets_out = 0;
  std::uint64_t request_count = 0, error_count = 0;
  std::chrono::nanoseconds response_time_avg{0}, response_time_p95{0}, response_time_p99{0};
  std::map<std::string, nlohmann::json> custom;
};

// A source of extra figures, sampled with the process figures; its keys land in Custom as
// "<name>_<key>".
struct MetricCollector {
  std::string name;
  std::function<std::map<std::string, nlohmann::json>()> collect;
};

// Samples the process every interval (30 s by default) on a thread of its own and keeps the
// engine's own figures beside them. Thread-safe.
class PerformanceMonitor {
 public:
  PerformanceMonitor(LoggerPtr log, ProcessSampler sampler,
                     std::chrono::milliseconds interval = std::chrono::seconds(30));
  ~PerformanceMonitor();

  void Start();
  void Stop();
  void AddCollector(MetricCollector collector);

  void SetCustom(const std::string& key, nlohmann::json value);
  void IncrementCounter(const std::string& key);
  // The end of one measured operation: one more request, one more error when it failed.
  void RecordRequest(std::chrono::nanoseconds duration, bool failed);

  Metrics Snapshot() const;
  nlohmann::json GetSummary() const;
  // Takes one sample now (the loop does this every interval).
  void Sample();

 private:
  LoggerPtr log_;
  ProcessSampler sampler_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  Metrics metrics_;
  std::vector<MetricCollector> collectors_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::condition_variable_any wake_;
  std::jthread loop_;
};

}  // namespace zelvane::common
