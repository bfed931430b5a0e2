/*
 * Converts level names to and from Level and holds the process-wide threshold that LevelEnabled
 * compares against.
 */
#include "common/log_level.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>

namespace zelvane::common {
namespace {
std::atomic<Level> g_process_level{Level::Info};
}  // namespace

Level ParseLevel(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // "INFO" has no test of its own: it shares the final return with unknown names.
  if (upper == "DEBUG") return Level::Debug;
  if (upper == "WARN") return Level::Warn;
  if (upper == "ERROR") return Level::Error;
  if (upper == "FATAL") return Level::Fatal;
  return Level::Info;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  // Reached only by a value outside the enumerators.
  return "INFO";
}

// Relaxed order suffices because no other data is published through the level.
void SetProcessLevel(Level level) { g_process_level.store(level, std::memory_order_relaxed); }
Level ProcessLevel() { return g_process_level.load(std::memory_order_relaxed); }
// Depends on the enumerators rising with severity.
bool LevelEnabled(Level level) { return level >= ProcessLevel(); }

}  // namespace zelvane::common
