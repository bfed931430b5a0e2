/*
 * Resolves a domain over HTTP with retries and falls back to a cached answer. Each accepted
 * request gets one Lookup record, passed by shared pointer from attempt to the HTTP callback
 * answered and on to resolve or attemptFailed. attemptFailed returns to attempt until both
 * endpoints are used up and then ends in fail, where the cache is consulted; refusals found by
 * resolve end there too. Input rejected before the first request skips both network and cache and
 * is reported through deliverLater. The record carries the counters, so lookups running side by
 * side do not disturb each other.
 */
#include "services/cloud/lookup_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "services/cloud/domain_validator.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("LookupService");
// Used twice: appended to the endpoint's URL and handed to buildAuthHeaders. The headers are
// therefore built for "/lookup" even when the endpoint has a path of its own in front.
const QString kPath = QStringLiteral("/lookup");

// Trailing slashes are removed first, so ".../api" and ".../api/" both end up as ".../api/lookup",
// without a double slash.
QUrl lookupUrl(const QUrl& base) {
  QUrl url = base;
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + kPath);
  return url;
}

ApiException invalidJson(const QString& why) {
  return ApiException(1003, QStringLiteral("invalid_response"), QStringLiteral("Invalid JSON response: ") + why);
}

}  // namespace

// The state of one lookup, kept alive by the callbacks that hold it. endpoint is an index into
// endpoints_; attempt counts from 0 within that endpoint. lastFailure is empty until attemptFailed
// has run once.
struct LookupService::Lookup {
  QString domain;
  QByteArray body;
  QPointer<QObject> context;
  ApiDone<LookupResult> done;
  Clock::TimePoint started;
  int endpoint = 0;
  int attempt = 0;
  std::optional<ApiException> lastFailure;
};

// The order of endpoints_ is the order of trying: index 0 is the primary, 1 the secondary.
LookupService::LookupService(CloudHttpClient& http, const ApiSecurityService& security, StorageService& storage,
                             Clock& clock, Log& log, const CloudEndpoints& endpoints)
    : http_(http),
      security_(security),
      clock_(clock),
      log_(log),
      cache_(storage, clock, log),
      endpoints_{endpoints.lookupPrimary, endpoints.lookupSecondary} {}

// guard_ is the last member and so is destroyed first: its QPointers are null before the cache and
// the endpoint list go.
LookupService::~LookupService() = default;

void LookupService::getServerListUrl(const QString& domain, QObject* context, ApiDone<LookupResult> done) {
  const QString trimmed = domain.trimmed();
  if (trimmed.isEmpty()) {
    log_.error(kModule, QStringLiteral("Client domain cannot be empty"));
    deliverLater(context, std::move(done),
                 ApiResult<LookupResult>::failure(
                     ApiException(1103, QStringLiteral("domain_required"), QStringLiteral("Domain parameter is required"))));
    return;
  }
  // The validator reports by throwing. The exception is turned into a result here, so the caller
  // has only the callback to handle.
  try {
    DomainValidator::validateWithoutContext(trimmed);
  } catch (const ApiException& failure) {
    log_.error(kModule, QStringLiteral("Domain validation failed: ") + trimmed, failure.toString());
    deliverLater(context, std::move(done), ApiResult<LookupResult>::failure(failure));
    return;
  }

  auto lookup = std::make_shared<Lookup>();
  lookup->domain = trimmed;
  // Serialised once and kept, because the headers are built from these bytes: sending a different
  // rendering of the same object would not match them.
  lookup->body = QJsonDocument(QJsonObject{{QStringLiteral("domain"), trimmed}}).toJson(QJsonDocument::Compact);
  lookup->context = context;
  lookup->done = std::move(done);
  lookup->started = clock_.now();
  // The first request starts inside the caller's call. That `done` still runs later depends on the
  // HTTP client not calling back from within send.
  attempt(lookup);
}

void LookupService::attempt(const std::shared_ptr<Lookup>& lookup) {
  // Also reached from the retry timer, by which time the caller may be gone. Returning without
  // scheduling anything ends the lookup silently and lets its record be freed.
  if (!lookup->context) return;
  CloudRequest request;
  request.method = CloudRequest::Method::Post;
  request.url = lookupUrl(endpoints_[lookup->endpoint]);
  request.body = lookup->body;
  request.headers = {{"Content-Type", "application/json"}};
  // Signed anew for each attempt: a fresh timestamp and nonce.
  request.headers += security_.buildAuthHeaders(lookup->body, kPath);
  request.timeout = kAttemptTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  log_.debug(kModule, QStringLiteral("Lookup attempt %1 of %2 at %3")
                          .arg(lookup->attempt + 1)
                          .arg(kAttemptsPerEndpoint)
                          .arg(request.url.toDisplayString()));
  // The request is tied to guard_, not to the caller's context, which answered checks for itself.
  // The captured pointer keeps the record alive while the request is under way.
  http_.send(request, &guard_, [this, lookup](CloudResponse response) { answered(lookup, response); });
}

