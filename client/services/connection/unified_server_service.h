#pragma once

// The domain set-up behind one call: the domain lookup (LookupService) and the organisation's
// server list (ServerListManager: download, backend reload, the stored file's servers). The login
// screen calls initializeDomainConfig; the connection controller reads the cached list before
// every connect. One instance per process, on the UI thread; log module "UnifiedServerService".
//
// Every operation ends with its callback (api_result.h): once, from the event loop, not at all
// when `context` is gone. Failures are the lookup's and ServerListManager's ApiExceptions as they
// are, each logged here with the domain.

#include <QList>
#include <QObject>
#include <QString>

#include "core/log.h"
#include "models/server.h"
#include "services/api/api_result.h"
#include "services/cloud/lookup_service.h"
#include "services/connection/server_list_result.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client {

class UnifiedServerService {
 public:
  // All collaborators outlive the service.
  UnifiedServerService(LookupService& lookup, ServerListManager& serverLists, Log& log);

  // A domain whose lookup this process already holds: its servers through the cached lookup
  // (ServerListManager's download window and backend reload still apply). Else
  // getServerListByDomain.
  void initializeDomainConfig(const QString& domain, QObject* context, ApiDone<ServerListResult> done);
  // Looks the domain up, keeps the result in ServerListManager (under the typed domain and the
  // complete one), then fetches the complete domain's server list.
  void getServerListByDomain(const QString& domain, QObject* context, ApiDone<ServerListResult> done);
  // ServerListManager's list for a domain whose lookup is cached; fails with its 1201 otherwise.
  void getServerListFromCache(const QString& domain, QObject* context, ApiDone<QList<Server>> done);

 private:
  LookupService& lookup_;
  ServerListManager& serverLists_;
  Log& log_;
  // The context of every inner call: gone with the service, so nothing reaches a dead service.
  QObject guard_;
};

}  // namespace zelvane::client
