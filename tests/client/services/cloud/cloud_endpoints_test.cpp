// Where the cloud is: the build's endpoints, and the environment's overrides when allowed.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "client_build_settings.h"
#include "services/cloud/cloud_endpoints.h"
#include "support/recording_log.h"

using namespace zelvane::client;
namespace settings = zelvane::build::client;

namespace {

// Checks CloudEndpoints::resolve by comparing its result field by field. initTestCase first has
// openssl write certificate and key files to a temporary directory, and the rows for the _FILE
// variables refer to them by name. overrides() resolves once with an empty environment as a
// baseline, then with one variable set, and asks whether anything changed and whether a warning
// was logged. It ends with the same variable but overrides disallowed, where the baseline must
// come back.
QUrl urlOf(std::string_view text) { return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); }

// Runs openssl in `dir`; false when it failed.
bool openssl(const QString& dir, const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(dir);
  process.start(QStringLiteral("openssl"), arguments);
  // waitForFinished is false when the program could not start or outlasts the default limit, so
  // the exit status and code are read only after a real finish.
  return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

class CloudEndpointsTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QString file(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // A self-signed certificate with its own P-256 key. With -nodes the key stays unencrypted, so
    // openssl does not stop to ask for a passphrase.
    QVERIFY(openssl(dir_.path(), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "1", "-subj", "/CN=Test CA"}));
    QVERIFY(openssl(dir_.path(), {"genpkey", "-algorithm", "ed25519", "-out", "signing.pem"}));
    QVERIFY(openssl(dir_.path(), {"pkey", "-in", "signing.pem", "-pubout", "-out", "signing-public.pem"}));
    // Needs ca-key.pem from the first command. The result is a well-formed public key that is not
    // Ed25519, so its row tests the kind of key and not the reading of PEM.
    QVERIFY(openssl(dir_.path(), {"pkey", "-in", "ca-key.pem", "-pubout", "-out", "ec-public.pem"}));
  }

  void buildSettingsWithoutEnvironment() {
    testing::RecordingLog log;
    const CloudEndpoints endpoints = CloudEndpoints::resolve(QProcessEnvironment(), true, log);
    QCOMPARE(endpoints.lookupPrimary, urlOf(settings::kLookupPrimaryUrl));
    QCOMPARE(endpoints.lookupSecondary, urlOf(settings::kLookupSecondaryUrl));
    QCOMPARE(endpoints.updatePrimary, urlOf(settings::kUpdatePrimaryUrl));
    QCOMPARE(endpoints.updateSecondary, urlOf(settings::kUpdateSecondaryUrl));
    QVERIFY(endpoints.extraCaCertificates.isEmpty());
    QCOMPARE(endpoints.updateSigningKeyPem.toStdString(), std::string(settings::kUpdateSigningPublicKey));
    // A variable that is not set is no reason for a warning.
    QVERIFY(log.lines.isEmpty());
  }

  void overrides_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("taken");

    QTest::newRow("lookup urls") << "ZELVANE_LOOKUP_URLS" << "https://127.0.0.1:8443/primary,https://localhost:8443/secondary" << true;
    QTest::newRow("update urls") << "ZELVANE_UPDATE_URLS" << "https://h:1/main, https://h:1/backup" << true;
    QTest::newRow("one url") << "ZELVANE_LOOKUP_URLS" << "https://h/primary" << false;
    QTest::newRow("three urls") << "ZELVANE_LOOKUP_URLS" << "https://a,https://b,https://c" << false;
    // The second URL would be fine, yet neither may be taken: one bad entry refuses the pair.
    QTest::newRow("http url") << "ZELVANE_LOOKUP_URLS" << "http://h/primary,https://h/secondary" << false;
    QTest::newRow("no host") << "ZELVANE_UPDATE_URLS" << "https://,https://h/backup" << false;
    // Set but empty counts as a refused value, with its warning, and not as an unset variable.
    QTest::newRow("empty") << "ZELVANE_UPDATE_URLS" << "" << false;
    QTest::newRow("ca file") << "ZELVANE_CA_FILE" << "ca.pem" << true;
    QTest::newRow("ca file missing") << "ZELVANE_CA_FILE" << "missing.pem" << false;
    QTest::newRow("ca file without a certificate") << "ZELVANE_CA_FILE" << "signing-public.pem" << false;
    QTest::newRow("signing key") << "ZELVANE_UPDATE_SIGNING_KEY_FILE" << "signing-public.pem" << true;
    QTest::newRow("signing key of another kind") << "ZELVANE_UPDATE_SIGNING_KEY_FILE" << "ec-public.pem" << false;
    QTest::newRow("signing key a certificate") << "ZELVANE_UPDATE_SIGNING_KEY_FILE" << "ca.pem" << false;
    QTest::newRow("signing key missing") << "ZELVANE_UPDATE_SIGNING_KEY_FILE" << "missing.pem" << false;
  }
  void overrides() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, taken);
    // The rows hold bare file names, which become paths in the temporary directory here. For
    // missing.pem that is a path where no file exists.
    if (variable.endsWith(QLatin1String("_FILE"))) value = file(value);
    QProcessEnvironment environment;
    environment.insert(variable, value);

    testing::RecordingLog log;
    const CloudEndpoints defaults = CloudEndpoints::resolve(QProcessEnvironment(), true, log);
    // Compares all six fields, so a refused variable that altered an unrelated endpoint is noticed
    // too. A taken row relies on its value differing from the build's own.
    const auto changed = [&](const CloudEndpoints& endpoints) {
      return endpoints.lookupPrimary != defaults.lookupPrimary || endpoints.lookupSecondary != defaults.lookupSecondary ||
             endpoints.updatePrimary != defaults.updatePrimary || endpoints.updateSecondary != defaults.updateSecondary ||
             endpoints.extraCaCertificates != defaults.extraCaCertificates ||
             endpoints.updateSigningKeyPem != defaults.updateSigningKeyPem;
    };

    const CloudEndpoints allowed = CloudEndpoints::resolve(environment, true, log);
    QCOMPARE(changed(allowed), taken);
    // Works in both directions: a refused value must be logged, an accepted one must not.
    QCOMPARE(log.has(LogLevel::Warning, "CloudEndpoints", variable + " ignored"), !taken);
    if (taken && variable == QLatin1String("ZELVANE_LOOKUP_URLS")) {
      QCOMPARE(allowed.lookupPrimary, QUrl("https://127.0.0.1:8443/primary"));
      QCOMPARE(allowed.lookupSecondary, QUrl("https://localhost:8443/secondary"));
    }
    if (taken && variable == QLatin1String("ZELVANE_UPDATE_URLS")) QCOMPARE(allowed.updateSecondary, QUrl("https://h:1/backup"));
    if (taken && variable == QLatin1String("ZELVANE_CA_FILE")) QCOMPARE(allowed.extraCaCertificates.size(), 1);

    // A build that allows no overrides ignores the variable, whatever it holds.
    testing::RecordingLog strictLog;
    // The separate log keeps warnings from the calls above from satisfying the next check.
    QVERIFY(!changed(CloudEndpoints::resolve(environment, false, strictLog)));
    QVERIFY(strictLog.has(LogLevel::Warning, "CloudEndpoints", variable + " ignored: this build allows no test overrides"));
  }
};

QTEST_GUILESS_MAIN(CloudEndpointsTest)
#include "cloud_endpoints_test.moc"
