#pragma once

// The control API of the development cloud (plain HTTP on 127.0.0.1): faults per endpoint, the
// organisations, the request log and reset. README.md lists the routes.

#include <functional>
#include <string_view>

#include "common/error.h"
#include "fault_table.h"
#include "http_server.h"

namespace zelvane::devcloud {

class ControlApi {
 public:
  // `replace_organisations` parses a whole organisations file and, when it is good, serves it.
  using ReplaceOrganisations = std::function<common::Error(std::string_view text)>;

  ControlApi(FaultTable& faults, RequestLog& log, ReplaceOrganisations replace_organisations)
      : faults_(faults), log_(log), replace_organisations_(std::move(replace_organisations)) {}

  // Browsers are kept out as on the backend's local API: a Host that is not loopback (DNS
  // rebinding) or a foreign Origin gets 403, and bodies must be application/json (415), so a web
  // page cannot reach the routes with a simple form.
  CloudReply Handle(const HttpRequest& request);

 private:
  FaultTable& faults_;
  RequestLog& log_;
  ReplaceOrganisations replace_organisations_;
};

}  // namespace zelvane::devcloud
