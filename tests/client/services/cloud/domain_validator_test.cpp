// The typed-domain check: codes, types and texts in each language.

#include <QTest>

#include "core/errors/api_exception.h"
#include "services/cloud/domain_validator.h"

using namespace zelvane::client;

// Feeds typed domains to DomainValidator and compares the code, type and text of the ApiException
// it throws. Accepted domains and refusals share one table, where code 0 stands for no exception,
// so validate() can handle both in a single try block. The refusals are built once per language,
// because the code and type stay the same while the text changes. The variant without a language
// is checked separately at the end.
Q_DECLARE_METATYPE(zelvane::client::MessageLanguage)

class DomainValidatorTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void validate_data() {
    QTest::addColumn<QString>("domain");
    QTest::addColumn<MessageLanguage>("language");
    QTest::addColumn<int>("code");  // 0: accepted
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");

    const QString longEnglishInvalid = QStringLiteral(
        "Domain contains invalid characters. Only letters, numbers, dots, hyphens and special symbols are allowed");
    const QString tooLong = QStringLiteral("Domain name is too long. Maximum length is 128 characters");
    // The language does not matter for these rows, since no text is compared when nothing is
    // thrown.
    const auto accepted = [](const char* name, const QString& domain) {
      QTest::newRow(name) << domain << MessageLanguage::None << 0 << QString() << QString();
    };
    accepted("plain", QStringLiteral("acme.zelvane.test"));
    // The tab and newline at the end are harmless because trimming comes before the character
    // check; the same newline between letters is refused further down.
    accepted("surrounding spaces trimmed", QStringLiteral("  acme.zelvane.test \t\n"));
    accepted("all allowed symbols", QStringLiteral("a-b_c.d@e#f$g"));
    // The longest accepted length; the refusals start at 129.
    accepted("128 characters", QString(128, QLatin1Char('a')));

    const auto refused = [](const char* name, const QString& domain, MessageLanguage language, int code,
                            const char* type, const QString& message) {
      QTest::newRow(name) << domain << language << code << QString::fromLatin1(type) << message;
    };
    // Five refusals for each of three languages, 15 rows. None and English differ only in the text
    // for invalid characters, which is the short form in English.
    for (const auto& [suffix, language, required, longText, invalid] :
         {std::tuple{"none", MessageLanguage::None, QStringLiteral("Domain parameter is required"), tooLong, longEnglishInvalid},
          std::tuple{"en", MessageLanguage::English, QStringLiteral("Domain parameter is required"), tooLong,
                     QStringLiteral("Domain contains invalid characters.")},
          std::tuple{"zh", MessageLanguage::Chinese, QStringLiteral("域名参数不能为空"),
                     QStringLiteral("域名过长，最大长度为128个字符"), QStringLiteral("域名包含无效字符")}}) {
      const QByteArray s(suffix);
      refused(("empty, " + s).constData(), QString(), language, 1103, "domain_required", required);
      // Trimming leaves nothing, so this is a missing domain and not one with invalid characters.
      refused(("only spaces, " + s).constData(), QStringLiteral("   "), language, 1103, "domain_required", required);
      refused(("129 characters, " + s).constData(), QString(129, QLatin1Char('a')), language, 1106, "domain_too_long",
              longText);
      refused(("inner space, " + s).constData(), QStringLiteral("acme corp"), language, 1107,
              "domain_invalid_characters", invalid);
      // Dots are allowed, so it is the slash that gets this one refused.
      refused(("slash, " + s).constData(), QStringLiteral("acme/../x"), language, 1107, "domain_invalid_characters",
              invalid);
    }
    // Too long is checked before the characters; length counts characters, not UTF-16 units.
    refused("129 characters with a space", QStringLiteral("a b") + QString(126, QLatin1Char('a')), MessageLanguage::None,
            1106, "domain_too_long", tooLong);
    // Each emoji is one character but two UTF-16 units. Counting units would give 200, above 128,
    // and so 1106; counting characters gives 100, which passes the length check and then fails on
    // the characters with 1107.
    refused("100 emoji (200 UTF-16 units): not too long", QString::fromUtf8("😀").repeated(100), MessageLanguage::None, 1107,
            "domain_invalid_characters", longEnglishInvalid);
    refused("newline inside", QStringLiteral("acme\nx"), MessageLanguage::None, 1107, "domain_invalid_characters",
            longEnglishInvalid);
  }
  void validate() {
    QFETCH(QString, domain);
    QFETCH(MessageLanguage, language);
    QFETCH(int, code);
    QFETCH(QString, type);
    QFETCH(QString, message);
    try {
      DomainValidator::validate(domain, language);
      // Reached only when nothing was thrown, so a row that expects a refusal fails here.
      QCOMPARE(0, code);
    } catch (const ApiException& failure) {
      QCOMPARE(failure.code(), code);
      QCOMPARE(failure.type(), type);
      QCOMPARE(failure.message(), message);
    }
  }

  // Without a screen: always the long English texts.
  void validateWithoutContext() {
    try {
      DomainValidator::validateWithoutContext(QStringLiteral("acme corp"));
      // Without this the test would pass when no exception comes, as the checks sit in the catch
      // block.
      QFAIL("accepted");
    } catch (const ApiException& failure) {
      QCOMPARE(failure.code(), 1107);
      QCOMPARE(failure.message(), QStringLiteral("Domain contains invalid characters. Only letters, numbers, dots, "
                                                 "hyphens and special symbols are allowed"));
    }
    // Accepted after trimming; an exception here would leave the function uncaught and fail the
    // test.
    DomainValidator::validateWithoutContext(QStringLiteral(" acme "));
  }
};

QTEST_GUILESS_MAIN(DomainValidatorTest)
#include "domain_validator_test.moc"
