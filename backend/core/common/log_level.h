#pragma once

#include <cstdint>
#include <string_view>

namespace zelvane::common {

enum class Level : std::int8_t { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

// Case-insensitive level name; anything else ("warning", "") means Info.
Level ParseLevel(std::string_view name);
// "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
std::string_view LevelName(Level level);

// The one minimum level of the process. Every logger tests each entry against it, so a later
// Logger::New changes what earlier loggers write. Atomic; safe from any thread.
void SetProcessLevel(Level level);
Level ProcessLevel();
bool LevelEnabled(Level level);

}  // namespace zelvane::common
