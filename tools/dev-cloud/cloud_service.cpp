/*
 * Turns a classified request into the cloud's answer. Handle must get the endpoint that
 * ClassifyPath returned for the same path, because later steps strip that endpoint's prefix
 * without testing for it. It checks the signature of lookups and update checks itself, while
 * SignedDownload first has to find the organisation whose secret applies. The URLs that LookupData
 * and the branding answer hand out lead back here, so their shapes must stay in step with
 * ClassifyPath, SignedDownload, ServerList and Logo.
 */
#include "cloud_service.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "json_body.h"
#include "update_service.h"

namespace zelvane::devcloud {
namespace {

using nlohmann::json;

// These codes go into the error body and differ from the HTTP status: an unknown domain is status
// 404 with code 1001.
constexpr int kDomainNotFound = 1001;
constexpr int kDomainInvalid = 1002;

// The rest of `path` after `prefix`, or none.
std::optional<std::string_view> After(std::string_view path, std::string_view prefix) {
  // A path that is only the prefix, such as "/saas/", counts as no match, so ClassifyPath calls it
  // unknown and the handlers behind it get a non-empty rest.
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
  return path.substr(prefix.size());
}

// Covers only the endpoints signed with a platform secret; the organisation's downloads are signed
// too, but SignedDownload checks those.
bool Signed(Endpoint endpoint) {
  return endpoint == Endpoint::kLookupPrimary || endpoint == Endpoint::kLookupSecondary ||
         endpoint == Endpoint::kUpdateMain || endpoint == Endpoint::kUpdateBackup;
}

std::string_view ExpectedMethod(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kServerList: case Endpoint::kLogo: case Endpoint::kInstaller: return "GET";
    default: return "POST";
  }
}

CloudReply Unauthorised() { return ErrorReply(401, 401, "Unauthorized", "missing or invalid X-Auth signature"); }

// Gives null for anything but an object. Callers test for null before they call value(), which
// throws on other JSON types.
json ParseObject(std::string_view body) {
  json parsed = ParseJsonBody(body);
  if (!parsed.is_object()) return json();
  return parsed;
}

}  // namespace

// Exact paths must match in full, so "/primary/lookup/" is unknown. Prefix paths need at least one
// character after the prefix, which is what lets the handlers dereference After.
Endpoint ClassifyPath(std::string_view path) {
  static constexpr std::pair<std::string_view, Endpoint> kExact[] = {
      {"/primary/lookup", Endpoint::kLookupPrimary},     {"/secondary/lookup", Endpoint::kLookupSecondary},
      {"/main/update/check", Endpoint::kUpdateMain},     {"/backup/update/check", Endpoint::kUpdateBackup}};
  static constexpr std::pair<std::string_view, Endpoint> kPrefixes[] = {
      {"/serverlist/", Endpoint::kServerList}, {"/saas/", Endpoint::kSaas},       {"/controller/", Endpoint::kController},
      {"/ipfilter/", Endpoint::kIpFilter},     {"/branding/", Endpoint::kBranding}, {"/logo/", Endpoint::kLogo},
      {"/installer/", Endpoint::kInstaller}};
  for (const auto& [exact, endpoint] : kExact) {
    if (path == exact) return endpoint;
  }
  for (const auto& [prefix, endpoint] : kPrefixes) {
    if (After(path, prefix)) return endpoint;
  }
  return Endpoint::kUnknown;
}

CloudService::CloudService(std::string base_url, Organisations organisations, UpdateSigner signer)
    : base_url_(std::move(base_url)), organisations_(std::move(organisations)), signer_(std::move(signer)) {}

