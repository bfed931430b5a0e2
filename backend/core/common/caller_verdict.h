#pragma once

#include <optional>

#include "common/error.h"
#include "common/user_id.h"

namespace zelvane::common {

// What the OS tells of the process at the other end of a local connection: its user, when a live
// socket names one, and why it may not command the backend, when it may not.
struct CallerVerdict {
  std::optional<UserId> user;
  Error refusal;
  bool Allowed() const { return !refusal; }
};

}  // namespace zelvane::common
