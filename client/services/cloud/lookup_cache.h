#pragma once

// The copy of each good lookup answer that serves a domain while both lookup endpoints are
// unreachable: one preference per complete domain, key "lookup_cache_" + domain, holding
//   {"response": {"success", "type", "address", "domain", "serverlistaddress", "timestamp",
//                 "latency", "saasInfo", "controllerInfo"}, "cachedAt": <ms since the epoch>}
// valid for 7 days of the wall clock. Failing reads and writes are warnings, never failures.

#include <chrono>
#include <optional>

#include <QString>

#include "core/clock.h"
#include "core/log.h"
#include "services/cloud/lookup_response.h"
#include "services/cloud/lookup_result.h"
#include "services/config/storage_service.h"

namespace zelvane::client {

class LookupCache {
 public:
  static constexpr std::chrono::seconds kLifetime{7 * 24 * 3600};

  LookupCache(StorageService& storage, const Clock& clock, Log& log);

  static QString keyFor(const QString& domain) { return QStringLiteral("lookup_cache_") + domain; }

  // Under the response's complete domain.
  void store(const LookupResponse& response);
  // The entry of `domain` when it is younger than kLifetime (`originalDomain` = `domain`, not a
  // fuzzy match); an expired or unreadable entry is removed.
  std::optional<LookupResult> find(const QString& domain);

 private:
  StorageService& storage_;
  const Clock& clock_;
  Log& log_;
};

}  // namespace zelvane::client
