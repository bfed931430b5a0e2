#pragma once

// The one way the development cloud reads a JSON request body (lookups, downloads, update checks,
// the control API's faults and organisations).

#include <string_view>

#include <nlohmann/json.hpp>

#include "api/request_bodies.h"

namespace zelvane::devcloud {

// Copying a parsed document recurses once per level, so a body of nested brackets (the control
// port takes 16 MiB) would overflow the stack. Organisation documents need fewer than 10 levels.
inline constexpr int kMaxJsonBodyDepth = 64;

// The document of `body`; a discarded value when it is not exactly one JSON document or is
// nested deeper than kMaxJsonBodyDepth. The depth is checked by a SAX pass before anything is built.
inline nlohmann::json ParseJsonBody(std::string_view body) {
  if (!api::IsStrictJsonBody(body, kMaxJsonBodyDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(body, nullptr, false);
}

}  // namespace zelvane::devcloud
