/*
 * Turns one HTTP request into an Answer that tells the sender what to write, after how long a
 * delay, or to close instead. The service handles the request first, and the fault drawn for that
 * endpoint then keeps, replaces or withholds its reply. Content faults are left to the service,
 * which receives the fault kind.
 */
#include "cloud_front.h"

#include <cstdio>

namespace zelvane::devcloud {
namespace {

namespace http = boost::beast::http;

// A missing header becomes an empty string, so the service gets its four auth values in every
// case.
std::string Header(const HttpRequest& request, std::string_view name) {
  const auto found = request.find(name);
  return found == request.end() ? std::string() : std::string(found->value());
}

// A server-list document of more than kOversizeBytes: the same server object over and over.
Answer Oversize() {
  static constexpr std::string_view kServer =
      R"({"id":1,"isauto":true,"name":"oversize","name_en":"oversize","serverName":"192.0.2.1","serverPort":8000},)";
  Answer answer;
  answer.mode = Answer::Mode::kStream;
  answer.reply = {200, "application/json", ""};
  answer.prefix = R"({"version":"oversize","serverlist":[)";
  while (answer.block.size() < 64 * 1024) answer.block += kServer;
  // Integer division rounds down, so the extra block puts the body past the limit. The 105-byte
  // object fills a block with 625 copies, 65625 bytes.
  answer.block_count = kOversizeBytes / answer.block.size() + 1;
  // Every block ends in a comma, so one last object without it keeps the JSON valid.
  answer.suffix = std::string(kServer.substr(0, kServer.size() - 1)) + "]}";
  return answer;
}

}  // namespace

Answer CloudFront::Handle(const HttpRequest& request) {
  const std::string_view target = request.target();
  // Without a query, find gives npos and substr keeps the whole target.
  CloudRequest cloud_request{std::string(request.method_string()), std::string(target.substr(0, target.find('?'))),
                             request.body(),
                             {Header(request, "X-Auth-AppId"), Header(request, "X-Auth-Timestamp"),
                              Header(request, "X-Auth-Nonce"), Header(request, "X-Auth-Sign")}};
  const Endpoint endpoint = ClassifyPath(cloud_request.path);
  const Fault fault = faults_.Take(endpoint);
  auto outcome = service_.Handle(endpoint, cloud_request, fault.kind);
  log_.Add(endpoint, cloud_request.method, cloud_request.path, outcome.signature_ok, cloud_request.body);
  // Runs before the fault replaces the reply, so the status printed is the service's own, marked
  // "(fault)".
  std::fprintf(stderr, "%s %s -> %u%s\n", cloud_request.method.c_str(), cloud_request.path.c_str(),
               outcome.reply.status, fault.kind == FaultKind::kNone ? "" : " (fault)");

  Answer answer;
  answer.reply = std::move(outcome.reply);
  switch (fault.kind) {
    case FaultKind::kDown: answer.mode = Answer::Mode::kClose; break;
    case FaultKind::kSlow: answer.delay = fault.delay; break;
    case FaultKind::kOversize: return Oversize();
    case FaultKind::kHtml:
      answer.reply = {200, "text/html", "<!DOCTYPE html>\n<html><head><title>Portal</title></head>"
                                        "<body><h1>Please sign in to the network</h1></body></html>\n"};
      break;
    case FaultKind::kStatus:
      answer.reply = ErrorReply(fault.status, static_cast<int>(fault.status), "Injected status", "");
      break;
    case FaultKind::kInvalidJson: answer.reply = {200, "application/json", R"({"success": true, "data": {"type": )"}; break;
    default: break;  // none, and the content faults the service applied
  }
  return answer;
}

}  // namespace zelvane::devcloud
