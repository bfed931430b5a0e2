#include "platform/process_stats.h"

#include <fstream>
#include <sstream>
#include <string>

namespace zelvane::platform {

// Reads /proc/self/status: RssAnon (memory the process itself allocated and touched) is the
// memory in use, VmRSS all resident memory, VmData the data segment with the heap.
std::optional<common::ProcessSample> SampleProcess() {
  std::ifstream status("/proc/self/status");
  if (!status) return std::nullopt;
  common::ProcessSample sample;
  std::uint64_t data_kb = 0;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    std::uint64_t value = 0;
    fields >> key >> value;
    if (key == "RssAnon:") sample.memory_used = sample.heap_used = value * 1024;
    else if (key == "VmRSS:") sample.memory_total = value * 1024;
    else if (key == "VmData:") data_kb = value;
    else if (key == "Threads:") sample.threads = value;
  }
  sample.heap_total = data_kb * 1024;
  return sample;
}

}  // namespace zelvane::platform
