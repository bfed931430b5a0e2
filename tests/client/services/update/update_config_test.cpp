// UpdateConfig: the client's configuration, the JSON form with every field, the validity rule.

#include <QTest>

#include "services/cloud/cloud_endpoints.h"
#include "services/update/update_config.h"

using zelvane::client::CloudEndpoints;
using zelvane::client::UpdateConfig;

class UpdateConfigTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Both hosts are set and differ, so the expected serverUrl shows that forClient takes the
  // secondary one. The objects are compared whole: a missing, extra or changed key fails the test.
  void clientConfigurationAsJson() {
    CloudEndpoints endpoints;
    endpoints.updatePrimary = QUrl("https://main.test");
    endpoints.updateSecondary = QUrl("https://backup.test");
    const QJsonObject expected{{"serverUrl", "https://backup.test"}, {"checkInterval", 3600000}, {"autoDownload", true},
                               {"wifiOnly", false}, {"maxRetries", 3}, {"timeout", 600000}, {"skipRemindHours", 1},
                               {"enableAutoCheck", false}, {"checkOnConnect", true}, {"checkOnStartup", false},
                               {"startupCheckDelay", 5}, {"enableNotifications", true}, {"downloadConcurrency", 1},
                               {"downloadBufferSize", 8192}};
    const UpdateConfig config = UpdateConfig::forClient(endpoints);
    QCOMPARE(config.toJson(), expected);
    QVERIFY(config.isValid());
    UpdateConfig withFolder = config;
    // The expected object above has no downloadDirectory, so the key must be left out until a
    // folder is set.
    withFolder.downloadDirectory = "/tmp/u";
    QCOMPARE(withFolder.toJson().value("downloadDirectory").toString(), QStringLiteral("/tmp/u"));
  }

  void validity_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("valid");
    QTest::newRow("https") << "https://u.test" << true;
    QTest::newRow("http") << "http://u.test" << true;
    QTest::newRow("ftp") << "ftp://u.test" << false;
    QTest::newRow("no scheme") << "u.test" << false;
    QTest::newRow("empty") << "" << false;
  }
  // Only the URL is set, so the two valid rows also need every other default to pass. "u.test"
  // fails because QUrl reads it as a relative path with an empty scheme.
  void validity() {
    QFETCH(QString, url);
    QFETCH(bool, valid);
    UpdateConfig config;
    config.serverUrl = QUrl(url);
    QCOMPARE(config.isValid(), valid);
  }
};

// The .moc include has to follow, since the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(UpdateConfigTest)
#include "update_config_test.moc"
