#pragma once

// How a start of the backend ended, as every caller of that start is told.

#include <optional>

#include "core/errors/api_exception.h"

namespace zelvane::client {

struct BackendStartResult {
  // The backend is ready to take API calls.
  bool ready = false;
  // Set when the start failed because the API port is held by a program that is not the
  // system's backend (BackendListenerGuard): the text to show the user comes from it.
  std::optional<ApiException> refusal;
};

}  // namespace zelvane::client
