/*
 * Gives the process one shared clock backed by the standard steady and system clocks; it holds no
 * state of its own.
 */
#include "common/clock.h"

namespace zelvane::common {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace zelvane::common
