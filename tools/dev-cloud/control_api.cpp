/*
 * Answers the control routes by changing the shared fault table and request log or by calling the
 * organisations callback. Handle runs its Host, Origin and body type checks before it looks at the
 * route, so a refused request changes nothing.
 */
#include "control_api.h"

#include "api/request_guard.h"
#include "json_body.h"

namespace zelvane::devcloud {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

CloudReply Failure(unsigned status, std::string_view message) { return JsonReply(status, {{"error", message}}); }
CloudReply Done() { return JsonReply(200, {{"ok", true}}); }

bool IsJson(const HttpRequest& request) {
  const std::string_view type = request[http::field::content_type];
  // Parameters after ";" are cut off, so "application/json; charset=utf-8" passes; without a ";"
  // the whole value is compared.
  return type.substr(0, type.find(';')) == "application/json";
}

}  // namespace

CloudReply ControlApi::Handle(const HttpRequest& request) {
  if (!api::IsLoopbackHost(request[http::field::host])) return Failure(403, "Host must be a loopback address");
  if (request.count(http::field::origin) && !api::IsLoopbackOrigin(request[http::field::origin])) {
    return Failure(403, "cross-origin requests are refused");
  }
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const http::verb method = request.method();
  // A request without a body needs no content type, which lets a bare POST to /control/reset
  // through.
  if ((method == http::verb::post || method == http::verb::put) && !request.body().empty() && !IsJson(request)) {
    return Failure(415, "the body must be application/json");
  }

  if (path == "/control/fault" && method == http::verb::post) {
    auto fault = ParseFault(ParseJsonBody(request.body()));
    if (!fault) return Failure(400, fault.GetError().Text());
    faults_.Set(fault->first, fault->second);
    return Done();
  }
  if (path == "/control/organisations" && method == http::verb::put) {
    if (auto error = replace_organisations_(request.body())) return Failure(400, error.Text());
    return Done();
  }
  if (path == "/control/requests" && method == http::verb::get) return JsonReply(200, log_.ToJson());
  // Clears faults and log only; organisations put in place earlier stay.
  if (path == "/control/reset" && method == http::verb::post) {
    faults_.Clear();
    log_.Clear();
    return Done();
  }
  // Reached only when no route above took the method, so a known path here means 405 and not 404.
  // A new route has to be added to this list as well.
  if (path == "/control/fault" || path == "/control/organisations" || path == "/control/requests" ||
      path == "/control/reset") {
    return Failure(405, "method not allowed");
  }
  return Failure(404, "no such control route");
}

}  // namespace zelvane::devcloud
