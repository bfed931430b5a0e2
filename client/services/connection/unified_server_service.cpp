/*
 * Turns a domain into its servers by chaining two asynchronous steps, the lookup and the list
 * fetch, and skips the first when the lookup is already cached. Each operation wraps the caller's
 * callback for logging and lifetime, then passes guard_ as the context of the inner calls. The
 * lookup travels by value in the lambdas until the servers arrive, since the result needs both. An
 * error at either step ends the chain and is passed on unchanged.
 */
#include "services/connection/unified_server_service.h"

#include <QPointer>

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("UnifiedServerService");

// `done` for the caller: not run once its context is gone; a failure is logged first.
template <typename T>
ApiDone<T> forCaller(QObject* context, ApiDone<T> done, Log& log, QString failureText) {
  // The two lifetimes differ: the context is tracked by a QPointer and may vanish while the call
  // runs, but log is held by reference and must outlive the callback. A null context counts as
  // gone, so done would not run.
  return [context = QPointer<QObject>(context), done = std::move(done), &log,
          failureText = std::move(failureText)](ApiResult<T> result) {
    // Logged ahead of the context check, so a failure still leaves a trace when the screen that
    // asked has closed.
    if (!result.ok()) log.error(kModule, failureText, result.error().toString());
    if (context) done(std::move(result));
  };
}

}  // namespace

UnifiedServerService::UnifiedServerService(LookupService& lookup, ServerListManager& serverLists, Log& log)
    : lookup_(lookup), serverLists_(serverLists), log_(log) {}

void UnifiedServerService::initializeDomainConfig(const QString& domain, QObject* context,
                                                  ApiDone<ServerListResult> done) {
  auto finish = forCaller(context, std::move(done), log_, QStringLiteral("Failed to initialize domain config for: ") + domain);
  const QString key = domain.trimmed();
  const std::optional<LookupResult> cached = serverLists_.getCachedLookupResult(key);
  // If either answer is missing, the call goes through a fresh lookup; past this point cached can
  // be dereferenced.
  if (!serverLists_.isDomainConfigCached(key) || !cached) {
    getServerListByDomain(domain, &guard_, std::move(finish));
    return;
  }
  // The files belong to the complete domain, which the cache always holds as well.
  const QString complete = cached->completeDomain.isEmpty() ? key : cached->completeDomain;
  getServerListFromCache(complete, &guard_, [finish, lookup = *cached](ApiResult<QList<Server>> servers) {
    if (!servers.ok()) return finish(ApiResult<ServerListResult>::failure(servers.error()));
    finish(ApiResult<ServerListResult>::success(ServerListResult::of(servers.value(), lookup)));
  });
}

void UnifiedServerService::getServerListByDomain(const QString& domain, QObject* context,
                                                 ApiDone<ServerListResult> done) {
  auto finish = forCaller(context, std::move(done), log_, QStringLiteral("Failed to get server list for domain: ") + domain);
  lookup_.getServerListUrl(domain, &guard_, [this, finish](ApiResult<LookupResult> looked) {
    if (!looked.ok()) return finish(ApiResult<ServerListResult>::failure(looked.error()));
    const LookupResult lookup = looked.value();
    // Under the typed domain; a fuzzy match is kept under its complete domain too.
    serverLists_.cacheLookupResult(lookup.originalDomain, lookup.completeDomain, lookup.originalDomain, lookup.serverListUrl,
                                   lookup.serviceType, lookup.isFuzzyMatch, lookup.controllerInfo, lookup.saasInfo);
    // Fetched only after the lookup is cached. Nothing here takes that entry out again if the
    // fetch fails, so a failed download does not undo a successful lookup.
    serverLists_.getServerList(lookup.completeDomain, lookup.serverListUrl, lookup.controllerInfo, lookup.saasInfo,
                               lookup.serviceType, &guard_, [finish, lookup](ApiResult<QList<Server>> servers) {
                                 if (!servers.ok()) return finish(ApiResult<ServerListResult>::failure(servers.error()));
                                 finish(ApiResult<ServerListResult>::success(ServerListResult::of(servers.value(), lookup)));
                               });
  });
}

void UnifiedServerService::getServerListFromCache(const QString& domain, QObject* context,
                                                  ApiDone<QList<Server>> done) {
  serverLists_.getServerListFromCache(
      domain, &guard_,
      forCaller(context, std::move(done), log_, QStringLiteral("Failed to get server list from cache for domain: ") + domain));
}

}  // namespace zelvane::client
