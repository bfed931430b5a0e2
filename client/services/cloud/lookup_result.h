#pragma once

// What a domain lookup gives: where the organisation's server list is, the domain the service
// completed the typed one to, the service type and the provisioning objects, passed on as they
// came ("url": {"serverlist", "ipfilter", "appfilter", "branding"}, "app_id").

#include <optional>

#include <QJsonObject>
#include <QString>

namespace zelvane::client {

struct LookupResult {
  QString serverListUrl;
  QString completeDomain;
  QString originalDomain;  // as typed, trimmed
  bool isFuzzyMatch = false;  // the typed domain differs from the complete one
  QString serviceType;
  std::optional<QJsonObject> saasInfo;
  std::optional<QJsonObject> controllerInfo;

  // "LookupResult(serverListUrl: ..., completeDomain: ..., originalDomain: ..., isFuzzyMatch: ...,
  // serviceType: ..., saasInfo: ..., controllerInfo: ...)"; objects as compact JSON or "null".
  QString toString() const;

  // The organisation's provisioning object: the SaaS info when there is one, else the controller
  // info.
  std::optional<QJsonObject> provisioning() const { return saasInfo ? saasInfo : controllerInfo; }
};

}  // namespace zelvane::client
