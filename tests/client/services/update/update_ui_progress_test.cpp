// The progress dialog's state over a scripted update service: the status line for every
// published record, the percentage, the start's texts, cancel, the error state and Retry, and
// the installation that follows a finished download.

#include <QSignalSpy>
#include <QTest>

#include "services/update/update_progress_model.h"
#include "support/recording_log.h"
#include "update_ui_scripted_service.h"

namespace zelvane::client {

using testing::offeredUpdate;

// Each test drives the model from two sides: records published by the service, which change what
// is shown, and the outcomes that end a download or an installation. The two are scripted
// separately, so a test can send one without the other.
class UpdateProgressModelTest : public QObject {
  Q_OBJECT

 private:
  // The script and the log come before the model because the model's initialiser uses them. Call
  // openOnOffer() before publish(): it sends through script.last, the service made most recently,
  // and there is none until the model has opened.
  struct Fixture {
    testing::UpdateScript script;
    testing::RecordingLog log;
    bool english = true;
    UpdateProgressModel model{script.factory(), log, [this] { return english; }};

    void openOnOffer() { model.open(offeredUpdate()); }
    void publish(UpdateStatus status, double progress = 0.0, std::optional<QString> error = {}) {
      // Starts from the complete offer and overrides only what the row changes, so the record
      // keeps its version, URL and hash.
      UpdateInfo info = offeredUpdate();
      info.status = status;
      info.downloadProgress = progress;
      info.errorMessage = std::move(error);
      // A finished download needs the path of its file, which the model hands out through
      // downloadedFile().
      if (status == UpdateStatus::Downloaded) info.localFilePath = QStringLiteral("/tmp/updates/update_1.7.0.run");
      script.last->publish(info);
    }
  };

 private Q_SLOTS:
  void theStatusLineFollowsEachRecord_data() {
    QTest::addColumn<UpdateStatus>("status");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<bool>("errorFlag");
    QTest::addColumn<bool>("completed");
    const auto row = [](const char* name, UpdateStatus status, double progress, const char* en, const char* zh,
                        bool error = false, bool completed = false) {
      QTest::newRow(name) << status << progress << QString() << QString::fromUtf8(en) << QString::fromUtf8(zh)
                          << error << completed;
    };
    // These five statuses share one line: the dialog has no text of its own for them.
    row("none", UpdateStatus::None, 0.0, "Checking for updates...", "检查更新中...");
    row("checking", UpdateStatus::Checking, 0.0, "Checking for updates...", "检查更新中...");
    row("available", UpdateStatus::Available, 0.0, "Checking for updates...", "检查更新中...");
    row("skipped", UpdateStatus::Skipped, 0.0, "Checking for updates...", "检查更新中...");
    row("cancelled", UpdateStatus::Cancelled, 0.0, "Checking for updates...", "检查更新中...");
    row("downloading", UpdateStatus::Downloading, 0.5, "Downloading...", "下载中...");
    // The progress counts as well as the status: at 1.0 the line already says complete, before a
    // Downloaded record arrives.
    row("downloading, all bytes", UpdateStatus::Downloading, 1.0, "Download Complete", "下载完成");
    row("downloaded", UpdateStatus::Downloaded, 1.0, "Download Complete", "下载完成");
    row("installing", UpdateStatus::Installing, 1.0, "Installing...", "安装中...");
    row("installed", UpdateStatus::Installed, 1.0, "Installation Complete", "安装完成", false, true);
    row("failed", UpdateStatus::Failed, 0.3, "Update Failed", "更新失败", true);
  }
  void theStatusLineFollowsEachRecord() {
    QFETCH(UpdateStatus, status);
    QFETCH(double, progress);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(bool, errorFlag);
    QFETCH(bool, completed);
    Fixture f;
    f.openOnOffer();
    f.publish(status, progress, errorFlag ? std::optional<QString>(QStringLiteral("Insufficient storage space"))
                                          : std::nullopt);
    QCOMPARE(f.model.statusText(), english);
    // No new record is published after the switch, so the line must be worked out when it is read,
    // not stored when the record came.
    f.english = false;
    QCOMPARE(f.model.statusText(), chinese);
    QCOMPARE(f.model.hasError(), errorFlag);
    QCOMPARE(f.model.isCompleted(), completed);
    if (errorFlag) QCOMPARE(f.model.errorText(), QStringLiteral("Insufficient storage space"));
    // At most one of the two is shown. Downloading at 0.5 has the bar and checking at 0.0 the
    // spinner; failed at 0.3 and installed at 1.0 have neither, whatever their progress.
    QCOMPARE(f.model.showsProgressBar(), !errorFlag && !completed && progress > 0.0);
    QCOMPARE(f.model.showsSpinner(), !errorFlag && !completed && progress == 0.0);
  }