void LookupService::answered(const std::shared_ptr<Lookup>& lookup, const CloudResponse& response) {
  if (!lookup->context) return;
  // The last argument of attemptFailed decides what follows: false allows another attempt at this
  // endpoint, as a timeout or network error may pass; true moves on at once, as the same request
  // would end the same way.
  switch (response.failure) {
    case CloudResponse::Failure::Timeout:
      attemptFailed(lookup,
                    ApiException(1104, QStringLiteral("domain_lookup_timeout"), QStringLiteral("Domain lookup timeout")),
                    false);
      return;
    case CloudResponse::Failure::Network:
      attemptFailed(lookup,
                    ApiException(1105, QStringLiteral("domain_lookup_network_error"),
                                 QStringLiteral("Network error during domain lookup: ") + response.errorText),
                    false);
      return;
    case CloudResponse::Failure::TooLarge:
      // No lookup answer is that long: the endpoint serves something else.
      attemptFailed(lookup, invalidJson(response.errorText), true);
      return;
    case CloudResponse::Failure::InsecureUrl:
      // Nothing was sent, and a second attempt would not be either.
      attemptFailed(lookup,
                    ApiException(1003, QStringLiteral("unknown"), QStringLiteral("Lookup service error: ") + response.errorText),
                    true);
      return;
    case CloudResponse::Failure::None:
      break;
  }

  // The status is not looked at: the service's verdict is in the body.
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    attemptFailed(lookup, invalidJson(parseError.errorString()), true);
    return;
  }
  if (!document.isObject()) {
    attemptFailed(lookup, invalidJson(QStringLiteral("the answer is not a JSON object")), true);
    return;
  }
  LookupResponse parsed;
  try {
    parsed = LookupResponse::fromJson(document.object());
  } catch (const LookupResponse::FormatError& error) {
    attemptFailed(lookup, invalidJson(QString::fromUtf8(error.what())), true);
    return;
  } catch (const ApiException& error) {
    attemptFailed(lookup,
                  ApiException(1003, QStringLiteral("unknown"), QStringLiteral("Lookup service error: ") + error.toString()),
                  false);
    return;
  }
  if (!parsed.success && parsed.error) {
    log_.warning(kModule, QStringLiteral("Lookup service returned error response: ") + parsed.error->toString());
  }
  // A refusal by the service is a complete answer: it goes to resolve and is neither repeated nor
  // put to the other endpoint.
  resolve(lookup, parsed);
}

// Records the failure and picks the next step: same endpoint after a pause, next endpoint at once,
// or the end. If all four attempts time out, that takes about 4 x 5 s plus 2 pauses of 0.5 s, 21 s
// in all.
void LookupService::attemptFailed(const std::shared_ptr<Lookup>& lookup, ApiException failure, bool giveUpEndpoint) {
  log_.write(LogLevel::Warning, kModule,
             QStringLiteral("Lookup attempt at %1 failed").arg(lookupUrl(endpoints_[lookup->endpoint]).toDisplayString()),
             failure.toString());
  lookup->lastFailure = std::move(failure);
  // With two attempts per endpoint, attempt 0 gives 1 < 2 and is repeated; attempt 1 gives 2 < 2
  // and is not.
  if (!giveUpEndpoint && lookup->attempt + 1 < kAttemptsPerEndpoint) {
    ++lookup->attempt;
    // The clock's timer knows no context object, so the callback tests this pointer before it
    // touches the service.
    QPointer<QObject> guard(&guard_);
    clock_.startTimer(kRetryPause, [this, guard, lookup] {
      if (guard) attempt(lookup);
    });
    return;
  }
  if (lookup->endpoint + 1 < endpoints_.size()) {
    ++lookup->endpoint;
    // Without the reset the secondary endpoint would start with the count of the primary and could
    // lose its second attempt.
    lookup->attempt = 0;
    attempt(lookup);
    return;
  }
  QStringList tried;
  for (const QUrl& endpoint : endpoints_) tried.append(lookupUrl(endpoint).toDisplayString());
  log_.error(kModule,
             QStringLiteral("Domain lookup failed on every endpoint after %1 ms (tried %2)")
                 .arg(elapsedMs(*lookup))
                 .arg(tried.join(QStringLiteral(", "))),
             lookup->lastFailure->toString());
  // The failure passed on is that of the last attempt, so the primary endpoint's failures appear
  // only in the log.
  fail(lookup, *lookup->lastFailure);
}

