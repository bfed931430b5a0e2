#include "services/api/api_response.h"

#include <cmath>
#include <limits>

#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include "core/errors/api_exception.h"

namespace zelvane::client {

namespace {

bool isAuthenticationCode(int code) { return code >= 2100 && code <= 2199; }

// A JSON number without a fraction that fits an int; none for anything else.
std::optional<int> integral(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) return std::nullopt;
  if (number != std::trunc(number)) return std::nullopt;
  return static_cast<int>(number);
}

// A value that is missing or null reads as `fallback`; a text as itself; anything else as none.
std::optional<QString> textOr(const QJsonValue& value, const QString& fallback) {
  if (value.isUndefined() || value.isNull()) return fallback;
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// The text inside the parentheses that end `message`, else none.
std::optional<QString> trailingDetail(const QString& message) {
  static const QRegularExpression pattern(QStringLiteral("\\(([^)]+)\\)$"));
  const QRegularExpressionMatch match = pattern.match(message);
  if (match.hasMatch()) return match.captured(1);
  return std::nullopt;
}

struct StatusMapping {
  int status;
  const char* type;
  int code;
};

constexpr StatusMapping kStatusMappings[] = {
    {401, "auth_failed", 202},       {403, "permission_denied", 203},   {404, "not_found", 7003},
    {408, "timeout", 1001},          {429, "rate_limited", 7008},       {500, "server_error", 7002},
    {502, "gateway_error", 7009},    {503, "service_unavailable", 7010}, {504, "gateway_timeout", 7011},
};

// A 2xx answer: the object itself, or its "error" object as an exception.
QJsonObject handleSuccessStatus(int status, const std::optional<QByteArray>& body) {
  const ApiException unreadable(status, QStringLiteral("invalid_json"), QStringLiteral("Invalid JSON response"));
  const std::optional<QJsonObject> object = body ? ApiResponse::parseObject(*body) : std::nullopt;
  if (!object) throw unreadable;
  const QJsonValue error = object->value(QStringLiteral("error"));
  if (error.isUndefined() || error.isNull()) return *object;
  if (!error.isObject()) throw unreadable;

  const QJsonObject details = error.toObject();
  const std::optional<QString> message = textOr(details.value(QStringLiteral("message")), QStringLiteral("Unknown error"));
  const std::optional<QString> type = textOr(details.value(QStringLiteral("error_type")), QStringLiteral("unknown_error"));
  const QJsonValue codeValue = details.value(QStringLiteral("error_code"));
  const std::optional<int> code = codeValue.isUndefined() || codeValue.isNull() ? 500 : integral(codeValue);
  if (!message || !type || !code) throw unreadable;
  if (!isAuthenticationCode(*code)) throw ApiException(*code, *type, *message);
  throw ApiException::createOpenACKError(*code, trailingDetail(*message).value_or(QString::number(*code)));
}

// Any other status: what the body says, as far as it says it, then the status's own mapping.
[[noreturn]] void throwForStatus(int status, const std::optional<QByteArray>& body) {
  QString message = QStringLiteral("HTTP %1").arg(status);
  QString type = QStringLiteral("http_error");
  int code = status;

  const std::optional<QJsonObject> object = body ? ApiResponse::parseObject(*body) : std::nullopt;
  bool codeGiven = false;
  // Each step needs the one before it; the first value of the wrong kind ends them.
  [&] {
    if (!object) return;
    const QJsonValue messageValue = object->value(QStringLiteral("message"));
    if (!messageValue.isUndefined()) {
      if (!messageValue.isString()) return;
      message = messageValue.toString();
    }
    const QJsonValue typeValue = object->value(QStringLiteral("type"));
    if (!typeValue.isUndefined()) {
      if (!typeValue.isString()) return;
      type = typeValue.toString();
    }
    const QJsonValue codeValue = object->value(QStringLiteral("code"));
    if (!codeValue.isUndefined()) {
      const std::optional<int> given = integral(codeValue);
      if (!given) return;
      code = *given;
      codeGiven = true;
      if (isAuthenticationCode(code)) type = QStringLiteral("authentication_failed");
    }
  }();
  // The backend's own failures carry no top-level code but its error envelope ({"error":
  // {"error_code", "error_type", "message"}}): without it a connect that timed out would reach the
  // user as "Server internal error".
  if (object && !codeGiven) {
    const QJsonObject details = object->value(QStringLiteral("error")).toObject();
    if (const std::optional<int> given = integral(details.value(QStringLiteral("error_code")))) {
      code = *given;
      type = details.value(QStringLiteral("error_type")).toString(type);
      message = details.value(QStringLiteral("message")).toString(message);
      if (isAuthenticationCode(code)) type = QStringLiteral("authentication_failed");
    }
  }

  if (code == status) {
    for (const StatusMapping& mapping : kStatusMappings) {
      if (mapping.status == status) {
        type = QString::fromLatin1(mapping.type);
        code = mapping.code;
      }
    }
  }
  if (!isAuthenticationCode(code)) throw ApiException(code, type, message);

  static const QRegularExpression reasonPattern(QStringLiteral("Authentication failed, (.+)$"));
  std::optional<QString> detail = trailingDetail(message);
  if (!detail) {
    const QRegularExpressionMatch match = reasonPattern.match(message);
    detail = match.hasMatch() ? match.captured(1) : message;
  }
  throw ApiException::createOpenACKError(code, *detail);
}

}  // namespace

QJsonObject ApiResponse::handle(int status, const std::optional<QByteArray>& body) {
  if (status >= 200 && status <= 299) return handleSuccessStatus(status, body);
  throwForStatus(status, body);
}

std::optional<QJsonObject> ApiResponse::parseObject(const QByteArray& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

}  // namespace zelvane::client
