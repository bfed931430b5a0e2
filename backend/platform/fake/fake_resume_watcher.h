#pragma once

#include <mutex>
#include <string_view>

#include "platform/resume_watcher.h"

namespace zelvane::platform::fake {

// A resume watcher that a test fires by hand, on the test's thread.
class FakeResumeWatcher final : public ResumeWatcher {
 public:
  common::Error Start(OnResume on_resume) override;
  void Stop() override;
  // Calls the subscriber as a resume would; false when nothing is subscribed.
  bool Fire(std::string_view source = "fake");
  bool Started() const;

 private:
  mutable std::mutex mutex_;
  OnResume on_resume_;
};

}  // namespace zelvane::platform::fake
