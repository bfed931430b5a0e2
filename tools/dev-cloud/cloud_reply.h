#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvane::devcloud {

// One answer of the cloud before transport faults are applied.
struct CloudReply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

inline CloudReply JsonReply(unsigned status, const nlohmann::json& body) {
  return {status, "application/json", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// {"success": false, "error": {"code", "message", "detail"}}, the cloud's error shape.
inline CloudReply ErrorReply(unsigned status, int code, std::string_view message, std::string_view detail) {
  return JsonReply(status, {{"success", false}, {"error", {{"code", code}, {"message", message}, {"detail", detail}}}});
}

}  // namespace zelvane::devcloud
