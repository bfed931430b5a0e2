#pragma once

// A ListenerOwnerCheck that gives the same answer for every port (the system's unless told),
// and counts the questions.

#include "services/platform/listener_owner_check.h"

namespace zelvane::client::fake {

class FixedListenerOwnerCheck final : public ListenerOwnerCheck {
 public:
  ListenerOwner loopbackListenerOwner(quint16) const override {
    ++questions;
    return answer;
  }

  ListenerOwner answer{ListenerOwner::Verdict::System, 0, {}};
  mutable int questions = 0;
};

}  // namespace zelvane::client::fake
