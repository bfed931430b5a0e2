#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace zelvane::platform::fake {

// What the fakes share: a record of every call in order, and failures a test arranges ahead.
// Not locked itself: each fake uses it under its own lock.
class CallLog {
 public:
  // Records `call`; returns the arranged failure when one is pending for `operation`.
  common::Error Record(const std::string& operation, std::string call) {
    calls_.push_back(std::move(call));
    return PendingFailure(operation);
  }
  // Takes a pending failure of `operation` without recording a call.
  common::Error PendingFailure(const std::string& operation) {
    auto failure = failures_.find(operation);
    if (failure == failures_.end() || failure->second.first <= 0) return common::Error();
    --failure->second.first;
    return common::MakeError(failure->second.second);
  }
  void FailNext(const std::string& operation, int times, std::string message) {
    failures_[operation] = {times, std::move(message)};
  }
  const std::vector<std::string>& Calls() const { return calls_; }

 private:
  std::vector<std::string> calls_;
  std::map<std::string, std::pair<int, std::string>> failures_;
};

}  // namespace zelvane::platform::fake