// Judges a well-formed response. The exceptions thrown here never leave the method: they bring
// every refusal to the one call of fail, so even "domain_not_found" can still be answered from the
// cache.
void LookupService::resolve(const std::shared_ptr<Lookup>& lookup, const LookupResponse& response) {
  try {
    if (!response.success && response.error) {
      const LookupError& error = *response.error;
      const QString message = error.message + QStringLiteral(": ") + error.detail;
      if (error.code == 1001) throw ApiException(1101, QStringLiteral("domain_not_found"), message);
      if (error.code == 1002) throw ApiException(1102, QStringLiteral("domain_invalid"), message);
      throw ApiException(1101, QStringLiteral("domain_lookup_failed"), message);
    }
    // A response with success false but no error object skips the mapping above and is judged
    // here.
    if (!response.isValid()) {
      throw ApiException(1003, QStringLiteral("invalid_response"), QStringLiteral("Invalid lookup response"));
    }
    if (!response.isServerListType() && !response.isSaasType() && !response.isControllerType()) {
      throw ApiException(1102, QStringLiteral("domain_invalid"),
                         QStringLiteral("Invalid domain: unsupported service type ") + response.type);
    }
    if (response.serverListUrl.isEmpty()) {
      throw ApiException(1102, QStringLiteral("domain_invalid"),
                         QStringLiteral("Invalid %1 response: missing serverlist URL").arg(response.type));
    }
  } catch (const ApiException& failure) {
    fail(lookup, failure);
    return;
  }

  // Only what a lookup would hand out is kept: the fallback must never serve an answer that a
  // live lookup refuses.
  cache_.store(response);
  log_.info(kModule, QStringLiteral("Domain lookup succeeded in %1 ms: domain %2, type %3, server list %4")
                         .arg(elapsedMs(*lookup))
                         .arg(response.domain, response.type, response.serverListUrl));
  LookupResult result;
  result.serverListUrl = response.serverListUrl;
  result.completeDomain = response.domain;
  result.originalDomain = lookup->domain;
  // The comparison is exact and case-sensitive: typing "Acme" and getting "acme" back counts as a
  // fuzzy match.
  result.isFuzzyMatch = lookup->domain != response.domain;
  result.serviceType = response.type;
  result.saasInfo = response.saasInfo;
  result.controllerInfo = response.controllerInfo;
  lookup->done(ApiResult<LookupResult>::success(std::move(result)));
}

void LookupService::fail(const std::shared_ptr<Lookup>& lookup, const ApiException& failure) {
  log_.error(kModule, QStringLiteral("Domain lookup of %1 failed after %2 ms").arg(lookup->domain).arg(elapsedMs(*lookup)),
             failure.toString());
  // The cache is asked for the trimmed domain as typed. A hit reaches the caller as a plain
  // success; the failure that led to it is only logged.
  if (std::optional<LookupResult> cached = cache_.find(lookup->domain)) {
    log_.info(kModule, QStringLiteral("Using cached lookup result for domain: ") + lookup->domain);
    lookup->done(ApiResult<LookupResult>::success(std::move(*cached)));
    return;
  }
  lookup->done(ApiResult<LookupResult>::failure(failure));
}

// Hands over a result that is known at once, through a zero-length timer so that `done` does not
// run inside the caller's own call. A null context is treated like a destroyed one: `done` is
// dropped.
void LookupService::deliverLater(QObject* context, ApiDone<LookupResult> done, ApiResult<LookupResult> result) {
  QPointer<QObject> guards[] = {context, &guard_};
  clock_.startTimer(std::chrono::milliseconds::zero(),
                    [guards, done = std::move(done), result = std::move(result)] {
                      if (guards[0] && guards[1]) done(result);
                    });
}

// Whole milliseconds since the lookup began, rounded down, with all attempts and pauses included.
qint64 LookupService::elapsedMs(const Lookup& lookup) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - lookup.started).count();
}

}  // namespace zelvane::client
