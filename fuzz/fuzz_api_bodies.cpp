// Request bodies of the local API as any local caller may send them. The routes that decode a body
// before they need the engine (login, the two reloads) answer every body with a well-formed JSON
// envelope and one of their statuses, and never crash; the bodies of the other POST routes
// (connect, routing settings, server provider, kill switch) decode or are refused without crashing, and what
// decodes carries the body's own texts.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "api/api_handlers.h"
#include "api/config_file_manager.h"
#include "api/request_bodies.h"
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

// A decoded text is the body's string under that key, or empty when the key is absent or null.
void ExpectText(const nlohmann::json& object, const char* key, const std::string& decoded) {
  const auto found = object.find(key);
  const std::string expected = found == object.end() || found->is_null() ? "" : found->get<std::string>();
  if (decoded != expected) std::abort();
}

// The bodies whose routes need the engine first are decoded on their own.
void DecodeEngineBodies(std::uint8_t choice, const std::string& body) {
  const auto object = nlohmann::json::parse(body, nullptr, false);
  switch (choice % 4) {
    case 0:
      if (const auto connect = api::readJSON<api::ConnectRequest>(body)) {
        ExpectText(object, "server_id", connect->server_id);
        ExpectText(object, "username", connect->username);
        ExpectText(object, "password", connect->password);
      }
      break;
    case 1:
      if (const auto routing = api::readJSON<api::RoutingRequest>(body)) {
        ExpectText(object, "mode", routing->mode);
        ExpectText(object, "custom_routes", routing->custom_routes);
      }
      break;
    case 2:
      if (const auto provider = api::readJSON<api::ProviderRequest>(body)) ExpectText(object, "url", provider->url);
      break;
    default:
      // Decoded only with a boolean "enabled", and then to that value.
      if (const auto kill_switch = api::readJSON<api::KillSwitchRequest>(body)) {
        if (!object["enabled"].is_boolean() || object["enabled"].get<bool>() != kill_switch->enabled) std::abort();
      }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Api api;
  static constexpr std::array<const char*, 3> kPaths = {"/api/login", "/api/serverlist/reload", "/api/ipfilter/reload"};
  if (size == 0) return 0;
  if (data[0] >= 0x80) {
    DecodeEngineBodies(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  const char* path = kPaths[data[0] % kPaths.size()];
  const api::ApiRoute* route = nullptr;
  if (api.handlers.Find("POST", path, &route) != api::RouteMatch::Found) std::abort();

  const api::ApiRequest request{.method = "POST", .path = path,
                                .body = std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                .caller = "0"};
  const api::ApiReply reply = api.handlers.Call(*route, request);
  if (reply.status != 200 && reply.status != 400 && reply.status != 500 && reply.status != 503) std::abort();
  const auto envelope = nlohmann::json::parse(reply.body, nullptr, false);
  if (!envelope.is_object() || !envelope.contains("success") || !envelope["success"].is_boolean()) std::abort();
  return 0;
}
