#include "platform/traffic_blocker.h"

namespace zelvane::platform {
namespace {

// The Windows form (a WFP filter set) is not built yet: blocking fails and says so, and lifting a
// block that cannot exist succeeds.
class UnavailableTrafficBlocker final : public TrafficBlocker {
 public:
  common::Error Block(const BlockExceptions&) override {
    return common::MakeError("failed to load the traffic block: not available on Windows yet");
  }
  common::Error Unblock() override { return common::Error(); }
};

}  // namespace

std::unique_ptr<TrafficBlocker> NewTrafficBlocker(const common::LoggerPtr&) {
  return std::make_unique<UnavailableTrafficBlocker>();
}

}  // namespace zelvane::platform
