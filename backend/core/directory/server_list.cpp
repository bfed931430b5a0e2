#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "directory/provider.h"

namespace zelvane::directory {
namespace {

// The JSON library turns a floating-point number into an integer with a plain cast, which is
// undefined out of the integer's range: such a number is refused, as a key of the wrong type is.
template <typename Integer>
bool FitsIn(const nlohmann::json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_number_float()) return true;
  const double value = found->get<double>();
  const double lowest = static_cast<double>(std::numeric_limits<Integer>::min());  // -2^(bits-1), exact
  return value >= lowest && value < -lowest;
}

}  // namespace

common::Result<ServerListDocument> ParseServerList(std::string_view json, int missing_port) {
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded()) return common::MakeError("invalid JSON");
  if (!document.is_object()) return common::MakeError("the document is not a JSON object");
  ServerListDocument parsed;
  try {
    if (const auto version = document.find("version"); version != document.end() && !version->is_null()) {
      parsed.version = version->get<std::string>();
    }
    const auto list = document.find("serverlist");
    if (list == document.end() || list->is_null()) return parsed;
    if (!list->is_array()) return common::MakeError("\"serverlist\" is not an array");
    for (const nlohmann::json& entry : *list) {
      if (!entry.is_object()) return common::MakeError("a server entry is not an object");
      if (!FitsIn<std::int64_t>(entry, "id") || !FitsIn<int>(entry, "serverPort")) {
        return common::MakeError("a number of a server entry is out of range");
      }
      Server server;
      server.id = std::to_string(entry.value("id", std::int64_t{0}));
      server.is_auto = entry.value("isauto", false);
      server.name = entry.value("name", std::string());
      server.name_en = entry.value("name_en", std::string());
      server.server_name = entry.value("serverName", std::string());
      server.server_port = entry.value("serverPort", 0);
      if (server.server_port == 0) server.server_port = missing_port;
      parsed.servers.push_back(std::move(server));
    }
  } catch (const nlohmann::json::exception&) {
    // A key of the wrong type ("id": "x", "version": 3, ...). A fixed text: the library's names
    // the types it found, and the document may be a file the caller named.
    return common::MakeError("a value has the wrong type");
  }
  return parsed;
}

}  // namespace zelvane::directory
