/*
 * Gathers process figures, collector results and request counts in one Metrics object guarded by
 * mutex_. The loop thread calls Sample() after each interval, while other threads add figures and
 * read copies through Snapshot(). The sampler and the collectors run without the lock, since they
 * may take long or call back into the monitor.
 */
#include "common/performance_monitor.h"

#include "common/duration_format.h"

namespace zelvane::common {

PerformanceMonitor::PerformanceMonitor(LoggerPtr log, ProcessSampler sampler, std::chrono::milliseconds interval)
    : log_(log->WithModule("monitor")), sampler_(std::move(sampler)), interval_(interval) {}

PerformanceMonitor::~PerformanceMonitor() { Stop(); }

void PerformanceMonitor::Start() {
  std::lock_guard lock(mutex_);
  // A second Start is ignored while a loop exists. Stop leaves the handle empty, so the monitor
  // can be started again.
  if (loop_.joinable()) return;
  log_->Info("Starting performance monitor", Any("interval", interval_));
  started_ = std::chrono::steady_clock::now();
  loop_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
      // Returns at the interval, or at once when the monitor is stopped.
      wake_.wait_for(lock, stop, interval_, [] { return false; });
      if (stop.stop_requested()) return;
      // Sample() takes mutex_ itself, and std::mutex is not recursive.
      lock.unlock();
      Sample();
      lock.lock();
    }
  });
}

// The handle is moved out under the lock but joined without it, because the loop must get mutex_
// back to leave its wait. Do not call this from a sampler or collector running on the loop thread:
// the thread would be joining itself.
void PerformanceMonitor::Stop() {
  std::jthread loop;
  {
    std::lock_guard lock(mutex_);
    loop = std::move(loop_);
  }
  if (loop.joinable()) {
    loop.request_stop();
    loop.join();
  }
}

void PerformanceMonitor::AddCollector(MetricCollector collector) {
  std::lock_guard lock(mutex_);
  collectors_.push_back(std::move(collector));
}

void PerformanceMonitor::SetCustom(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  metrics_.custom[key] = std::move(value);
}

void PerformanceMonitor::IncrementCounter(const std::string& key) {
  std::lock_guard lock(mutex_);
  // A missing key or a value that is no integer counts from 0: absent becomes 1, 4 becomes 5, a
  // string becomes 1.
  nlohmann::json& value = metrics_.custom[key];
  value = (value.is_number_integer() ? value.get<std::int64_t>() : 0) + 1;
}

void PerformanceMonitor::RecordRequest(std::chrono::nanoseconds duration, bool failed) {
  std::lock_guard lock(mutex_);
  ++metrics_.request_count;
  if (failed) ++metrics_.error_count;
  metrics_.response_time_avg = duration;
}

Metrics PerformanceMonitor::Snapshot() const {
  std::lock_guard lock(mutex_);
  return metrics_;
}

void PerformanceMonitor::Sample() {
  const auto sample = sampler_ ? sampler_() : std::nullopt;
  std::vector<MetricCollector> collectors;
  Metrics snapshot;
  {
    std::lock_guard lock(mutex_);
    metrics_.timestamp = std::chrono::system_clock::now();
    metrics_.uptime = std::chrono::steady_clock::now() - started_;
    // Without a sample the earlier process figures stay, while timestamp and uptime still move on.
    if (sample) {
      metrics_.memory_used = sample->memory_used;
      metrics_.memory_total = sample->memory_total;
      metrics_.memory_percent =
          sample->memory_total == 0 ? 0.0 : 100.0 * double(sample->memory_used) / double(sample->memory_total);
      metrics_.heap_used = sample->heap_used;
      metrics_.heap_total = sample->heap_total;
      metrics_.task_count = std::max<std::uint64_t>(sample->threads, 1);
    }
    collectors = collectors_;
  }
  for (const MetricCollector& collector : collectors) {
    // Name "db" and key "open" are stored as "db_open". A key the collector stops returning keeps
    // its last value.
    for (auto& [key, value] : collector.collect()) SetCustom(collector.name + "_" + key, std::move(value));
  }
  snapshot = Snapshot();
  log_->Debug("Collected performance metrics", Any("memory_used", snapshot.memory_used),
              Any("tasks", snapshot.task_count), Field{"gc_count", nlohmann::json(nullptr)});
}

nlohmann::json PerformanceMonitor::GetSummary() const {
  // One copy taken under one lock, so the figures belong together.
  const Metrics m = Snapshot();
  return {{"uptime", FormatDuration(m.uptime)}, {"memory_used", m.memory_used}, {"memory_total", m.memory_total},
          {"memory_percent", m.memory_percent}, {"task_count", m.task_count}, {"request_count", m.request_count},
          {"error_count", m.error_count}, {"response_time_avg", FormatDuration(m.response_time_avg)},
          {"custom", m.custom}};
}

}  // namespace zelvane::common
