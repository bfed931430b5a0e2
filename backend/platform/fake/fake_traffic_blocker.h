#pragma once

// A traffic blocker that only remembers: whether a block is in place and with which exceptions.

#include <mutex>
#include <optional>

#include "platform/traffic_blocker.h"

namespace zelvane::platform {

class FakeTrafficBlocker final : public TrafficBlocker {
 public:
  common::Error Block(const BlockExceptions& exceptions) override {
    std::lock_guard lock(mutex_);
    ++blocks_;
    if (fail_) return common::MakeError("failed to load the traffic block: fake failure");
    in_place_ = exceptions;
    return common::Error();
  }
  common::Error Unblock() override {
    std::lock_guard lock(mutex_);
    in_place_.reset();
    return common::Error();
  }

  // The exceptions of the block in place, or none.
  std::optional<BlockExceptions> InPlace() const {
    std::lock_guard lock(mutex_);
    return in_place_;
  }
  int Blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
  }
  void FailBlocks(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<BlockExceptions> in_place_;
  int blocks_ = 0;
  bool fail_ = false;
};

}  // namespace zelvane::platform
