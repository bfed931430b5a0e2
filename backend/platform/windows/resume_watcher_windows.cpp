// Resume detection on Windows: the service manager's power event PBT_APMRESUMEAUTOMATIC, which
// comes after every wake (with or without a user at the machine). Only a process running as a
// service receives it; run from a console, the backend notices no resume.

#include "windows/resume_watcher_windows.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/resume_watcher.h"

namespace zelvane::platform {
namespace windows {
namespace {

class WindowsResumeWatcher;

// The started watchers. The control handler takes no context of ours for power events beyond
// the service run, so they meet here.
std::mutex g_mutex;
std::vector<WindowsResumeWatcher*> g_watchers;

class WindowsResumeWatcher final : public ResumeWatcher {
 public:
  explicit WindowsResumeWatcher(common::LoggerPtr log) : log_(std::move(log)) {}
  ~WindowsResumeWatcher() override { Stop(); }

  common::Error Start(OnResume on_resume) override {
    std::lock_guard lock(g_mutex);
    on_resume_ = std::move(on_resume);
    g_watchers.push_back(this);
    log_->Info("Resume watcher follows the service's power events");
    return common::Error();
  }

  void Stop() override {
    std::lock_guard lock(g_mutex);  // held by a running notice, so none runs once this returns
    g_watchers.erase(std::remove(g_watchers.begin(), g_watchers.end(), this), g_watchers.end());
  }

  void Resumed() {
    log_->Info("System resumed from sleep", common::String("source", "power_event"));
    if (on_resume_) on_resume_("power_event");
  }

 private:
  common::LoggerPtr log_;
  OnResume on_resume_;
};

}  // namespace

void NotifySystemResumed() {
  std::lock_guard lock(g_mutex);
  for (WindowsResumeWatcher* watcher : g_watchers) watcher->Resumed();
}

}  // namespace windows

std::unique_ptr<ResumeWatcher> NewResumeWatcher(common::LoggerPtr log) {
  return std::make_unique<windows::WindowsResumeWatcher>(std::move(log));
}

}  // namespace zelvane::platform
