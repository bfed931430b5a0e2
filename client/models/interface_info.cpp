/*
 * Converts the tunnel's interface record from and to JSON, and judges whether it names anything
 * real. Reading turns blank texts into none, and writing turns none into null.
 */
#include "models/interface_info.h"

#include "models/lenient_json.h"

namespace zelvane::client {
namespace {

std::optional<QString> trimmedText(const QJsonObject& json, const char* key) {
  // A missing key and a text of blanks both end up empty here, so both read as none.
  const QString text = LenientJson::text(json.value(QLatin1String(key))).value_or(QString()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// A default QJsonValue is null, so the key stays in the written object.
QJsonValue orNull(const std::optional<QString>& text) { return text ? QJsonValue(*text) : QJsonValue(); }

// fromJson keeps the text "unknown" as it came; only this check discounts it.
bool known(const std::optional<QString>& text) { return text && !text->isEmpty() && *text != u"unknown"; }

}  // namespace

InterfaceInfo InterfaceInfo::fromJson(const QJsonObject& json, qint64 nowSeconds) {
  return InterfaceInfo{
      trimmedText(json, "interface_name"),
      trimmedText(json, "local_ip"),
      trimmedText(json, "tun_ip"),
      LenientJson::integer(json.value(QLatin1String("timestamp"))).value_or(nowSeconds),
  };
}

InterfaceInfo InterfaceInfo::empty(qint64 nowSeconds) { return InterfaceInfo{{}, {}, {}, nowSeconds}; }

QJsonObject InterfaceInfo::toJson() const {
  return QJsonObject{
      {QStringLiteral("interface_name"), orNull(interfaceName)},
      {QStringLiteral("local_ip"), orNull(localIp)},
      {QStringLiteral("tun_ip"), orNull(tunIp)},
      {QStringLiteral("timestamp"), timestamp},
  };
}

bool InterfaceInfo::isValid() const { return known(localIp) || known(tunIp) || known(interfaceName); }

}  // namespace zelvane::client