CloudService::Outcome CloudService::Handle(Endpoint endpoint, const CloudRequest& request,
                                           FaultKind content_fault) const {
  // Path and method are settled before any signature is looked at, so these answers carry no
  // signature result.
  if (endpoint == Endpoint::kUnknown) return {std::nullopt, ErrorReply(404, 404, "Not found", request.path)};
  if (request.method != ExpectedMethod(endpoint)) {
    return {std::nullopt, ErrorReply(405, 405, "Method not allowed", request.method)};
  }
  if (Signed(endpoint)) {
    // Lookups and update checks carry a platform signature over their fixed path.
    const bool lookup = endpoint == Endpoint::kLookupPrimary || endpoint == Endpoint::kLookupSecondary;
    const auto secret = PlatformSecret(request.auth.app_id);
    // Both lookup endpoints share one signed path, so a signature made for "/lookup" holds at
    // /primary/lookup and /secondary/lookup alike. An app id without a platform secret fails here
    // like a bad signature.
    const bool ok = secret && SignatureMatches(request.auth, request.body, lookup ? "/lookup" : "/update/check", *secret);
    // The fault refuses a lookup even when its signature holds, yet the outcome still reports the
    // real check. For update checks the fault is passed on to UpdateCheckReply instead.
    if (!ok || (content_fault == FaultKind::kWrongSignature && lookup)) return {ok, Unauthorised()};
    if (lookup) return {ok, Lookup(request, content_fault).reply};
    return {ok, UpdateCheckReply(organisations_, signer_, base_url_, request.body, content_fault)};
  }
  switch (endpoint) {
    case Endpoint::kServerList: return {std::nullopt, ServerList(request.path)};
    case Endpoint::kLogo: return {std::nullopt, Logo(request.path)};
    case Endpoint::kInstaller:
      return {std::nullopt, InstallerReply(organisations_, *After(request.path, "/installer/"), content_fault)};
    default: return SignedDownload(endpoint, request, content_fault);
  }
}

json CloudService::LookupData(const Organisation& org) const {
  const std::string key = UrlKey(org.domain);
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  json data = {{"type", org.type},
               {"domain", org.domain},
               {"address", org.address},
               {"timestamp", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(now))},
               {"latency", 0}};
  // This type gets one direct address, ending in the ".json" that ServerList requires, and no
  // "_info" block.
  if (org.type == "serverlist") {
    data["serverlistaddress"] = base_url_ + "/serverlist/" + key + ".json";
    return data;
  }
  // The type serves as both path segment and member name: "saas" gives /saas/KEY under
  // "saas_info". A new type therefore needs a prefix in ClassifyPath and a case in SignedDownload.
  json urls = {{"serverlist", base_url_ + "/" + org.type + "/" + key}};
  // Offered only when the organisation has them, since SignedDownload answers 404 otherwise.
  if (org.ipfilter) urls["ipfilter"] = base_url_ + "/ipfilter/" + key;
  if (org.branding) urls["branding"] = base_url_ + "/branding/" + key;
  data[org.type + "_info"] = {{"url", urls}, {"app_id", org.app_id}};
  return data;
}

CloudService::Outcome CloudService::Lookup(const CloudRequest& request, FaultKind) const {
  const json body = ParseObject(request.body);
  // A missing domain reads as null, so it fails the same test as a number or a list.
  if (body.is_null() || !body.value("domain", json()).is_string()) {
    return {true, ErrorReply(400, kDomainInvalid, "Invalid domain", "expected {\"domain\": text}")};
  }
  const std::string typed = body["domain"].get<std::string>();
  const Organisation* org = organisations_.Resolve(typed);
  if (!org) return {true, ErrorReply(404, kDomainNotFound, "Domain not found", typed)};
  return {true, JsonReply(200, {{"success", true}, {"data", LookupData(*org)}})};
}

