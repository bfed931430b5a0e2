/*
 * Joins a server list with the fields of the domain lookup that led to it, and prints the outcome
 * as one line of text, with the servers reduced to their count.
 */
#include "services/connection/server_list_result.h"

#include <QJsonDocument>

namespace zelvane::client {
namespace {

// An absent object prints as null and a present but empty one as {}, so the text keeps the two
// apart.
QString jsonText(const std::optional<QJsonObject>& json) {
  return json ? QString::fromUtf8(QJsonDocument(*json).toJson(QJsonDocument::Compact)) : QStringLiteral("null");
}

}  // namespace

ServerListResult ServerListResult::of(QList<Server> servers, const LookupResult& lookup) {
  return {.servers = std::move(servers),
          .completeDomain = lookup.completeDomain,
          .originalDomain = lookup.originalDomain,
          .isFuzzyMatch = lookup.isFuzzyMatch,
          .serviceType = lookup.serviceType,
          .serverListUrl = lookup.serverListUrl,
          .saasInfo = lookup.saasInfo,
          .controllerInfo = lookup.controllerInfo};
}

QString ServerListResult::toString() const {
  // One arg() call takes all eight values and replaces the markers in a single pass; with chained
  // calls, a "%2" inside a domain or URL would be taken for a marker.
  return QStringLiteral(
             "ServerListResult(servers: %1, completeDomain: %2, originalDomain: %3, isFuzzyMatch: %4, serviceType: %5, "
             "serverListUrl: %6, saasInfo: %7, controllerInfo: %8)")
      .arg(QString::number(servers.size()), completeDomain, originalDomain,
           isFuzzyMatch ? QStringLiteral("true") : QStringLiteral("false"), serviceType, serverListUrl,
           jsonText(saasInfo), jsonText(controllerInfo));
}

}  // namespace zelvane::client
