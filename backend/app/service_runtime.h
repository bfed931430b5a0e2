#pragma once

#include <span>
#include <stop_token>
#include <string>

#include "common/error.h"
#include "common/logger.h"
#include "config/config.h"

namespace zelvane::app {

// The whole long-running life of the backend: configuration, logger and crash reporter, the
// components in their start order, then a wait for a stop request and the shutdown in its order.
// `stop` is cancelled by the service manager; in a plain run it never is. `args` excludes the
// program path.
common::Error realMain(std::stop_token stop, std::span<const std::string> args);

// Creates the service's logger from the configuration (file output, then standard output), logs
// the start lines and installs the crash reporters.
common::Result<common::LoggerPtr> initializeLogger(const config::AppConfig& config, const std::string& config_path);

// "<compiler> <version>" of the toolchain that built this program.
std::string BuildToolchain();

}  // namespace zelvane::app
