#pragma once

// What the domain lookup found for one domain, as ServerListManager keeps it for the process.

#include <optional>

#include <QJsonObject>
#include <QString>

namespace zelvane::client {

struct CachedLookup {
  QString completeDomain;
  QString originalDomain;
  QString serverListUrl;
  QString serviceType;  // "serverlist", "saas" or "controller"
  bool isFuzzyMatch = false;
  std::optional<QJsonObject> controllerInfo;
  std::optional<QJsonObject> saasInfo;

  // The organisation's provisioning object: the SaaS info when there is one, else the controller
  // info.
  std::optional<QJsonObject> provisioning() const { return saasInfo ? saasInfo : controllerInfo; }
};

}  // namespace zelvane::client
