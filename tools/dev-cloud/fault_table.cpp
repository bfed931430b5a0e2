/*
 * Holds at most one fault per endpoint and a bounded log of requests. ParseFault validates a JSON
 * request and yields the pair that FaultTable::Set stores; Take then hands the fault out per
 * request and counts it down. The name tables link the enums to the words used in requests, log
 * entries and, through EndpointName, download paths.
 */
#include "fault_table.h"

#include <array>
#include <utility>

namespace zelvane::devcloud {
namespace {

// The names of the download endpoints are also path segments in CloudService::SignedDownload, so
// renaming one breaks its URL. The array size must grow with a new entry.
constexpr std::array<std::pair<Endpoint, std::string_view>, 12> kEndpointNames{{
    {Endpoint::kLookupPrimary, "lookup-primary"},
    {Endpoint::kLookupSecondary, "lookup-secondary"},
    {Endpoint::kServerList, "serverlist"},
    {Endpoint::kSaas, "saas"},
    {Endpoint::kController, "controller"},
    {Endpoint::kIpFilter, "ipfilter"},
    {Endpoint::kBranding, "branding"},
    {Endpoint::kLogo, "logo"},
    {Endpoint::kUpdateMain, "update-main"},
    {Endpoint::kUpdateBackup, "update-backup"},
    {Endpoint::kInstaller, "installer"},
    {Endpoint::kUnknown, "unknown"},
}};

constexpr std::array<std::pair<FaultKind, std::string_view>, 11> kFaultNames{{
    {FaultKind::kNone, "none"},
    {FaultKind::kDown, "down"},
    {FaultKind::kHtml, "html"},
    {FaultKind::kStatus, "status"},
    {FaultKind::kSlow, "slow"},
    {FaultKind::kInvalidJson, "invalid-json"},
    {FaultKind::kWrongHash, "wrong-hash"},
    {FaultKind::kWrongSignature, "wrong-signature"},
    {FaultKind::kOversize, "oversize"},
    {FaultKind::kMd5Only, "md5-only"},
    {FaultKind::kHttpUrl, "http-url"},
}};

bool IsUpdate(Endpoint endpoint) { return endpoint == Endpoint::kUpdateMain || endpoint == Endpoint::kUpdateBackup; }

// Wider than the platform-signed set in cloud_service.cpp: it also holds the four downloads signed
// with an organisation's secret.
bool IsSigned(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kLookupPrimary: case Endpoint::kLookupSecondary: case Endpoint::kSaas:
    case Endpoint::kController: case Endpoint::kIpFilter: case Endpoint::kBranding:
    case Endpoint::kUpdateMain: case Endpoint::kUpdateBackup:
      return true;
    default:
      return false;
  }
}

// A non-negative integer member, or an error naming it.
common::Result<std::uint64_t> Count(const nlohmann::json& request, const char* key, std::uint64_t fallback) {
  const auto found = request.find(key);
  if (found == request.end()) return fallback;
  // The JSON parser stores non-negative integers as unsigned, so -1, 1.5 and "3" all fail here.
  if (!found->is_number_unsigned()) return common::MakeError(std::string("\"") + key + "\" must be a non-negative integer");
  return found->get<std::uint64_t>();
}

}  // namespace

std::string_view EndpointName(Endpoint endpoint) {
  for (const auto& [value, name] : kEndpointNames) {
    if (value == endpoint) return name;
  }
  return "unknown";
}

std::optional<Endpoint> EndpointFromName(std::string_view name) {
  for (const auto& [value, known] : kEndpointNames) {
    // "unknown" is a name for log entries only; no fault can be set on it.
    if (known == name && value != Endpoint::kUnknown) return value;
  }
  return std::nullopt;
}

