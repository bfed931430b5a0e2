#include "fake/fake_resume_watcher.h"

namespace zelvane::platform::fake {

common::Error FakeResumeWatcher::Start(OnResume on_resume) {
  std::lock_guard lock(mutex_);
  on_resume_ = std::move(on_resume);
  return common::Error();
}

void FakeResumeWatcher::Stop() {
  std::lock_guard lock(mutex_);
  on_resume_ = nullptr;
}

bool FakeResumeWatcher::Fire(std::string_view source) {
  std::lock_guard lock(mutex_);  // held through the call, as Stop must wait for a running callback
  if (!on_resume_) return false;
  on_resume_(source);
  return true;
}

bool FakeResumeWatcher::Started() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(on_resume_);
}

}  // namespace zelvane::platform::fake
