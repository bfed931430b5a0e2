/*
 * Turns a failure into one error line in the log and one notice for the user. A failure may arrive
 * as an exception or as an exception_ptr; withException unwraps the pointer and passes the result
 * to the reference overload, so the wording is decided in one place. The language is looked up
 * when a text has to be chosen, so a change of language takes effect at the next report.
 */
#include "core/errors/error_handler.h"

#include <stdexcept>

#include <QHash>

#include "core/errors/api_exception.h"

namespace zelvane::client {
namespace {

const QString kModule = QStringLiteral("ErrorHandler");

QString connectionFailed(MessageLanguage language) {
  return language == MessageLanguage::Chinese ? QStringLiteral("连接失败") : QStringLiteral("Connection failed");
}

const QString kOperationFailed = QStringLiteral("Operation failed, please try again later");

// The text for the user of an ApiException, by its type.
QString textForType(const ApiException& failure, MessageLanguage language) {
  const QString& type = failure.type();
  const bool localised = language != MessageLanguage::None;
  if (type == u"timeout") {
    if (!localised) return QStringLiteral("Request timeout, please check network connection");
    return language == MessageLanguage::Chinese
               ? QStringLiteral("连接超时，请检查网络连接或稍后重试")
               : QStringLiteral("Connection timeout, please check network connection or try again later");
  }
  static const QHash<QString, QString> kWithoutLocalisation = {
      {QStringLiteral("network"), QStringLiteral("Network connection failed, please check network settings")},
      {QStringLiteral("auth"), QStringLiteral("Authentication failed, please login again")},
      {QStringLiteral("permission"), QStringLiteral("Insufficient permissions, please contact administrator")},
      {QStringLiteral("validation"), QStringLiteral("Input information is incorrect, please check and try again")},
      {QStringLiteral("server"), QStringLiteral("Server error, please try again later")},
  };
  // With a language set, these five types all become the general connection text: "auth" gives
  // "Connection failed" in English, but "Authentication failed, please login again" without
  // localisation.
  if (const auto found = kWithoutLocalisation.constFind(type); found != kWithoutLocalisation.cend()) {
    return localised ? connectionFailed(language) : *found;
  }
  // A type with no text here, such as "authentication_failed", shows the exception's own message
  // untranslated; the general text serves only when that message is empty.
  if (!failure.message().isEmpty()) return failure.message();
  return localised ? connectionFailed(language) : kOperationFailed;
}

// Hands the failure in `failure` to `report` as a std::exception; one of another type (or none)
// as a runtime_error that says so.
template <typename Report>
void withException(const std::exception_ptr& failure, Report report) {
  // An exception_ptr can only be inspected by rethrowing it. Catching by reference keeps the
  // dynamic type, so handleApiError can still recognise an ApiException. Both handlers return, so
  // the last line is reached only for a null pointer.
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    report(error);
    return;
  } catch (...) {
    report(std::runtime_error("a failure of unknown type"));
    return;
  }
  report(std::runtime_error("no failure given"));
}

}  // namespace

ErrorHandler::ErrorHandler(Log& log, Notifier& notifier, LanguageSource currentLanguage)
    : log_(log), notifier_(notifier), currentLanguage_(std::move(currentLanguage)) {}

MessageLanguage ErrorHandler::language() {
  // Calling an empty std::function throws std::bad_function_call, so the source is tested first; a
  // missing one counts as an empty code.
  const QString code = currentLanguage_ ? currentLanguage_() : QString();
  const MessageLanguage language = messageLanguageFromCode(code);
  if (language == MessageLanguage::None) {
    log_.debug(kModule, QStringLiteral("Failed to get localizations: ") +
                            (code.isEmpty() ? QStringLiteral("no current language")
                                            : QStringLiteral("unsupported language %1").arg(code)));
  }
  return language;
}

void ErrorHandler::handleApiError(const std::exception& failure, const QString& moduleName) {
  const MessageLanguage current = language();
  QString text;
  QString logText;
  if (const auto* api = dynamic_cast<const ApiException*>(&failure)) {
    text = textForType(*api, current);
    logText = QStringLiteral("API Error [%1]: %2").arg(QString::number(api->code()), api->message());
  } else {
    text = current == MessageLanguage::None ? kOperationFailed : connectionFailed(current);
    logText = QStringLiteral("Unknown error: ") + QString::fromUtf8(failure.what());
  }
  log_.error(moduleName, logText);
  notifier_.showErrorNotification(text);
}

void ErrorHandler::handleApiError(const std::exception_ptr& failure, const QString& moduleName) {
  withException(failure, [&](const std::exception& error) { handleApiError(error, moduleName); });
}

void ErrorHandler::handleGenericError(const std::exception& failure, const QString& userMessage) {
  QString text = userMessage;
  // The language is asked for only when no userMessage is given, so a caller's text is shown as it
  // is and no debug line about localisation is logged. English and no localisation share one text
  // here.
  if (text.isEmpty()) {
    text = language() == MessageLanguage::Chinese ? QStringLiteral("操作失败，请稍后重试") : kOperationFailed;
  }
  log_.error(QStringLiteral("DataManager"), QStringLiteral("Generic error: ") + QString::fromUtf8(failure.what()));
  notifier_.showErrorNotification(text);
}

void ErrorHandler::handleGenericError(const std::exception_ptr& failure, const QString& userMessage) {
  withException(failure, [&](const std::exception& error) { handleGenericError(error, userMessage); });
}

void ErrorHandler::showWarning(const QString& text) {
  log_.warning(QStringLiteral("ConnectionManager"), text);
  notifier_.showWarningNotification(text);
}

}  // namespace zelvane::client