CloudService::Outcome CloudService::SignedDownload(Endpoint endpoint, const CloudRequest& request,
                                                   FaultKind fault) const {
  // Relies on EndpointName giving the same word as the path prefix for these four endpoints. The
  // key is a view into request.path, not into the temporary prefix.
  const std::string_view key = *After(request.path, "/" + std::string(EndpointName(endpoint)) + "/");
  const Organisation* org = organisations_.FindByUrlKey(key);
  // The organisation must offer this very download: a "saas" organisation's key under /controller/
  // gets 404. Passing this test also makes the later dereferences of ipfilter and branding valid.
  const bool serves = org && (endpoint == Endpoint::kSaas       ? org->type == "saas"
                              : endpoint == Endpoint::kController ? org->type == "controller"
                              : endpoint == Endpoint::kIpFilter   ? org->ipfilter.has_value()
                                                                  : org->branding.has_value());
  if (!serves) return {std::nullopt, ErrorReply(404, 404, "Not found", request.path)};
  // Downloads are signed for their own path with the SaaS secret of the organisation's app id.
  const bool ok = request.auth.app_id == org->app_id &&
                  SignatureMatches(request.auth, request.body, request.path, SaasSecretFor(org->app_id));
  // As with lookups, the fault changes the answer but not the reported check.
  if (!ok || fault == FaultKind::kWrongSignature) return {ok, Unauthorised()};

  const json body = ParseObject(request.body);
  if (endpoint == Endpoint::kSaas || endpoint == Endpoint::kController) {
    return {ok, JsonReply(200, {{"version", org->serverlist_version}, {"serverlist", org->servers}})};
  }
  if (endpoint == Endpoint::kIpFilter) {
    const IpFilter& filter = *org->ipfilter;
    // A client that names the current version gets a short answer without the lists. A missing,
    // non-string or different version gets the full filter.
    const json known = body.is_null() ? json() : body.value("filter_version", json());
    if (known.is_string() && known.get<std::string>() == filter.version) {
      return {ok, JsonReply(200, {{"version", filter.version}, {"updated", false}})};
    }
    return {ok, JsonReply(200, {{"version", filter.version},
                                {"updated", true},
                                {"inclusive", filter.inclusive},
                                {"exclusive", filter.exclusive}})};
  }
  const Branding& branding = *org->branding;
  const json known = body.is_null() ? json() : body.value("logo_version", json());
  // Unlike the filter, the logo's URL is sent either way and only the flag changes. With version
  // "7" and type "svg" the URL ends in /7.svg, the name that Logo compares against.
  const bool updated = !(known.is_string() && known.get<std::string>() == branding.version);
  return {ok, JsonReply(200, {{"version", branding.version},
                              {"updated", updated},
                              {"logo", {{"url", base_url_ + "/logo/" + std::string(key) + "/" + branding.version +
                                                    "." + branding.type},
                                        {"type", branding.type}}}})};
}

CloudReply CloudService::ServerList(std::string_view path) const {
  const std::string_view name = *After(path, "/serverlist/");
  // Drops the five characters of ".json" to get the key; a name without that ending finds no
  // organisation.
  const Organisation* org =
      name.ends_with(".json") ? organisations_.FindByUrlKey(name.substr(0, name.size() - 5)) : nullptr;
  if (!org || org->type != "serverlist") return ErrorReply(404, 404, "Not found", path);
  return JsonReply(200, {{"version", org->serverlist_version}, {"serverlist", org->servers}});
}

CloudReply CloudService::Logo(std::string_view path) const {
  const std::string_view rest = *After(path, "/logo/");
  const std::size_t slash = rest.find('/');
  const Organisation* org = slash == std::string_view::npos ? nullptr : organisations_.FindByUrlKey(rest.substr(0, slash));
  // With no slash `org` is null, so the test stops before `slash + 1` could wrap round to 0. Only
  // the current version's name is served, so an old logo URL gets 404 once the version changes.
  if (!org || !org->branding || rest.substr(slash + 1) != org->branding->version + "." + org->branding->type) {
    return ErrorReply(404, 404, "Not found", path);
  }
  const bool svg = org->branding->type == "svg";
  return {200, svg ? "image/svg+xml" : "application/octet-stream", org->branding->content};
}

}  // namespace zelvane::devcloud
