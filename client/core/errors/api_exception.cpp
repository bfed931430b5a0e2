/*
 * Builds a failure's texts once, at construction, and leaves the wording for the user to
 * ErrorMessages, which can parse the gateway detail back out of the message.
 */
#include "core/errors/api_exception.h"

#include "core/errors/error_messages.h"

namespace zelvane::client {

// what_ is declared last, so code_, type_ and message_ are already set when toString() reads them
// here.
ApiException::ApiException(int code, QString type, QString message)
    : code_(code), type_(std::move(type)), message_(std::move(message)), what_(toString().toUtf8()) {}

ApiException ApiException::createOpenACKError(int code, const QString& detail) {
  return ApiException(code, QStringLiteral("authentication_failed"),
                      QStringLiteral("Authentication failed, %1 (%2)").arg(ErrorMessages::openAckReason(code), detail));
}

QString ApiException::toString() const {
  // One pass, so a "%1" inside the message stays as it is.
  return QStringLiteral("ApiException: %1 (Code: %2, Type: %3)").arg(message_, QString::number(code_), type_);
}

QString ApiException::getUserFriendlyMessage(MessageLanguage language) const {
  return ErrorMessages::userFriendlyMessage(code_, message_, language);
}

}  // namespace zelvane::client
