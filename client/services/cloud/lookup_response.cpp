/*
 * Turns the lookup service's JSON into a LookupResponse or a LookupError, checking the kind of
 * every value it reads. The small readers treat a missing key and null alike and throw FormatError
 * through wrongKind for another kind. LookupResponse::fromJson first decides on "success", then
 * reads either the error or the data, and last picks the server list URL by type. A missing "data"
 * or "error" object is an ApiException instead, so callers face two exception types.
 */
#include "services/cloud/lookup_response.h"

#include <cmath>
#include <limits>

#include <QJsonValue>

#include "core/errors/api_exception.h"

namespace zelvane::client {
namespace {

[[noreturn]] void wrongKind(const QString& key, const char* kind) {
  throw LookupResponse::FormatError(QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(kind)).toStdString());
}

// A text, empty when missing or null.
QString text(const QJsonObject& json, const QString& key) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() || value.isNull()) return {};
  if (!value.isString()) wrongKind(key, "a text");
  return value.toString();
}

// 12.0 is read as 12, while 12.5 and the text "12" throw. The range check has to come before the
// cast, since converting a double that does not fit is undefined.
qint64 integer(const QJsonObject& json, const QString& key) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() || value.isNull()) return 0;
  const double number = value.toDouble();
  // Integers beyond 2^53 have no exact double and are no figure a lookup gives.
  if (!value.isDouble() || number != std::trunc(number) || std::abs(number) > 9007199254740992.0) {
    wrongKind(key, "an integer");
  }
  return static_cast<qint64>(number);
}

std::optional<QJsonObject> object(const QJsonObject& json, const QString& key) {
  const QJsonValue value = json.value(key);
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isObject()) wrongKind(key, "an object");
  return value.toObject();
}

// Empty when the object, its "url" or the "serverlist" in it is missing; a "url" that is not an
// object throws.
QString serverListOf(const std::optional<QJsonObject>& info) {
  if (!info) return {};
  const std::optional<QJsonObject> urls = object(*info, QStringLiteral("url"));
  return urls ? text(*urls, QStringLiteral("serverlist")) : QString();
}

}  // namespace

LookupError LookupError::fromJson(const QJsonObject& json) {
  LookupError error;
  const qint64 code = integer(json, QStringLiteral("code"));
  // integer() allows far more than an int holds: 3000000000 passes there and is refused here
  // instead of being cut down by the cast.
  if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max()) wrongKind(QStringLiteral("code"), "an error code");
  error.code = static_cast<int>(code);
  error.message = text(json, QStringLiteral("message"));
  error.detail = text(json, QStringLiteral("detail"));
  error.field = text(json, QStringLiteral("field"));
  return error;
}

QString LookupError::toString() const {
  // One arg call fills all four places, so a "%3" inside the service's message is not replaced in
  // turn.
  return QStringLiteral("LookupError(code: %1, message: %2, detail: %3, field: %4)")
      .arg(QString::number(code), message, detail, field);
}

LookupResponse LookupResponse::fromJson(const QJsonObject& json) {
  const QJsonValue success = json.value(QStringLiteral("success"));
  if (!success.isUndefined() && !success.isNull() && !success.isBool()) wrongKind(QStringLiteral("success"), "a boolean");

  LookupResponse response;
  // Missing and null count as unsuccessful. The answer then carries only the error; "data" is not
  // looked at and the other fields keep their defaults.
  if (!success.toBool(false)) {
    const QJsonValue error = json.value(QStringLiteral("error"));
    if (!error.isObject()) {
      throw ApiException(1003, QStringLiteral("invalid_response"), QStringLiteral("Invalid error response: missing error field"));
    }
    response.error = LookupError::fromJson(error.toObject());
    return response;
  }

  const QJsonValue dataValue = json.value(QStringLiteral("data"));
  if (!dataValue.isObject()) {
    throw ApiException(1003, QStringLiteral("invalid_response"), QStringLiteral("Invalid lookup response: missing data field"));
  }
  const QJsonObject data = dataValue.toObject();
  response.success = true;
  response.type = text(data, QStringLiteral("type"));
  response.address = text(data, QStringLiteral("address"));
  response.domain = text(data, QStringLiteral("domain"));
  response.timestamp = text(data, QStringLiteral("timestamp"));
  response.latency = integer(data, QStringLiteral("latency"));
  response.saasInfo = object(data, QStringLiteral("saas_info"));
  response.controllerInfo = object(data, QStringLiteral("controller_info"));
  // Needs type and both objects read above. A "SaaS" answer without saas_info gets an empty URL,
  // even if "serverlistaddress" is filled in.
  if (response.isSaasType()) {
    response.serverListUrl = serverListOf(response.saasInfo);
  } else if (response.isControllerType()) {
    response.serverListUrl = serverListOf(response.controllerInfo);
  } else {
    response.serverListUrl = text(data, QStringLiteral("serverlistaddress"));
  }
  return response;
}

// The server list URL is not part of this check, so a valid answer can still have an empty one.
bool LookupResponse::isValid() const { return success && !type.isEmpty() && !address.isEmpty() && !domain.isEmpty(); }

bool LookupResponse::isServerListType() const { return type.compare(QLatin1String("serverlist"), Qt::CaseInsensitive) == 0; }

bool LookupResponse::isSaasType() const { return type.compare(QLatin1String("saas"), Qt::CaseInsensitive) == 0; }

bool LookupResponse::isControllerType() const { return type.compare(QLatin1String("controller"), Qt::CaseInsensitive) == 0; }

}  // namespace zelvane::client
