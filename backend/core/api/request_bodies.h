#pragma once

// The bodies of the local API's POST routes: JSON objects; unknown keys are ignored, missing (or
// null) keys read as empty.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvane::api {

inline bool ReadText(const nlohmann::json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

inline bool ReadBool(const nlohmann::json& object, const char* key, bool& out) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

struct LoginRequest {
  std::string username;
  std::string password;  // transport-encoded
  bool Decode(const nlohmann::json& o) { return ReadText(o, "username", username) && ReadText(o, "password", password); }
};

struct ConnectRequest {
  std::string server_id;
  std::string username;
  std::string password;  // transport-encoded
  bool Decode(const nlohmann::json& o) {
    return ReadText(o, "server_id", server_id) && ReadText(o, "username", username) &&
           ReadText(o, "password", password);
  }
};

struct RoutingRequest {
  std::string mode;
  std::string custom_routes;
  bool Decode(const nlohmann::json& o) { return ReadText(o, "mode", mode) && ReadText(o, "custom_routes", custom_routes); }
};

// "enabled" is required: a body without it would otherwise turn the switch off unasked.
struct KillSwitchRequest {
  bool enabled = false;
  bool Decode(const nlohmann::json& o) {
    const auto found = o.find("enabled");
    if (found == o.end() || !found->is_boolean()) return false;
    enabled = found->get<bool>();
    return true;
  }
};

struct ProviderRequest {
  std::string url;
  bool Decode(const nlohmann::json& o) { return ReadText(o, "url", url); }
};

struct ServerListReloadRequest {
  std::string domain, version, file_path, device_uuid, service_type;
  bool Decode(const nlohmann::json& o) {
    return ReadText(o, "domain", domain) && ReadText(o, "version", version) && ReadText(o, "file_path", file_path) &&
           ReadText(o, "device_uuid", device_uuid) && ReadText(o, "service_type", service_type);
  }
};

struct IpFilterReloadRequest {
  std::string domain, version, file_path, device_uuid;
  bool clear_cache = false;
  bool Decode(const nlohmann::json& o) {
    return ReadText(o, "domain", domain) && ReadText(o, "version", version) && ReadText(o, "file_path", file_path) &&
           ReadText(o, "device_uuid", device_uuid) && ReadBool(o, "clear_cache", clear_cache);
  }
};

// Our bodies are flat objects. A deeper document is refused before any of it is built: a DOM
// costs a node per level, and a 1 MiB body of nested arrays made tens of MiB of it.
inline constexpr int kMaxBodyDepth = 32;

// Whether `body` is exactly one JSON document, nested at most `max_depth` deep, with nothing
// after it but whitespace. A SAX pass that keeps nothing and stops at the first fault. A raw NUL
// byte is refused wherever it is: the parser would take it for the end of the input and ignore
// what follows.
inline bool IsStrictJsonBody(std::string_view body, int max_depth = kMaxBodyDepth) {
  if (body.find('\0') != std::string_view::npos) return false;
  // nlohmann's own validating handler (the one json::accept runs), with the depth counted on top.
  struct DepthCheck : nlohmann::detail::json_sax_acceptor<nlohmann::json> {
    int limit = 0;
    int depth = 0;
    bool start_object(std::size_t) { return ++depth <= limit; }
    bool start_array(std::size_t) { return ++depth <= limit; }
    bool end_object() { return --depth >= 0; }
    bool end_array() { return --depth >= 0; }
  } check;
  check.limit = max_depth;
  return nlohmann::json::sax_parse(body, &check, nlohmann::json::input_format_t::json, /*strict=*/true);
}

// A body that is not one JSON object (as IsStrictJsonBody checks it), or has a key of the wrong
// type, decodes to nothing.
template <class T>
std::optional<T> readJSON(const std::string& body) {
  if (!IsStrictJsonBody(body)) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  T record;
  if (!record.Decode(parsed)) return std::nullopt;
  return record;
}

}  // namespace zelvane::api
