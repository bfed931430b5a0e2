/*
 * Checks a typed domain for emptiness, length and characters, in that order, and throws for the
 * first rule broken. Each rule's code, type and texts sit in a constant whose raise picks the text
 * and throws, so validate returns only for an accepted domain. Only a copy is trimmed; a caller
 * that goes on to use the domain must trim it too.
 */
#include "services/cloud/domain_validator.h"

#include <QRegularExpression>

#include "core/errors/api_exception.h"

namespace zelvane::client {
namespace {

struct Failure {
  int code;
  const char* type;
  const char* english;
  const char* shortEnglish;  // the English localisation's form
  const char* chinese;

  [[noreturn]] void raise(MessageLanguage language) const {
    const char* text = english;
    if (language == MessageLanguage::English) text = shortEnglish;
    if (language == MessageLanguage::Chinese) text = chinese;
    throw ApiException(code, QString::fromLatin1(type), QString::fromUtf8(text));
  }
};

const Failure kRequired{1103, "domain_required", "Domain parameter is required", "Domain parameter is required",
                        "域名参数不能为空"};
const Failure kTooLong{1106, "domain_too_long", "Domain name is too long. Maximum length is 128 characters",
                       "Domain name is too long. Maximum length is 128 characters", "域名过长，最大长度为128个字符"};
const Failure kInvalidCharacters{
    1107, "domain_invalid_characters",
    "Domain contains invalid characters. Only letters, numbers, dots, hyphens and special symbols are allowed",
    "Domain contains invalid characters.", "域名包含无效字符"};

}  // namespace

void DomainValidator::validate(const QString& domain, MessageLanguage language) {
  // Anchoring makes the pattern cover the whole text; without it "a b" would pass because "a"
  // matches.
  static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9.\\-@#$_]+")));
  const QString trimmed = domain.trimmed();
  // Must come before the pattern, which also fails on an empty text and would report 1107 instead
  // of 1103.
  if (trimmed.isEmpty()) kRequired.raise(language);
  // Characters, not UTF-16 units: a long text of emoji is too long, not half as long.
  if (trimmed.toUcs4().size() > kMaxLength) kTooLong.raise(language);
  if (!allowed.match(trimmed).hasMatch()) kInvalidCharacters.raise(language);
}

void DomainValidator::validateWithoutContext(const QString& domain) { validate(domain, MessageLanguage::None); }

}  // namespace zelvane::client
