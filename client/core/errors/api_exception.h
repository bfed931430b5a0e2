#pragma once

// The one failure type the UI reports about the backend, the lookup service and the gateway: a
// numeric code (the backend's, or one the UI produces itself), a short type word ("timeout",
// "unknown", "authentication_failed", ...) and a message. All fixed at creation.

#include <exception>

#include <QByteArray>
#include <QString>

#include "core/errors/message_language.h"

namespace zelvane::client {

class ApiException : public std::exception {
 public:
  ApiException(int code, QString type, QString message);

  // A gateway authentication result (codes 2100 to 2199): "Authentication failed, <reason>
  // (<detail>)", type "authentication_failed".
  static ApiException createOpenACKError(int code, const QString& detail);

  int code() const { return code_; }
  const QString& type() const { return type_; }
  const QString& message() const { return message_; }

  // "ApiException: <message> (Code: <code>, Type: <type>)"; what() is the same in UTF-8.
  QString toString() const;
  const char* what() const noexcept override { return what_.constData(); }

  // The text to show the user for this failure (ErrorMessages::userFriendlyMessage).
  QString getUserFriendlyMessage(MessageLanguage language) const;

 private:
  int code_;
  QString type_;
  QString message_;
  QByteArray what_;
};

}  // namespace zelvane::client
