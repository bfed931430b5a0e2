/*
 * Writes a lookup result as one line of text, with absent provisioning objects shown as null.
 */
#include "services/cloud/lookup_result.h"

#include <QJsonDocument>

namespace zelvane::client {
namespace {

QString jsonText(const std::optional<QJsonObject>& json) {
  return json ? QString::fromUtf8(QJsonDocument(*json).toJson(QJsonDocument::Compact)) : QStringLiteral("null");
}

}  // namespace

QString LookupResult::toString() const {
  // All values go in with one arg call, so a "%2" inside a domain or JSON text stays as it is.
  return QStringLiteral(
             "LookupResult(serverListUrl: %1, completeDomain: %2, originalDomain: %3, isFuzzyMatch: %4, serviceType: %5, "
             "saasInfo: %6, controllerInfo: %7)")
      .arg(serverListUrl, completeDomain, originalDomain, isFuzzyMatch ? QStringLiteral("true") : QStringLiteral("false"),
           serviceType, jsonText(saasInfo), jsonText(controllerInfo));
}

}  // namespace zelvane::client
