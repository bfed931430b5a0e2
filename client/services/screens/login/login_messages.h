#pragma once

// Every message the login screen shows under its form, in both interface languages. Failures
// that are ApiExceptions show their own user-facing text instead (ApiException).

#include <QString>

namespace zelvane::client {

enum class LoginMessage {
  EmptyDomain,
  InvalidDomain,
  LookupFailed,
  EmptyUsername,
  EmptyPassword,
  BackendNotStarted,
  BackendNotAnswering,
  ServerListReloadFailed,  // followed by the failure's text, English in both languages
  LoginFailed,             // followed by a full-width colon and the failure's text
};

// `detail`: the failure's text for ServerListReloadFailed and LoginFailed, ignored otherwise.
QString loginMessage(LoginMessage message, bool english, const QString& detail = {});

}  // namespace zelvane::client
