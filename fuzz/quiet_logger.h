#pragma once

#include "common/logger.h"

namespace zelvane::fuzz {

// A logger that writes nothing the targets produce: fuzzing should not spend its time on logs.
inline const common::LoggerPtr& QuietLogger() {
  static const common::LoggerPtr log = *common::Logger::New(common::LoggerConfig{.level = "FATAL"});
  return log;
}

}  // namespace zelvane::fuzz
