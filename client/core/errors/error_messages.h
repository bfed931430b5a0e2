#pragma once

// The texts the user sees for a failure, in English or Chinese, or in the forms used when no
// localisation is at hand. Pure functions of the code, the failure's own message and the
// language; they never fail (a pattern that does not match only changes the text).

#include <QString>

#include "core/errors/message_language.h"

namespace zelvane::client {

class ErrorMessages {
 public:
  // The base message of `code` (a fixed text for known codes, else one chosen by words in
  // `message`), followed by " (<detail>)" when the message carries a detail worth showing: the
  // gateway's reason, a domain, an HTTP status or URL, a server, a port, "timeout".
  static QString userFriendlyMessage(int code, const QString& message, MessageLanguage language);

  // The reason of a gateway authentication result; "Unknown OpenACK error" for an unknown code.
  static QString openAckReason(int code);
};

}  // namespace zelvane::client
