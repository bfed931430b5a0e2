#pragma once

// The error object of an unsuccessful lookup answer: the service's code (0 when missing) and its
// texts (empty when missing).

#include <QJsonObject>
#include <QString>

namespace zelvane::client {

struct LookupError {
  int code = 0;
  QString message;
  QString detail;
  QString field;

  // Throws LookupResponse::FormatError when a key holds a value of another kind.
  static LookupError fromJson(const QJsonObject& json);
  // "LookupError(code: <code>, message: <message>, detail: <detail>, field: <field>)"
  QString toString() const;
};

}  // namespace zelvane::client
