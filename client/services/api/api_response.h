#pragma once

// Turning one answer of the backend's HTTP API into the JSON object it carries or the
// ApiException it means: the envelope's "error" object on 2xx answers, the status and the body's
// "message"/"type"/"code" on the others, gateway authentication results (codes 2100 to 2199)
// rebuilt by ApiException::createOpenACKError.

#include <optional>

#include <QByteArray>
#include <QJsonObject>

namespace zelvane::client {

class ApiResponse {
 public:
  // The most of an answer's body the client reads; a longer one is cut off and counts as
  // unreadable. The backend's largest answer, the server list, is far below it.
  static constexpr qsizetype kMaxBody = 1024 * 1024;

  // `body`: none when it could not be read whole (cut off, too long). Throws ApiException.
  static QJsonObject handle(int status, const std::optional<QByteArray>& body);

  // The JSON object of `text`; none when it is not JSON, not an object, or nested deeper than
  // QJsonDocument's limit (1024 levels, refused without recursing further).
  static std::optional<QJsonObject> parseObject(const QByteArray& text);
};

}  // namespace zelvane::client
