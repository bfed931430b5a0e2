// The X-Auth signing checked against the openssl command line, and the choice of secrets.

#include <QProcess>
#include <QTest>

#include "client_build_settings.h"
#include "services/cloud/api_security_service.h"
#include "support/manual_clock.h"

using namespace zelvane::client;
namespace settings = zelvane::build::client;

namespace {

// Has the openssl program recompute the digests and signatures that ApiSecurityService produces,
// so the expected ones do not come from the service's own hashing. One case checks the canonical
// string and its signature, another the four headers in their order, and the last which secret
// belongs to an app id. An injected clock and nonce make the headers repeatable. Secrets and ids
// come from the build settings, and this helper copies their text into byte arrays.
QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// The lower-case hex digest openssl prints for `input` (HMAC-SHA256 when a key is given).
QByteArray opensslSha256(const QByteArray& input, const QByteArray& hmacKey = {}) {
  QStringList arguments{QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r")};
  // An empty key gives the plain digest, so this helper cannot compute an HMAC with an empty key.
  if (!hmacKey.isEmpty()) arguments << QStringLiteral("-hmac") << QString::fromUtf8(hmacKey);
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"), arguments);
  // This text can never equal a digest, so a machine without openssl fails the comparison with the
  // reason visible in the output.
  if (!openssl.waitForStarted()) return "openssl did not start";
  openssl.write(input);
  // Openssl reads its input to the end before it prints, so without this it would keep waiting and
  // waitForFinished would run into its timeout.
  openssl.closeWriteChannel();
  openssl.waitForFinished();
  // "-r": "<hex> *stdin"
  return openssl.readAllStandardOutput().split(' ').value(0).trimmed();
}

}  // namespace

class ApiSecurityServiceTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void signingMatchesOpenssl_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("lookup body") << QByteArray("{\"domain\":\"acme.zelvane.test\"}");
    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("utf-8 body") << QByteArray("{\"domain\":\"示例\"}");
  }
  void signingMatchesOpenssl() {
    QFETCH(QByteArray, body);
    const QString path = QStringLiteral("/lookup");
    const QString timestamp = QStringLiteral("1796083200");
    const QString nonce = QStringLiteral("000102030405060708090a0b0c0d0e0f");

    const QByteArray canonical = ApiSecurityService::canonicalString(body, path, timestamp, nonce);
    const QByteArray expected = "POST\n/lookup\n\n" + opensslSha256(body) + "\n1796083200\n" + nonce.toUtf8();
    QCOMPARE(canonical, expected);
    if (body.isEmpty()) {
      // Split at newlines, the canonical string is POST, the path, an empty field and then the
      // body digest at index 3. An empty body still gets a digest there rather than a blank field.
      QCOMPARE(canonical.split('\n').value(3), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }
    const QByteArray secret = bytesOf(settings::kSigningWindows.secret);
    QCOMPARE(ApiSecurityService::sign(canonical, secret), opensslSha256(canonical, secret));
  }

  void buildAuthHeadersSignsWithTheClockAndTheNonce() {
    testing::ManualClock clock;
    const QByteArray nonce = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The nonce source returns raw bytes, and the header carries them as lower-case hex: 16 bytes
    // become 32 characters.
    const ApiSecurityService security(clock, [nonce] { return nonce; });
    const QByteArray body = "{\"domain\":\"acme\"}";

    const ApiSecurityService::Headers headers = security.buildAuthHeaders(body, QStringLiteral("/lookup"));
    QCOMPARE(headers.size(), 4);
    QCOMPARE(headers[0], std::pair(QByteArray("X-Auth-AppId"), bytesOf(settings::kSigningWindows.app_id)));
    QCOMPARE(headers[1], std::pair(QByteArray("X-Auth-Timestamp"), QByteArray("1796083200")));
    QCOMPARE(headers[2], std::pair(QByteArray("X-Auth-Nonce"), QByteArray("00112233445566778899aabbccddeeff")));
    const QByteArray canonical = "POST\n/lookup\n\n" + opensslSha256(body) + "\n1796083200\n00112233445566778899aabbccddeeff";
    QCOMPARE(headers[3], std::pair(QByteArray("X-Auth-Sign"),
                                   opensslSha256(canonical, bytesOf(settings::kSigningWindows.secret))));

    // The timestamp follows the wall clock in whole seconds.
    clock.advance(std::chrono::milliseconds(2'999));
    // The fraction is cut off, not rounded: 2,999 ms after 1796083200 gives 1796083202, where
    // rounding would give 1796083203.
    QCOMPARE(security.buildAuthHeaders(body, QStringLiteral("/lookup"))[1].second, QByteArray("1796083202"));
  }

  void saasSecrets_data() {
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("saas-korbine: fallback") << "saas-korbine" << bytesOf(settings::kSaasFallbackSecret);
    QTest::newRow("saas-zelvane: fallback") << "saas-zelvane" << bytesOf(settings::kSaasFallbackSecret);
    QTest::newRow("zelvane: pattern") << "zelvane" << bytesOf(settings::kSaasPatternSecret);
    // Ids without a rule of their own get a secret derived from the id: its HMAC-SHA256 keyed with
    // the salt, cut to the first 24 hex characters.
    QTest::newRow("other: derived") << "acme-corp" << opensslSha256("acme-corp", bytesOf(settings::kSaasSecretSalt)).left(24);
  }
  void saasSecrets() {
    QFETCH(QString, appId);
    QFETCH(QByteArray, secret);
    QCOMPARE(ApiSecurityService::saasSecretFor(appId), secret);

    // The headers carry the id and are signed with that secret.
    testing::ManualClock clock;
    const ApiSecurityService security(clock, [] { return QByteArray(16, '\x01'); });
    const auto headers = security.buildAuthHeaders("{}", QStringLiteral("/saas"), {appId, true});
    QCOMPARE(headers[0].second, appId.toUtf8());
    // Timestamp and nonce are read back from the headers, so the string matches what was signed
    // and the comparison below turns on the secret.
    const QByteArray canonical =
        ApiSecurityService::canonicalString("{}", QStringLiteral("/saas"), QString::fromUtf8(headers[1].second),
                                            QString::fromUtf8(headers[2].second));
    QCOMPARE(headers[3].second, opensslSha256(canonical, secret));
  }
};

QTEST_GUILESS_MAIN(ApiSecurityServiceTest)
#include "api_security_service_test.moc"
