#pragma once

// What a test has asked each endpoint to do wrong, and the log of the requests the cloud received.
// Both are used from the one I/O thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelvane::devcloud {

enum class Endpoint {
  kLookupPrimary, kLookupSecondary, kServerList, kSaas, kController, kIpFilter, kBranding, kLogo,
  kUpdateMain, kUpdateBackup, kInstaller, kUnknown,
};
// "lookup-primary", ..., "installer"; "unknown" for kUnknown.
std::string_view EndpointName(Endpoint endpoint);
std::optional<Endpoint> EndpointFromName(std::string_view name);

enum class FaultKind {
  kNone,
  kDown,            // close the connection without an answer
  kHtml,            // 200 with an HTML page
  kStatus,          // the given status
  kSlow,            // answer after delay
  kInvalidJson,     // 200 with a truncated JSON text
  kWrongHash,       // update answers: a hash of other bytes; installer: other bytes
  kWrongSignature,  // update answers: a signature of other bytes; signed requests: refused as if wrongly signed
  kOversize,        // 200 with a streamed body larger than any cap
  kMd5Only,         // update answers: the installer's MD5 digest, hash type "MD5", instead of SHA-256
  kHttpUrl,         // update answers: the installer's address with http:// instead of https://
};

struct Fault {
  FaultKind kind = FaultKind::kNone;
  unsigned status = 503;
  std::chrono::milliseconds delay{6000};
  std::optional<std::uint64_t> remaining;  // none: until replaced
};

// The control API's fault object: {"endpoint", "fault", "status", "delay_ms", "count"}.
common::Result<std::pair<Endpoint, Fault>> ParseFault(const nlohmann::json& request);

class FaultTable {
 public:
  void Set(Endpoint endpoint, const Fault& fault);
  // The fault of the next request to `endpoint` (kNone when none), counting it down.
  Fault Take(Endpoint endpoint);
  void Clear() { faults_.clear(); }

 private:
  std::map<Endpoint, Fault> faults_;
};

class RequestLog {
 public:
  void Add(Endpoint endpoint, std::string_view method, std::string_view path, std::optional<bool> signature_ok,
           std::string_view body);
  // {"requests": [{"endpoint", "method", "path", "signature_ok", "body"}, ...]}, oldest first. A
  // body may hold invalid UTF-8: dump it with error_handler_t::replace.
  nlohmann::json ToJson() const;
  void Clear() { entries_.clear(); }

 private:
  static constexpr std::size_t kMaxEntries = 10000;  // the oldest go first
  std::deque<nlohmann::json> entries_;
};

}  // namespace zelvane::devcloud
