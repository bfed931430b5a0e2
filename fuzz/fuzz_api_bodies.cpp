// Request bodies of the local API as any local caller may send them: the routes that decode a body
// before they need the engine (login, the two reloads) answer every body with a well-formed JSON
// envelope and one of their statuses, and never crash.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_handlers.h"
#include "api/config_file_manager.h"
#include "quiet_logger.h"

using namespace zelvane;

namespace {

struct Api {
  Api() : files(fuzz::QuietLogger(), nullptr), handlers(fuzz::QuietLogger(), nullptr) {
    handlers.SetDependencies(nullptr, nullptr, &files);
  }
  api::ConfigFileManager files;
  api::ApiHandlers handlers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Api api;
  static constexpr std::array<const char*, 3> kPaths = {"/api/login", "/api/serverlist/reload", "/api/ipfilter/reload"};
  if (size == 0) return 0;
  const char* path = kPaths[data[0] % kPaths.size()];
  const api::ApiRoute* route = nullptr;
  if (api.handlers.Find("POST", path, &route) != api::RouteMatch::Found) std::abort();

  const api::ApiRequest request{.method = "POST", .path = path,
                                .body = std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                .caller_uid = 0};
  const api::ApiReply reply = api.handlers.Call(*route, request);
  if (reply.status != 200 && reply.status != 400 && reply.status != 500 && reply.status != 503) std::abort();
  const auto envelope = nlohmann::json::parse(reply.body, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("success") || !envelope["success"].is_boolean()) std::abort();
  return 0;
}
