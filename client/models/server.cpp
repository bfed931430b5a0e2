/*
 * Reads a gateway server from JSON in either of two spellings of its address, writes it back in
 * one, and picks the name to show. Each value is read on its own, so one bad value does not affect
 * the others.
 */
#include "models/server.h"

#include "models/lenient_json.h"

namespace zelvane::client {
namespace {

// The value under `key`, or under `alternative` when `key` is missing or null.
QJsonValue either(const QJsonObject& json, QLatin1String key, QLatin1String alternative) {
  const QJsonValue value = json.value(key);
  // Only absence or null leads to the alternative. With "server_port": "x" and "serverPort": 443
  // the text "x" is chosen, cannot be read, and the port stays 0.
  return value.isUndefined() || value.isNull() ? json.value(alternative) : value;
}

}  // namespace

Server Server::fromJson(const QJsonObject& json) {
  // The fallbacks below are this object's initial values, so the defaults are set in the struct
  // alone; an unreadable "ping" leaves -1.
  Server server;
  const auto text = [&json](QLatin1String key, const QString& fallback) {
    return LenientJson::text(json.value(key)).value_or(fallback);
  };
  server.id = text(QLatin1String("id"), server.id);
  server.name = text(QLatin1String("name"), server.name);
  server.nameEn = text(QLatin1String("name_en"), server.nameEn);
  server.serverName = LenientJson::text(either(json, QLatin1String("server_name"), QLatin1String("serverName")))
                          .value_or(server.serverName);
  server.serverPort = LenientJson::smallInteger(either(json, QLatin1String("server_port"), QLatin1String("serverPort")))
                          .value_or(server.serverPort);
  server.ping = LenientJson::smallInteger(json.value(QLatin1String("ping"))).value_or(server.ping);
  server.isAuto = LenientJson::flag(json.value(QLatin1String("isauto")));
  server.status = text(QLatin1String("status"), server.status);
  server.isDefault = LenientJson::flag(json.value(QLatin1String("isdefault")));
  return server;
}

QJsonObject Server::toJson() const {
  return QJsonObject{
      {QStringLiteral("id"), id},
      {QStringLiteral("name"), name},
      {QStringLiteral("name_en"), nameEn},
      {QStringLiteral("server_name"), serverName},
      {QStringLiteral("server_port"), serverPort},
      {QStringLiteral("ping"), ping},
      {QStringLiteral("isauto"), isAuto},
      {QStringLiteral("status"), status},
      {QStringLiteral("isdefault"), isDefault},
  };
}

// The code must be exactly "en"; with an empty nameEn, English also gets name.
QString Server::getDisplayNameByLocale(const QString& languageCode) const {
  return languageCode == u"en" && !nameEn.isEmpty() ? nameEn : name;
}

}  // namespace zelvane::client