  void aFailedRecordWithoutTextIsAnUnknownError() {
    Fixture f;
    f.openOnOffer();
    f.publish(UpdateStatus::Failed);
    QCOMPARE(f.model.errorText(), QStringLiteral("Unknown error"));
    f.english = false;
    QCOMPARE(f.model.errorText(), QStringLiteral("未知错误"));
    // A later record clears the error.
    f.publish(UpdateStatus::Downloading, 0.2);
    QVERIFY(!f.model.hasError());
  }

  // The fraction is multiplied by 100 and rounded to one decimal: 0.4257 gives 42.57 and so 42.6%,
  // 0.12345 gives 12.345 and so 12.3%. At 0.9999 the 99.99 rounds to 100.0%, so that text does not
  // prove that all bytes have arrived.
  void thePercentageHasOneDecimal_data() {
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0.0 << "0.0%";
    QTest::newRow("a little") << 0.004 << "0.4%";
    QTest::newRow("rounded up") << 0.4257 << "42.6%";
    QTest::newRow("rounded down") << 0.12345 << "12.3%";
    QTest::newRow("almost") << 0.9999 << "100.0%";
    QTest::newRow("all") << 1.0 << "100.0%";
  }
  void thePercentageHasOneDecimal() {
    QFETCH(double, progress);
    QFETCH(QString, text);
    Fixture f;
    f.openOnOffer();
    f.publish(UpdateStatus::Downloading, progress);
    QCOMPARE(f.model.percentText(), text);
  }

  // The fixture is set to English, yet the first line is Chinese: this text does not go through
  // the language switch. Opening also starts the download directly, with the offer handed on
  // unchanged.
  void theStartIsShownInChineseInEveryLanguage() {
    Fixture f;
    f.openOnOffer();
    QVERIFY(f.model.isOpen());
    QCOMPARE(f.model.statusText(), QStringLiteral("开始下载..."));
    QCOMPARE(f.script.downloads.size(), 1);
    QCOMPARE(f.script.downloads.first(), offeredUpdate());
    QVERIFY(f.model.showsSpinner());
  }

  // An offer whose status is already Downloading cannot be downloaded again, so the model refuses
  // it and the service never gets a download. The message ends with the status's saved name,
  // "downloading", and stays Chinese beside the English status line.
  void anOfferThatCannotBeDownloadedIsAnError() {
    Fixture f;
    UpdateInfo info = offeredUpdate();
    info.status = UpdateStatus::Downloading;
    f.model.open(info);
    QVERIFY(f.model.hasError());
    QCOMPARE(f.model.errorText(), QStringLiteral("无法下载更新：状态无效或缺少必要信息。状态: downloading"));
    QCOMPARE(f.model.statusText(), QStringLiteral("Update Failed"));
    QVERIFY(f.script.downloads.isEmpty());
  }

  // The first cancel passes the request to the service, closes the dialog and disposes the service
  // in one go, without waiting for the transfer to confirm. The second press and the late answer
  // must therefore find nothing left to do, or `closed` would be emitted twice.
  void cancelCancelsTheUpdateAndCloses() {
    Fixture f;
    f.openOnOffer();
    f.publish(UpdateStatus::Downloading, 0.3);
    QSignalSpy closed(&f.model, &UpdateProgressModel::closed);
    f.model.cancel();
    f.model.cancel();  // a second press while cancelling does nothing more
    QCOMPARE(f.script.cancels, 1);
    QVERIFY(!f.model.isOpen());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(f.script.disposed, 1);
    // The cancelled transfer's answer comes late and changes nothing.
    f.script.finishDownload(UpdateOutcome::cancelled());
    QCOMPARE(closed.count(), 1);
    testing::UpdateScript::deleteReleased();
    QCOMPARE(f.script.alive, 0);
  }

  // A started installer is not called back: the dialog closes and the record is left as it is.
  void cancelWhileInstallingOnlyCloses() {
    Fixture f;
    f.openOnOffer();
    f.publish(UpdateStatus::Installing, 1.0);
    f.model.cancel();
    QCOMPARE(f.script.cancels, 0);
    QVERIFY(!f.model.isOpen());
  }

  // The download ends as cancelled although cancel() was not called on the model. The dialog
  // closes as if it had been, but sends no cancel back to the service, since nothing is running
  // any more.
  void aCancellationFromElsewhereClosesTheDialog() {
    Fixture f;
    f.openOnOffer();
    QSignalSpy closed(&f.model, &UpdateProgressModel::closed);
    f.script.finishDownload(UpdateOutcome::cancelled());
    QVERIFY(!f.model.isOpen());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(f.script.cancels, 0);
  }

