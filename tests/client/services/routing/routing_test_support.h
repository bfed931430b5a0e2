#pragma once

// What the routing suites share: the fake backend behind the real backend link, ServerListManager
// on the scripted cloud, and ways to give a domain an IP filter or make its login a domain switch.

#include <QJsonDocument>
#include <QJsonObject>

#include "services/api/api_service.h"
#include "services/api/api_test_support.h"
#include "services/provisioning/provisioning_test_support.h"
#include "services/provisioning/server_list_manager.h"
#include "services/routing/routing_settings_service.h"

namespace zelvane::client::testing {

inline const QByteArray kRoutingPath = "/api/settings/routing";

struct RoutingWorld {
  RoutingWorld() {
    link.backend.setAnswer("POST", kRoutingPath, FakeBackend::Answer::json(200, QJsonObject{{"success", true}}));
    app.cloud.answer(kSaasUrl, serverListDocument("v1"));
    app.cloud.answer(kIpFilterUrl, ipFilterDocument("f1"));
  }

  // `domain`'s IP filter is downloaded and held, as after its reload on the backend.
  void giveIpFilter(const QString& domain = kDomain) {
    QVERIFY(app.download("ipfilter", kIpFilterUrl, provisioningObject(), domain).ok());
    manager.markIpFilterReloaded(domain, "f1");
    QVERIFY(manager.hasIpFilterConfig(domain));
  }
  // The last login was to another domain; this one's server list is checked now.
  void switchTo(const QString& domain = kDomain) {
    app.storage.setString("domain", "previous.example");
    manager.cacheLookupResult(domain, domain, domain, kSaasUrl, "saas", false, std::nullopt, provisioningObject());
    Awaited<void> checked;
    manager.checkAndUpdateServerList(domain, kSaasUrl, provisioningObject(), "saas", &app.context, checked.done());
    QVERIFY(checked.wait());
    QVERIFY(manager.isDomainSwitched());
  }

  void store(const QString& key, const QJsonObject& json) {
    app.storage.setString(key, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
  }
  QJsonObject stored(const QString& key) const {
    return QJsonDocument::fromJson(app.storage.strings.value(key).toUtf8()).object();
  }
  // The bodies of the routing requests the backend received, in order.
  QList<QJsonObject> routingBodies() const {
    QList<QJsonObject> bodies;
    for (const FakeBackend::Request& request : link.backend.requestsTo(kRoutingPath)) {
      bodies.append(QJsonDocument::fromJson(request.body).object());
    }
    return bodies;
  }
  template <typename Start>
  ApiResult<void> run(Start start) {
    Awaited<void> outcome;
    start(&app.context, outcome.done());
    if (!outcome.wait()) return ApiResult<void>::failure(ApiException(0, "test", "no outcome"));
    return *outcome.result;
  }

  Installation app;
  BackendLink link;
  ApiService api{*link.transport, link.log};
  ServerListManager manager{app.files, app.branding, api, app.storage, app.salts, app.clock, app.log};
  RoutingSettingsService service{app.storage, api, manager, app.log};
};

}  // namespace zelvane::client::testing
