// What the error handler logs and shows for each kind of failure, in each language.

#include "core/errors/error_handler.h"

#include <stdexcept>

#include <QTest>

#include "core/errors/api_exception.h"
#include "support/recording_log.h"

namespace zelvane::client {
namespace {

// Keeps errors and warnings apart, so a test can tell through which channel a message was shown,
// and in what order.
struct RecordingNotifier final : Notifier {
  void showErrorNotification(const QString& message) override { errors.append(message); }
  void showWarningNotification(const QString& message) override { warnings.append(message); }
  QStringList errors;
  QStringList warnings;
};

}  // namespace

class ErrorHandlerTest : public QObject {
  Q_OBJECT

 private:
  // One set of these members serves all tests and rows. The log and the notifier must stay
  // declared before the handler, because members are built in order of declaration and the handler
  // is built from both.
  testing::RecordingLog log_;
  RecordingNotifier notifier_;
  QString language_;
  // The lambda reads language_ when it is called, so a test can change the language after the
  // handler has been built.
  ErrorHandler handler_{log_, notifier_, [this] { return language_; }};

 private Q_SLOTS:
  // Qt Test calls this before each test function and each data row, so the exact list comparisons
  // see one call's messages only. language_ is not reset, so a test that depends on it must set
  // it.
  void init() {
    log_.lines.clear();
    notifier_ = {};
  }

  // With "en" or "zh", network and server errors share one text while a timeout has its own. With
  // no language, or one such as "fr", each listed type has its own English text. For other types
  // the exception's message is shown as it is, and a general text replaces it if it is empty.
  void apiErrorShowsTheTextOfItsType_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("timeout, en") << "timeout" << "m" << "en"
        << "Connection timeout, please check network connection or try again later";
    QTest::newRow("timeout, zh") << "timeout" << "m" << "zh" << "连接超时，请检查网络连接或稍后重试";
    QTest::newRow("timeout, none") << "timeout" << "m" << "" << "Request timeout, please check network connection";
    QTest::newRow("network, en") << "network" << "m" << "en" << "Connection failed";
    QTest::newRow("server, zh") << "server" << "m" << "zh" << "连接失败";
    QTest::newRow("network, none") << "network" << "m" << ""
        << "Network connection failed, please check network settings";
    QTest::newRow("auth, none") << "auth" << "m" << "" << "Authentication failed, please login again";
    QTest::newRow("permission, none") << "permission" << "m" << ""
        << "Insufficient permissions, please contact administrator";
    QTest::newRow("validation, none") << "validation" << "m" << ""
        << "Input information is incorrect, please check and try again";
    QTest::newRow("server, unsupported language") << "server" << "m" << "fr" << "Server error, please try again later";
    QTest::newRow("other type: its message") << "auth_failed" << "Authentication rejected: x" << "zh"
        << "Authentication rejected: x";
    QTest::newRow("other type, empty message, en") << "unknown" << "" << "en" << "Connection failed";
    QTest::newRow("other type, empty message, none") << "unknown" << "" << ""
        << "Operation failed, please try again later";
  }
  void apiErrorShowsTheTextOfItsType() {
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    language_ = language;
    handler_.handleApiError(ApiException(1004, type, message), QStringLiteral("Connect"));
    QCOMPARE(notifier_.errors, QStringList{shown});
    // The log gets the code and the raw message even when the user sees a fixed text: for
    // "timeout" it holds "API Error [1004]: m".
    QVERIFY(log_.has(LogLevel::Error, QStringLiteral("Connect"), QStringLiteral("API Error [1004]: ") + message));
    // Checks both directions: the debug line must be there for "" and "fr", and must be absent for
    // "en" and "zh".
    QCOMPARE(log_.has(LogLevel::Debug, QStringLiteral("ErrorHandler"), QStringLiteral("Failed to get localizations: ")),
             language != u"en" && language != u"zh");
  }

  // Through an exception_ptr (as a failed operation hands it on) as through the exception.
  void otherFailures_data() {
    QTest::addColumn<std::exception_ptr>("failure");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("logged");
    const auto runtime = std::make_exception_ptr(std::runtime_error("socket closed"));
    QTest::newRow("zh") << runtime << "zh" << "连接失败" << "Unknown error: socket closed";
    QTest::newRow("none") << runtime << "" << "Operation failed, please try again later"
        << "Unknown error: socket closed";
    // An ApiException inside an exception_ptr must be recognised as one, so its type picks the
    // text and its code 7 is logged, not the "Unknown error" form.
    QTest::newRow("an ApiException") << std::make_exception_ptr(ApiException(7, "timeout", "slow")) << "en"
        << "Connection timeout, please check network connection or try again later" << "API Error [7]: slow";
    // An int has no what() to read, so a fixed phrase stands in the log in place of the message.
    QTest::newRow("not a std::exception") << std::make_exception_ptr(42) << "en" << "Connection failed"
        << "Unknown error: a failure of unknown type";
  }
  void otherFailures() {
    QFETCH(std::exception_ptr, failure);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    language_ = language;
    handler_.handleApiError(failure, QStringLiteral("Backend"));
    QCOMPARE(notifier_.errors, QStringList{shown});
    QVERIFY(log_.has(LogLevel::Error, QStringLiteral("Backend"), logged));
  }

  // A given text is shown unchanged in whatever language; only an empty one is replaced by the
  // general text, which is the same for "en" and for no language.
  void genericError_data() {
    QTest::addColumn<QString>("userMessage");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("shown");
    QTest::newRow("given text") << "Could not save" << "zh" << "Could not save";
    QTest::newRow("en") << "" << "en" << "Operation failed, please try again later";
    QTest::newRow("zh") << "" << "zh" << "操作失败，请稍后重试";
    QTest::newRow("none") << "" << "" << "Operation failed, please try again later";
  }
  void genericError() {
    QFETCH(QString, userMessage);
    QFETCH(QString, language);
    QFETCH(QString, shown);
    language_ = language;
    // The exception's own message, "write failed", goes to the log only; what the user sees
    // depends on userMessage and the language.
    handler_.handleGenericError(ApiException(1005, QStringLiteral("unknown"), QStringLiteral("write failed")),
                                userMessage);
    QCOMPARE(notifier_.errors, QStringList{shown});
    QVERIFY(log_.has(LogLevel::Error, QStringLiteral("DataManager"),
                     QStringLiteral("Generic error: ApiException: write failed (Code: 1005, Type: unknown)")));
  }

  // The text is shown and logged unchanged, and it must reach the warning channel only. No
  // language is set here, so the result must not depend on what an earlier test left in language_.
  void warning() {
    handler_.showWarning(QStringLiteral("Server list is empty"));
    QCOMPARE(notifier_.warnings, QStringList{QStringLiteral("Server list is empty")});
    QVERIFY(notifier_.errors.isEmpty());
    QVERIFY(log_.has(LogLevel::Warning, QStringLiteral("ConnectionManager"), QStringLiteral("Server list is empty")));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::ErrorHandlerTest)
#include "error_handler_test.moc"
