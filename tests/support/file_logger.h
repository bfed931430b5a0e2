#pragma once

#include <filesystem>
#include <string>

#include "common/logger.h"

namespace zelvane::testing {

// A JSON logger writing to `path` only, at `level` (which becomes the process-wide level).
inline common::LoggerPtr FileLogger(const std::filesystem::path& path, const std::string& level = "debug") {
  common::LoggerConfig config;
  config.level = level;
  config.outputs = {common::LogOutput{.type = "file", .path = path.string()}};
  return *common::Logger::New(config);
}

}  // namespace zelvane::testing
