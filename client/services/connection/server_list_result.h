#pragma once

// What the domain set-up hands the login screen and the connection controller: the
// organisation's servers and what the lookup said about the domain.

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "models/server.h"
#include "services/cloud/lookup_result.h"

namespace zelvane::client {

struct ServerListResult {
  QList<Server> servers;
  QString completeDomain;
  QString originalDomain;
  bool isFuzzyMatch = false;
  QString serviceType;
  QString serverListUrl;
  std::optional<QJsonObject> saasInfo;
  std::optional<QJsonObject> controllerInfo;

  static ServerListResult of(QList<Server> servers, const LookupResult& lookup);

  // "ServerListResult(servers: <count>, completeDomain: ..., originalDomain: ..., isFuzzyMatch:
  // ..., serviceType: ..., serverListUrl: ..., saasInfo: ..., controllerInfo: ...)"; objects as
  // compact JSON or "null".
  QString toString() const;
};

}  // namespace zelvane::client
