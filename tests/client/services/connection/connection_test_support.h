#pragma once

// What the connection suites share: the organisation's cloud (scripted lookup and downloads), the
// fake backend answering the reload, status, connect and disconnect requests over real HTTP, and
// the real lookup, server-list manager and UnifiedServerService over them.

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "services/api/api_service.h"
#include "services/api/api_test_support.h"
#include "services/cloud/lookup_service.h"
#include "services/connection/unified_server_service.h"
#include "services/provisioning/provisioning_test_support.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client::testing {

inline const QString kLookupUrl = QStringLiteral("https://lookup.test/primary/lookup");

// A lookup answer of type "saas" for `complete`, its provisioning object holding the server list.
inline QJsonObject saasLookupAnswer(const QString& complete = kDomain, bool ipFilter = true) {
  QJsonObject provisioning = provisioningObject(ipFilter, false);
  QJsonObject urls = provisioning.value("url").toObject();
  urls.insert("serverlist", kSaasUrl);
  provisioning.insert("url", urls);
  return {{"success", true},
          {"data", QJsonObject{{"type", "saas"}, {"address", "203.0.113.7"}, {"domain", complete},
                               {"saas_info", provisioning}}}};
}

inline QJsonObject backendOk(const QJsonObject& data = {{"success", true}}) {
  return {{"success", true}, {"data", data}};
}

inline QJsonObject statusAnswer(const QString& status) { return backendOk({{"status", status}}); }

struct Provisioned {
  Provisioned() {
    link.backend.setAnswer("POST", "/api/serverlist/reload", FakeBackend::Answer::json(200, backendOk()));
    link.backend.setAnswer("POST", "/api/ipfilter/reload", FakeBackend::Answer::json(200, backendOk()));
    app.cloud.answer(kLookupUrl, saasLookupAnswer());
    app.cloud.answer(kSaasUrl, serverListDocument("v1"));
    app.cloud.answer(kIpFilterUrl, ipFilterDocument("f1"));
  }

  // The lookup and server list of `domain` as the login screen leaves them.
  bool initializeDomain(const QString& domain = kDomain) {
    Awaited<ServerListResult> result;
    unified.initializeDomainConfig(domain, &app.context, result.done());
    return result.wait() && result.result->ok();
  }

  Installation app;
  BackendLink link;
  ApiService api{*link.transport, link.log};
  ServerListManager serverLists{app.files, app.branding, api, app.storage, app.salts, app.clock, app.log};
  CloudEndpoints endpoints{QUrl(QStringLiteral("https://lookup.test/primary")),
                           QUrl(QStringLiteral("https://lookup.test/secondary")), {}, {}, {}, {}};
  LookupService lookup{app.cloud, app.security, app.storage, app.clock, app.log, endpoints};
  UnifiedServerService unified{lookup, serverLists, app.log};
};

}  // namespace zelvane::client::testing