  // Only the outcome reports the failure here; no Failed record is published, so the model must
  // take its error from either source. The service itself started properly, so Retry reuses it and
  // just asks for a second download.
  void retryAfterAFailureStartsTheDownloadAgain() {
    Fixture f;
    f.openOnOffer();
    f.script.finishDownload(UpdateOutcome::failed(QStringLiteral("Downloaded file validation failed")));
    QVERIFY(f.model.hasError());
    QCOMPARE(f.model.errorText(), QStringLiteral("Downloaded file validation failed"));
    QCOMPARE(f.model.statusText(), QStringLiteral("Update Failed"));
    f.model.retry();
    QVERIFY(!f.model.hasError());
    QVERIFY(f.model.errorText().isEmpty());
    QCOMPARE(f.model.statusText(), QStringLiteral("开始下载..."));
    QCOMPARE(f.script.downloads.size(), 2);
    QCOMPARE(f.script.created, 1);  // the same service
  }

  // Retry differs when the service never started: it cannot be reused, so the factory is asked
  // again and created reaches 2. There is only one download because the first attempt failed
  // before it got that far.
  void retryAfterAFailedStartMakesANewService() {
    Fixture f;
    f.script.initializeFailure = QStringLiteral("Invalid update configuration");
    f.openOnOffer();
    QVERIFY(f.model.hasError());
    QCOMPARE(f.model.errorText(), QStringLiteral("Invalid update configuration"));
    f.script.initializeFailure.reset();
    f.model.retry();
    QVERIFY(!f.model.hasError());
    QCOMPARE(f.script.created, 2);
    QCOMPARE(f.script.downloads.size(), 1);
  }

  // The installation is queued on the event loop, not started from within the signal. Two
  // Downloaded records arrive before the loop runs, so the model must remember that an
  // installation is already pending or it would start two.
  void aFinishedDownloadIsInstalled() {
    Fixture f;
    f.openOnOffer();
    f.publish(UpdateStatus::Downloaded, 1.0);
    f.publish(UpdateStatus::Downloaded, 1.0);  // published again: one installation
    QCOMPARE(f.script.installs, 0);  // not inside the service's signal
    QCoreApplication::processEvents();
    QCOMPARE(f.script.installs, 1);
    QCOMPARE(f.model.downloadedFile(), std::optional<QString>(QStringLiteral("/tmp/updates/update_1.7.0.run")));
    f.publish(UpdateStatus::Installing, 1.0);
    f.publish(UpdateStatus::Installed, 1.0);
    f.script.finishInstall(UpdateOutcome::done());
    QVERIFY(f.model.isCompleted());
    QVERIFY(!f.model.hasError());
    // Completion does not close the dialog by itself; the service is disposed when it is closed.
    f.model.close();
    QVERIFY(!f.model.isOpen());
    QCOMPARE(f.script.disposed, 1);
  }

  // The error comes from the installation's outcome alone, without a Failed record.
  void aFailedInstallationIsAnError() {
    Fixture f;
    f.openOnOffer();
    f.publish(UpdateStatus::Downloaded, 1.0);
    QCoreApplication::processEvents();
    f.script.finishInstall(UpdateOutcome::failed(QStringLiteral("Failed to start installer: exit code 2")));
    QVERIFY(f.model.hasError());
    QCOMPARE(f.model.errorText(), QStringLiteral("Failed to start installer: exit code 2"));
  }

  void closingDropsLateAnswersAndRecords() {
    Fixture f;
    f.openOnOffer();
    // Taken while the dialog is open, so that the test can still publish from this service after
    // close().
    testing::ScriptedUpdateService* service = f.script.last;
    f.model.close();
    service->publish(offeredUpdate());  // disconnected: nothing changes
    // Even a failure must be dropped now, or the closed dialog would carry its error into the next
    // opening.
    f.script.finishDownload(UpdateOutcome::failed(QStringLiteral("late")));
    QVERIFY(!f.model.hasError());
    QVERIFY(!f.model.isOpen());
    // Opened again: a fresh start on a new service.
    f.openOnOffer();
    QCOMPARE(f.script.created, 2);
    QCOMPARE(f.model.statusText(), QStringLiteral("开始下载..."));
  }
};

}  // namespace zelvane::client

QTEST_GUILESS_MAIN(zelvane::client::UpdateProgressModelTest)
#include "update_ui_progress_test.moc"
