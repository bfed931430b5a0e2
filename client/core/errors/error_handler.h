#pragma once

// Reports a failure to the user: logs it and shows it as a notification, in the UI's current
// language. Called on the UI thread by any component that ends an operation with a failure; it
// never throws. The language comes from `currentLanguage` at each call: "en" or "zh"; anything
// else (empty: the language is not known yet) means no localisation, and is logged at debug
// level.

#include <exception>
#include <functional>

#include <QString>

#include "core/errors/message_language.h"
#include "core/errors/notifier.h"
#include "core/log.h"

namespace zelvane::client {

class ErrorHandler {
 public:
  using LanguageSource = std::function<QString()>;

  ErrorHandler(Log& log, Notifier& notifier, LanguageSource currentLanguage);

  // An ApiException: the text its type calls for (its own message for types without a text of
  // their own), logged as "API Error [<code>]: <message>". Any other failure: "Connection
  // failed", logged as "Unknown error: <failure>". Logged at error level under `moduleName`, shown
  // as an error notice.
  void handleApiError(const std::exception& failure, const QString& moduleName);
  void handleApiError(const std::exception_ptr& failure, const QString& moduleName);
  // `userMessage` is shown when given, else "Operation failed, please try again later"; logged as
  // "Generic error: <failure>" under "DataManager".
  void handleGenericError(const std::exception& failure, const QString& userMessage = {});
  void handleGenericError(const std::exception_ptr& failure, const QString& userMessage = {});
  // Logged as a warning under "ConnectionManager" and shown as a warning notice.
  void showWarning(const QString& text);

 private:
  MessageLanguage language();

  Log& log_;
  Notifier& notifier_;
  LanguageSource currentLanguage_;
};

}  // namespace zelvane::client
