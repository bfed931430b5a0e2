#pragma once

#include <memory>

#include "common/error.h"
#include "common/logger.h"
#include "config/config.h"
#include "directory/manager.h"

namespace zelvane::app {

// The server directory with the service's settings (list every 30 min, probes every 15 s with a
// 2 s base time-out, the physical interface checked every 20 s, certificate checks from the
// configuration) on this host's network, initialized and started.
common::Result<std::unique_ptr<directory::Manager>> initializeServerManager(const config::AppConfig& config,
                                                                          const common::LoggerPtr& log);

// The directory's host facilities on this OS.
directory::HostNetwork PlatformHostNetwork(const common::LoggerPtr& log);

void stopServerManager(directory::Manager& directory, const common::LoggerPtr& log);

}  // namespace zelvane::app
