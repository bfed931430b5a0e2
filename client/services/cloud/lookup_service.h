#pragma once

// Turns a typed organisation domain into its provisioning data by asking the lookup service:
// a signed POST {"domain": d} to <endpoint>/lookup, first the primary endpoint, then the
// secondary, up to two attempts each (500 ms apart, 5 s each, answers up to 1 MiB). An answer
// that is not JSON or not of the lookup's shape gives up its endpoint at once. Good answers are
// cached for 7 days (LookupCache); when the lookup fails, a cached answer for the typed domain
// serves instead.
//
// Failures are ApiExceptions: 1003 "invalid_response"/"unknown", 1101 "domain_not_found"/
// "domain_lookup_failed", 1102 "domain_invalid", 1103 "domain_required", 1104
// "domain_lookup_timeout", 1105 "domain_lookup_network_error", 1106/1107 from DomainValidator.

#include <chrono>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "core/clock.h"
#include "core/log.h"
#include "services/api/api_result.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_endpoints.h"
#include "services/cloud/cloud_http_client.h"
#include "services/cloud/lookup_cache.h"
#include "services/cloud/lookup_response.h"
#include "services/cloud/lookup_result.h"
#include "services/config/storage_service.h"

namespace zelvane::client {

class LookupService {
 public:
  static constexpr std::chrono::milliseconds kAttemptTimeout{5'000};
  static constexpr std::chrono::milliseconds kRetryPause{500};
  static constexpr int kAttemptsPerEndpoint = 2;
  static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

  // Uses the lookup endpoints of `endpoints`.
  LookupService(CloudHttpClient& http, const ApiSecurityService& security, StorageService& storage, Clock& clock,
                Log& log, const CloudEndpoints& endpoints);
  ~LookupService();

  // On the UI thread. `done` runs once from the event loop (never inside this call), and not at
  // all when `context` is destroyed first or the service is; then no further request is sent.
  void getServerListUrl(const QString& domain, QObject* context, ApiDone<LookupResult> done);

 private:
  struct Lookup;

  void attempt(const std::shared_ptr<Lookup>& lookup);
  void answered(const std::shared_ptr<Lookup>& lookup, const CloudResponse& response);
  void attemptFailed(const std::shared_ptr<Lookup>& lookup, ApiException failure, bool giveUpEndpoint);
  void resolve(const std::shared_ptr<Lookup>& lookup, const LookupResponse& response);
  void fail(const std::shared_ptr<Lookup>& lookup, const ApiException& failure);
  void deliverLater(QObject* context, ApiDone<LookupResult> done, ApiResult<LookupResult> result);
  qint64 elapsedMs(const Lookup& lookup) const;

  CloudHttpClient& http_;
  const ApiSecurityService& security_;
  Clock& clock_;
  Log& log_;
  LookupCache cache_;
  QList<QUrl> endpoints_;
  // The context of every request: gone with the service, so no answer reaches a dead service.
  QObject guard_;
};

}  // namespace zelvane::client
