#pragma once

// The check of an organisation domain as the user types it: trimmed, 1 to 128 characters of
// letters, digits and ". - @ # $ _". Failures are ApiExceptions 1103 "domain_required", 1106
// "domain_too_long" and 1107 "domain_invalid_characters".

#include <QString>

#include "core/errors/message_language.h"

namespace zelvane::client {

class DomainValidator {
 public:
  static constexpr int kMaxLength = 128;

  // With the screen's language: English or Chinese texts; None (no localisation at hand) gives
  // the long English texts. Throws ApiException.
  static void validate(const QString& domain, MessageLanguage language);
  // Always the long English texts. Throws ApiException.
  static void validateWithoutContext(const QString& domain);
};

}  // namespace zelvane::client
