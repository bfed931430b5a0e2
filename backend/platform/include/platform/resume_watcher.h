#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"

namespace zelvane::platform {

// Notices that the machine woke from sleep. A session that was up before the sleep is dead after
// it (the gateway forgot it, the network may be another), so the engine asks for a reconnect at
// once instead of waiting for the heartbeat to give up. One implementation per OS is chosen by the
// build.
class ResumeWatcher {
 public:
  // Called on a thread of the watcher's (Windows: the service control handler's), once per resume;
  // `source` names what noticed it. It must return promptly.
  using OnResume = std::function<void(std::string_view source)>;

  virtual ~ResumeWatcher() = default;

  // Starts watching. Fails only when nothing at all can watch; a missing primary source (no system
  // bus, say) is logged and the fall-back watches alone. Called once.
  virtual common::Error Start(OnResume on_resume) = 0;
  // Stops watching; once it returns `on_resume` is not running and is not called again. Safe to
  // call twice or without Start.
  virtual void Stop() = 0;
};

std::unique_ptr<ResumeWatcher> NewResumeWatcher(common::LoggerPtr log);

}  // namespace zelvane::platform
