// UpdateInfo: the service's answer (only the offer's keys), the saved record both ways, the
// derived tests and the release-notes fall-back.

#include <QJsonDocument>
#include <QTest>

#include "services/update/update_info.h"
#include "services/update/update_service.h"

using zelvane::client::UpdateInfo;
using zelvane::client::UpdateOutcome;
using zelvane::client::UpdateStatus;

class UpdateInfoTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The loop runs over the numeric values from 0 to Cancelled, so a status declared after
  // Cancelled would go untested unless the bound is moved.
  void statusNamesRoundTrip() {
    for (int i = 0; i <= static_cast<int>(UpdateStatus::Cancelled); ++i) {
      const auto status = static_cast<UpdateStatus>(i);
      QCOMPARE(zelvane::client::updateStatusFromName(zelvane::client::updateStatusName(status)), status);
    }
    QCOMPARE(zelvane::client::updateStatusName(UpdateStatus::Downloaded), QStringLiteral("downloaded"));
    // Names are matched with their case: "downloaded" is known, "Downloaded" is not and reads as
    // None.
    QCOMPARE(zelvane::client::updateStatusFromName(QStringLiteral("Downloaded")), UpdateStatus::None);
  }

  // The answer cannot set what only the client knows.
  void answerReadsOnlyTheOffer() {
    // Every key that belongs to the client is given a tempting value here. The status must come
    // from updateAvailable, giving Available although the text says "downloaded"; the progress of
    // 1.0 reads as 0.0 and the skip count of 9 as 0.
    const UpdateInfo info = UpdateInfo::fromServiceAnswerText(
        R"({"updateAvailable":true,"version":"1.7.0","downloadUrl":"https://u/i","hash":"ab",)"
        R"("hashType":"SHA-256","signature":"c2ln","fileSize":42,"status":"downloaded",)"
        R"("localFilePath":"/bin/sh","downloadProgress":1.0,"errorMessage":"x",)"
        R"("lastCheckTime":"2020-01-01T00:00:00","skipCount":9})");
    QCOMPARE(info.status, UpdateStatus::Available);
    QVERIFY(!info.localFilePath);
    QVERIFY(!info.errorMessage);
    QVERIFY(!info.lastCheckTime);
    QCOMPARE(info.downloadProgress, 0.0);
    QCOMPARE(info.skipCount, 0);
    QCOMPARE(info.version, QStringLiteral("1.7.0"));
    QCOMPARE(info.signature, QStringLiteral("c2ln"));
    QCOMPARE(info.fileSize, qint64{42});
    QVERIFY(info.canDownload());
    // The offer can be fetched but not installed: neither the claimed status nor the claimed path
    // was taken over.
    QVERIFY(!info.canInstall());
  }

  // Text that is not JSON and JSON that is not an object both give the default record. Inside an
  // object, wrong values are dropped key by key: "yes" is not true, the number 7 is no version and
  // -3 is no size.
  void unreadableAnswerIsNoUpdate() {
    QCOMPARE(UpdateInfo::fromServiceAnswerText("<html>"), UpdateInfo{});
    QCOMPARE(UpdateInfo::fromServiceAnswerText("[1,2]"), UpdateInfo{});
    const UpdateInfo wrongKinds = UpdateInfo::fromServiceAnswerText(R"({"updateAvailable":"yes","version":7,"fileSize":-3})");
    QVERIFY(!wrongKinds.updateAvailable);
    QVERIFY(!wrongKinds.version);
    QVERIFY(!wrongKinds.fileSize);
  }

  void savedRecordRoundTrip() {
    UpdateInfo info;
    info.updateAvailable = true;
    info.version = QStringLiteral("1.7.0");
    info.downloadUrl = QStringLiteral("https://u/i");
    info.hash = QStringLiteral("ab");
    info.hashType = QStringLiteral("sha256");
    info.signature = QStringLiteral("c2ln");
    info.releaseNotes = {{QStringLiteral("zh"), QStringLiteral("修复")}, {QStringLiteral("en"), QStringLiteral("Fixes")}};
    info.forceUpdate = true;
    info.status = UpdateStatus::Downloaded;
    info.localFilePath = QStringLiteral("/tmp/u/update_1.7.0.run");
    // The milliseconds have a leading zero, so the saved text must keep all three digits: .089,
    // not .89.
    info.lastCheckTime = QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07.089"), Qt::ISODateWithMs);
    info.skipCount = 2;
    info.downloadProgress = 1.0;
    // This is more than 32 bits can hold (4294967295), so a narrower size anywhere on the way
    // would break the round trip.
    info.fileSize = 5'000'000'000;
    info.errorMessage = QStringLiteral("earlier");
    QCOMPARE(UpdateInfo::fromSavedText(info.toJsonText()), info);
    // Unlike the service's answer, a saved record brings its status back, which is what lets a
    // finished download still be installed after loading.
    QCOMPARE(UpdateInfo::fromSavedRecord(info.toJson()).status, UpdateStatus::Downloaded);
    QCOMPARE(info.toJson().value(QStringLiteral("lastCheckTime")).toString(), QStringLiteral("2026-03-04T05:06:07.089"));
    QVERIFY(info.canInstall());
    QCOMPARE(UpdateInfo::fromSavedText("{}"), UpdateInfo{});
  }

  void validity_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("valid");
    QTest::newRow("no update") << QByteArray(R"({"updateAvailable":false})") << true;
    QTest::newRow("complete") << QByteArray(R"({"updateAvailable":true,"version":"1","downloadUrl":"u","hash":"h","hashType":"t"})") << true;
    // An empty hash counts as a missing one.
    QTest::newRow("empty hash") << QByteArray(R"({"updateAvailable":true,"version":"1","downloadUrl":"u","hash":"","hashType":"t"})") << false;
    QTest::newRow("no url") << QByteArray(R"({"updateAvailable":true,"version":"1","hash":"h","hashType":"t"})") << false;
  }
  void validity() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, valid);
    const UpdateInfo info = UpdateInfo::fromServiceAnswerText(answer);
    QCOMPARE(info.isValid(), valid);
    // A record can be valid with nothing to download: the "no update" row expects isValid() true
    // and canDownload() false.
    QCOMPARE(info.canDownload(), valid && info.updateAvailable);
  }

  void releaseNotes_data() {
    QTest::addColumn<QByteArray>("notes");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");
    QTest::newRow("exact") << QByteArray(R"({"zh":"Z","en":"E"})") << "en" << "E";
    QTest::newRow("region falls back") << QByteArray(R"({"zh":"Z","en":"E"})") << "zh_CN" << "Z";
    QTest::newRow("else zh") << QByteArray(R"({"fr":"F","zh":"Z"})") << "en" << "Z";
    // QJsonObject sorts its keys and would put "fr" before "ja". Expecting "J" therefore demands
    // that the notes keep the order of the text, not the order of a parsed object.
    QTest::newRow("else the first as read") << QByteArray(R"({"ja":"J","fr":"F"})") << "en" << "J";
    QTest::newRow("none") << QByteArray(R"({})") << "en" << "";
  }
  void releaseNotes() {
    QFETCH(QByteArray, notes);
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    // The notes are pasted in as raw text to keep their key order; the "exact" row becomes
    // {"releaseNotes":{"zh":"Z","en":"E"}}.
    const UpdateInfo info = UpdateInfo::fromServiceAnswerText(R"({"releaseNotes":)" + notes + "}");
    QCOMPARE(info.releaseNotesFor(locale), shown);
    // The order survives the saved copy too.
    QCOMPARE(UpdateInfo::fromSavedText(info.toJsonText()).releaseNotesFor(locale), shown);
  }

  // Cancelling is a kind of its own that still is not ok(), so code that tests only ok() would
  // treat it like a failure. The text is fixed and takes no language.
  void cancelledOutcome() {
    const UpdateOutcome outcome = UpdateOutcome::cancelled();
    QCOMPARE(outcome.kind, UpdateOutcome::Kind::Cancelled);
    QCOMPARE(outcome.error, QStringLiteral("用户取消了更新"));
    QVERIFY(!outcome.ok());
  }
};

QTEST_GUILESS_MAIN(UpdateInfoTest)
#include "update_info_test.moc"
