#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "directory/server.h"

namespace zelvane::directory {

// A source of the server list.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string GetDescription() const = 0;
  virtual std::string GetName() const = 0;
  virtual common::Result<std::vector<Server>> GetServerList() = 0;
};

// The server-list document: {"version": text, "serverlist": [{"id": int, "isauto": bool, "name",
// "name_en", "serverName": text, "serverPort": int}, ...]}; other keys are ignored.
struct ServerListDocument {
  std::string version;
  std::vector<Server> servers;  // in document order; ping 0, status "unknown"
};

// Parses the document. A "serverPort" that is 0 or missing becomes `missing_port` (the HTTP
// provider passes 8000; the file reload keeps the value, passing 0). Fails on text that is not
// such a document, with a fixed text that names no position and quotes nothing of it.
common::Result<ServerListDocument> ParseServerList(std::string_view json, int missing_port);

}  // namespace zelvane::directory
