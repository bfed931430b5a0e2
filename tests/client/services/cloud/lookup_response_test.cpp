// Reading lookup answers: the fields by type, the refusals, and the text forms.

#include <QJsonDocument>
#include <QTest>

#include "core/errors/api_exception.h"
#include "services/cloud/lookup_response.h"
#include "services/cloud/lookup_result.h"

using namespace zelvane::client;

namespace {

// Turns JSON texts into LookupResponse objects and checks what is read, what is refused and how
// the results print. parses() covers answers that can be read, including some that are readable
// but not valid. refuses() covers the two ways fromJson gives up: an ApiException when a whole
// section is missing, and a FormatError when a value has the wrong kind. textForms() pins the
// exact strings of LookupError and LookupResult.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

}  // namespace

class LookupResponseTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void parses_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("serverListUrl");
    QTest::addColumn<qint64>("latency");

    QTest::newRow("serverlist") << QByteArray("{\"success\":true,\"data\":{\"type\":\"serverlist\",\"address\":\"a\",\"domain\":\"d\",\"serverlistaddress\":\"https://s/l.json\",\"latency\":12,\"saas_info\":{\"url\":{\"serverlist\":\"https://wrong\"}}}}")
                                << true << "serverlist" << "https://s/l.json" << qint64(12);
    // The reverse case: saas_info wins over serverlistaddress. The type is matched without regard
    // to case but kept as received, and a missing latency reads as 0.
    QTest::newRow("saas, any case") << QByteArray("{\"success\":true,\"data\":{\"type\":\"SaaS\",\"address\":\"a\",\"domain\":\"d\",\"serverlistaddress\":\"https://wrong\",\"saas_info\":{\"url\":{\"serverlist\":\"https://saas/l\"}}}}")
                                    << true << "SaaS" << "https://saas/l" << qint64(0);
    QTest::newRow("controller") << QByteArray("{\"success\":true,\"data\":{\"type\":\"controller\",\"address\":\"a\",\"domain\":\"d\",\"controller_info\":{\"url\":{\"serverlist\":\"https://ctl/l\"}}}}")
                                << true << "controller" << "https://ctl/l" << qint64(0);
    // Still valid, with an empty URL: isValid() does not vouch for a list URL, so the caller has
    // to check it.
    QTest::newRow("saas without url") << QByteArray("{\"success\":true,\"data\":{\"type\":\"saas\",\"address\":\"a\",\"domain\":\"d\",\"saas_info\":{}}}") << true << "saas" << "" << qint64(0);
    // A missing address does not throw. The other fields are still read, and only isValid() tells.
    QTest::newRow("no address: not valid") << QByteArray("{\"success\":true,\"data\":{\"type\":\"serverlist\",\"domain\":\"d\"}}")
                                           << false << "serverlist" << "" << qint64(0);
    QTest::newRow("unsuccessful") << QByteArray("{\"success\":false,\"error\":{\"code\":1001}}") << false << "" << ""
                                  << qint64(0);
    // A missing success counts as false, so the error object is required and data is left unread:
    // its type x does not appear in the result.
    QTest::newRow("success missing") << QByteArray("{\"error\":{},\"data\":{\"type\":\"x\",\"address\":\"a\",\"domain\":\"d\"}}")
                                     << false << "" << "" << qint64(0);
  }
  void parses() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, valid);
    QFETCH(QString, type);
    QFETCH(QString, serverListUrl);
    QFETCH(qint64, latency);
    const LookupResponse response = LookupResponse::fromJson(QJsonDocument::fromJson(answer).object());
    QCOMPARE(response.isValid(), valid);
    QCOMPARE(response.type, type);
    QCOMPARE(response.serverListUrl, serverListUrl);
    QCOMPARE(response.latency, latency);
    // The error is present exactly when success is false, even if the error object was empty.
    QCOMPARE(response.error.has_value(), !response.success);
  }

  void refuses_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("apiMessage");  // empty: a format error

    QTest::newRow("success without data") << QByteArray("{\"success\":true}")
                                          << "Invalid lookup response: missing data field";
    // A list in place of data is treated as if data were missing, while a wrong kind deeper inside
    // is a format error.
    QTest::newRow("data not an object") << QByteArray("{\"success\":true,\"data\":[1]}")
                                        << "Invalid lookup response: missing data field";
    QTest::newRow("failure without error") << QByteArray("{\"success\":false}")
                                           << "Invalid error response: missing error field";
    // No success means failure, and a failure needs an error object, hence this message and not
    // the one about data.
    QTest::newRow("empty object") << QByteArray("{}") << "Invalid error response: missing error field";
    // The text \"true\" is not converted to a boolean.
    QTest::newRow("success a text") << QByteArray("{\"success\":\"true\",\"data\":{}}") << "";
    QTest::newRow("type a number") << QByteArray("{\"success\":true,\"data\":{\"type\":5}}") << "";
    QTest::newRow("latency a fraction") << QByteArray("{\"success\":true,\"data\":{\"latency\":1.5}}") << "";
    QTest::newRow("saas_info a list") << QByteArray("{\"success\":true,\"data\":{\"type\":\"saas\",\"saas_info\":[]}}") << "";
    QTest::newRow("url a text") << QByteArray("{\"success\":true,\"data\":{\"type\":\"saas\",\"saas_info\":{\"url\":\"x\"}}}") << "";
    QTest::newRow("error code a text") << QByteArray("{\"success\":false,\"error\":{\"code\":\"1001\"}}") << "";
    // 1e12 is a whole number but exceeds the largest 32-bit int, 2147483647; it must be refused
    // and not cut down to fit.
    QTest::newRow("error code beyond int") << QByteArray("{\"success\":false,\"error\":{\"code\":1e12}}") << "";
  }
  void refuses() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, apiMessage);
    try {
      LookupResponse::fromJson(QJsonDocument::fromJson(answer).object());
      // Fails the row when neither exception was thrown.
      QFAIL("accepted");
    } catch (const ApiException& failure) {
      QCOMPARE(failure.message(), apiMessage);
      QCOMPARE(failure.code(), 1003);
      QCOMPARE(failure.type(), QStringLiteral("invalid_response"));
    } catch (const LookupResponse::FormatError&) {
      // A format error is right only for rows without an API message, so the two kinds of refusal
      // cannot be swapped unnoticed.
      QVERIFY(apiMessage.isEmpty());
    }
  }

  void textForms() {
    const LookupResponse response =
        LookupResponse::fromJson(json("{\"success\":false,\"error\":{\"code\":1001,\"message\":\"not found\",\"detail\":\"x\"}}"));
    // Fields that the answer lacks are printed as empty, with their label kept.
    QCOMPARE(response.error->toString(), QStringLiteral("LookupError(code: 1001, message: not found, detail: x, field: )"));
    QCOMPARE(LookupError::fromJson({}).toString(), QStringLiteral("LookupError(code: 0, message: , detail: , field: )"));

    // The values follow the member order. The last two are the optional infos: one prints as
    // compact JSON, the empty one as null.
    LookupResult result{"https://s/l", "acme.zelvane.test", "acme", true, "saas", json("{\"app_id\":\"a\"}"), std::nullopt};
    QCOMPARE(result.toString(),
             QStringLiteral("LookupResult(serverListUrl: https://s/l, completeDomain: acme.zelvane.test, originalDomain: "
                            "acme, isFuzzyMatch: true, serviceType: saas, saasInfo: {\"app_id\":\"a\"}, "
                            "controllerInfo: null)"));
  }
};

QTEST_GUILESS_MAIN(LookupResponseTest)
#include "lookup_response_test.moc"