// Checks the two names first, then whether the fault fits the endpoint, then the numbers. The
// first problem found is the one reported.
common::Result<std::pair<Endpoint, Fault>> ParseFault(const nlohmann::json& request) {
  if (!request.is_object()) return common::MakeError("expected a JSON object");
  const auto endpoint_name = request.find("endpoint");
  const auto fault_name = request.find("fault");
  if (endpoint_name == request.end() || !endpoint_name->is_string()) return common::MakeError("\"endpoint\" is required");
  if (fault_name == request.end() || !fault_name->is_string()) return common::MakeError("\"fault\" is required");
  const auto endpoint = EndpointFromName(endpoint_name->get<std::string>());
  if (!endpoint) return common::MakeError("unknown endpoint \"" + endpoint_name->get<std::string>() + "\"");
  Fault fault;
  bool known = false;
  for (const auto& [kind, name] : kFaultNames) {
    // "none" is a known fault too: Set takes it as a request to remove the endpoint's fault.
    if (name == fault_name->get<std::string>()) fault.kind = kind, known = true;
  }
  if (!known) return common::MakeError("unknown fault \"" + fault_name->get<std::string>() + "\"");
  // These three tests keep a content fault off endpoints where it does not apply, so the caller
  // gets an error and not a fault without effect.
  if (fault.kind == FaultKind::kWrongHash && !IsUpdate(*endpoint) && *endpoint != Endpoint::kInstaller) {
    return common::MakeError("\"wrong-hash\" applies to update-main, update-backup and installer");
  }
  if (fault.kind == FaultKind::kWrongSignature && !IsSigned(*endpoint) && *endpoint != Endpoint::kInstaller) {
    return common::MakeError("\"wrong-signature\" applies to the signed endpoints and installer");
  }
  if ((fault.kind == FaultKind::kMd5Only || fault.kind == FaultKind::kHttpUrl) && !IsUpdate(*endpoint)) {
    return common::MakeError("\"" + fault_name->get<std::string>() + "\" applies to update-main and update-backup");
  }
  // Status and delay are checked for every kind of fault, so a status of 99 is refused even with
  // "slow". Without them the defaults are 503 and 6000 ms.
  auto status = Count(request, "status", 503);
  if (!status) return status.GetError();
  if (*status < 100 || *status > 599) return common::MakeError("\"status\" must be an HTTP status from 100 to 599");
  fault.status = static_cast<unsigned>(*status);
  auto delay = Count(request, "delay_ms", 6000);
  if (!delay) return delay.GetError();
  // The limit is ten minutes.
  if (*delay > 600000) return common::MakeError("\"delay_ms\" must be at most 600000");
  fault.delay = std::chrono::milliseconds(*delay);
  // Absence is kept apart from 0: without "count" `remaining` stays unset and the fault lasts
  // until it is replaced or cleared, while 0 makes Set remove it.
  if (request.contains("count")) {
    auto count = Count(request, "count", 0);
    if (!count) return count.GetError();
    fault.remaining = *count;
  }
  return std::make_pair(*endpoint, fault);
}

void FaultTable::Set(Endpoint endpoint, const Fault& fault) {
  // An unset `remaining` does not equal 0, so an unlimited fault is stored. Storing replaces the
  // earlier fault along with what was left of its count.
  if (fault.kind == FaultKind::kNone || fault.remaining == 0) {
    faults_.erase(endpoint);
  } else {
    faults_[endpoint] = fault;
  }
}

Fault FaultTable::Take(Endpoint endpoint) {
  const auto found = faults_.find(endpoint);
  if (found == faults_.end()) return {};
  Fault fault = found->second;
  // The copy is made before the count drops and the entry may be erased. With a count of 2, the
  // first call leaves 1, the second removes the entry and still returns the fault, and the third
  // finds nothing. An unset count is never lowered.
  if (found->second.remaining && --*found->second.remaining == 0) faults_.erase(found);
  return fault;
}

void RequestLog::Add(Endpoint endpoint, std::string_view method, std::string_view path,
                     std::optional<bool> signature_ok, std::string_view body) {
  // At the limit the oldest entry makes room, so the log keeps the latest kMaxEntries requests.
  if (entries_.size() == kMaxEntries) entries_.pop_front();
  // signature_ok has three states: true, false, and null when no signature was checked.
  entries_.push_back({{"endpoint", EndpointName(endpoint)},
                      {"method", method},
                      {"path", path},
                      {"signature_ok", signature_ok ? nlohmann::json(*signature_ok) : nlohmann::json(nullptr)},
                      {"body", std::string(body)}});
}

nlohmann::json RequestLog::ToJson() const {
  // Starts as an explicit array so that an empty log gives [] and not null. Entries come out
  // oldest first.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries_) list.push_back(entry);
  return {{"requests", list}};
}

}  // namespace zelvane::devcloud
