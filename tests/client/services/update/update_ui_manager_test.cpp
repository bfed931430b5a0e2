// The update manager over a scripted update service: the hour between pre-action checks, the
// dialog's answer, failures that let the action go on, the manual check's three outcomes, and a
// disposed service after every check.

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

#include "core/service_registry.h"
#include "services/notification/message_bar.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_manager.h"
#include "services/update/update_progress_model.h"
#include "support/manual_clock.h"
#include "support/memory_storage.h"
#include "support/recording_log.h"
#include "update_ui_scripted_service.h"

namespace zelvane::client {

using testing::offeredUpdate;

// Each test builds its own Fixture, so the time of the last check, the stored domain and the
// script's counters never carry over from one test or data row to the next.
class UpdateManagerTest : public QObject {
  Q_OBJECT

 private:
  // Members are built in the order they are declared, and later ones take references to earlier
  // ones: the dialog needs the progress model, the manager needs the dialog, bar, storage, clock
  // and log. Keep that order when adding a member. The language lambdas read `english` at each
  // call, so a test can switch it after construction.
  struct Fixture {
    testing::UpdateScript script;
    testing::RecordingLog log;
    testing::MemoryStorage storage;
    testing::ManualClock clock;
    MessageBar bar;
    bool english = true;
    UpdateProgressModel progress{script.factory(), log, [this] { return english; }};
    UpdateDialogModel dialog{progress, [] { return QStringLiteral("1.6.0"); }, [this] { return english; }};
    UpdateManager manager{script.factory(), dialog, bar, storage, clock, log, [this] { return english; }};
    QObject screen;

    // Runs a pre-action check; the answer once it came, after `answer` ran.
    std::optional<bool> before(const std::function<void()>& answer, QObject* on = nullptr) {
      // The result is shared with the callback because the answer may still be outstanding when
      // this function returns, as with a forced offer that refuses to close. A reference to a
      // local would then dangle.
      auto result = std::make_shared<std::optional<bool>>();
      manager.checkForUpdateBeforeAction(on ? on : &screen, QStringLiteral("corp.example"),
                                         [result](bool mayGoOn) { *result = mayGoOn; });
      // Lets queued work run before the script answers; a service that cannot be had or started
      // reports through the event loop.
      QCoreApplication::processEvents();
      if (answer) answer();
      QCoreApplication::processEvents();
      // Empty means that the callback has not run, which differs from an answer of false.
      return *result;
    }
  };

 private Q_SLOTS:
  // The first check is made at minute 0. At minute 59 the action goes on without a new service, so
  // nothing has to be scripted; at minute 60 exactly the hour is over and a second service is
  // made.
  void twoChecksWithinAnHourAskTheServiceOnce() {
    Fixture f;
    QCOMPARE(f.before([&] { f.script.answerTimeoutCheck(UpdateInfo{}); }), std::optional<bool>(true));
    f.clock.advance(std::chrono::minutes(59));
    QCOMPARE(f.before({}), std::optional<bool>(true));
    QCOMPARE(f.script.created, 1);
    f.clock.advance(std::chrono::minutes(1));
    QCOMPARE(f.before([&] { f.script.answerTimeoutCheck(UpdateInfo{}); }), std::optional<bool>(true));
    QCOMPARE(f.script.created, 2);
    QCOMPARE(f.script.disposed, 2);
    // Disposing and deleting are counted apart: disposed says that each service was shut down,
    // alive that no object is left behind.
    testing::UpdateScript::deleteReleased();
    QCOMPARE(f.script.alive, 0);
  }

  // The second call makes no service of its own: created stays at 1 and the single scripted answer
  // settles both callbacks.
  void aCallDuringARunningCheckWaitsForIt() {
    Fixture f;
    std::optional<bool> first;
    std::optional<bool> second;
    f.manager.checkForUpdateBeforeAction(&f.screen, {}, [&](bool go) { first = go; });
    f.manager.checkForUpdateBeforeAction(&f.screen, {}, [&](bool go) { second = go; });
    QCOMPARE(f.script.created, 1);
    f.script.answerTimeoutCheck(UpdateInfo{});
    QCOMPARE(first, std::optional<bool>(true));
    QCOMPARE(second, std::optional<bool>(true));
  }

  // An answer of true lets the action go on, false stops it because the update takes over, and an
  // empty one means that the dialog is still waiting. A forced offer refuses both ways of putting
  // it off, so those rows stay open with no answer.
  void theDialogsAnswerIsTheActionsAnswer_data() {
    QTest::addColumn<bool>("forced");
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<std::optional<bool>>("answer");
    QTest::addColumn<bool>("progressOpen");
    QTest::newRow("remind later") << false << "remindLater" << false << std::optional<bool>(true) << false;
    QTest::newRow("tap outside") << false << "dismissOffer" << false << std::optional<bool>(true) << false;
    QTest::newRow("update now") << false << "updateNow" << false << std::optional<bool>(false) << true;
    QTest::newRow("forced: remind later refused") << true << "remindLater" << true << std::optional<bool>() << false;
    QTest::newRow("forced: tap outside refused") << true << "dismissOffer" << true << std::optional<bool>() << false;
    QTest::newRow("forced: update now") << true << "updateNow" << false << std::optional<bool>(false) << true;
  }
  void theDialogsAnswerIsTheActionsAnswer() {
    QFETCH(bool, forced);
    QFETCH(QString, press);
    QFETCH(bool, stillOpen);
    QFETCH(std::optional<bool>, answer);
    QFETCH(bool, progressOpen);
    Fixture f;
    const std::optional<bool> result = f.before([&] {
      f.script.answerTimeoutCheck(offeredUpdate(forced));
      // The offer opens within the scripted answer, with no turn of the event loop. A failing
      // check in this lambda leaves only the lambda, so the comparisons below still run.
      QVERIFY(f.dialog.isOfferOpen());
      QCOMPARE(f.dialog.isForced(), forced);
      // The button is called by name through the meta-object, so the three methods must stay
      // invokable under exactly the names used in the rows.
      QVERIFY(QMetaObject::invokeMethod(&f.dialog, press.toLatin1().constData()));
    });
    QCOMPARE(result, answer);
    QCOMPARE(f.dialog.isOfferOpen(), stillOpen);
    QCOMPARE(f.progress.isOpen(), progressOpen);
    // The checking service is gone whatever the answer; the progress dialog has its own.
    QCOMPARE(f.script.disposed, 1);
    // Accepting the offer starts the download at once, without a further press.
    if (progressOpen) QCOMPARE(f.script.downloads.size(), 1);
  }

  // The screen is destroyed after the check has started and before its answer arrives. The offer
  // then has nowhere to appear, but the callback must still run, or the action would wait for
  // ever.
  void noDialogWhenTheScreenIsGone() {
    Fixture f;
    auto screen = std::make_unique<QObject>();
    const std::optional<bool> result = f.before(
        [&] {
          screen.reset();
          f.script.answerTimeoutCheck(offeredUpdate());
        },
        screen.get());
    QCOMPARE(result, std::optional<bool>(true));
    QVERIFY(!f.dialog.isOfferOpen());
  }

  // The failure comes before any domain is asked for, yet the service was already made and so must
  // still be disposed. The action gets true: a broken update service must not block the user.
  void aServiceThatCannotStartLetsTheActionGoOn() {
    Fixture f;
    f.script.initializeFailure = QStringLiteral("Invalid update configuration");
    QCOMPARE(f.before({}), std::optional<bool>(true));
    QVERIFY(f.log.has(LogLevel::Error, UpdateManager::kLogModule,
                      QStringLiteral("Pre-action update check failed: Invalid update configuration")));
    QCOMPARE(f.script.disposed, 1);
    QVERIFY(f.script.checkedDomains.isEmpty());
  }

  // Here the factory itself throws, so there is no service to dispose. The exception must not
  // reach the caller; its text ends up in the log and the answer follows through the event loop. A
  // separate manager is built because the fixture's own uses the script's factory.
  void anUnavailableServiceLetsTheActionGoOn() {
    Fixture f;
    UpdateManager manager([]() -> std::unique_ptr<UpdateService> { throw UnregisteredService("no update service"); },
                          f.dialog, f.bar, f.storage, f.clock, f.log, {});
    std::optional<bool> result;
    manager.checkForUpdateBeforeAction(&f.screen, {}, [&](bool go) { result = go; });
    QVERIFY(!result);  // never inside the call
    QCoreApplication::processEvents();
    QCOMPARE(result, std::optional<bool>(true));
    QVERIFY(f.log.has(LogLevel::Error, UpdateManager::kLogModule,
                      QStringLiteral("Pre-action update check failed: no update service")));
  }

  // A given domain wins over the one stored under "domain". With neither, the service is still
  // asked, with an empty string, and it is left to the service to refuse.
  void theDomainIsTheGivenOneElseTheStoredOne_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::newRow("given") << "a.example" << "b.example" << "a.example";
    QTest::newRow("stored") << "" << "b.example" << "b.example";
    QTest::newRow("none") << "" << "" << "";
  }
  void theDomainIsTheGivenOneElseTheStoredOne() {
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    Fixture f;
    if (!stored.isEmpty()) f.storage.setString(QStringLiteral("domain"), stored);
    std::optional<bool> result;
    f.manager.checkForUpdateBeforeAction(&f.screen, given, [&](bool go) { result = go; });
    // No events are processed before this line, so the service must have been asked within the
    // call itself.
    QCOMPARE(f.script.checkedDomains, QStringList{asked});
    // What the service answers for an empty domain: the empty record with the failure's text.
    UpdateInfo answer;
    if (asked.isEmpty()) answer.errorMessage = QStringLiteral("Check timed out or failed: User domain is required for update check");
    f.script.answerTimeoutCheck(answer);
    // A record that carries an error text counts like one without an update: the action goes on.
    QCOMPARE(result, std::optional<bool>(true));
  }

  void aManualCheckIsForcedAndShowsItsOutcome_data() {
    QTest::addColumn<int>("outcome");  // 0 update, 1 none, 2 failure
    QTest::addColumn<bool>("english");
    QTest::addColumn<QString>("bar");
    QTest::newRow("update") << 0 << true << "";
    QTest::newRow("no update") << 1 << true << "";
    QTest::newRow("failure, en") << 2 << true << "Update Failed: Update server timeout: gone";
    QTest::newRow("failure, zh") << 2 << false << "更新失败: Update server timeout: gone";
  }
  // The outcome and the record are scripted separately. "Update" and "no update" both end with
  // done() and differ only in the record, while a failure brings an empty record and must not be
  // shown as "no update". In the bar only the prefix follows the language; the service's text is
  // shown as it came.
  void aManualCheckIsForcedAndShowsItsOutcome() {
    QFETCH(int, outcome);
    QFETCH(bool, english);
    QFETCH(QString, bar);
    Fixture f;
    f.english = english;
    QSignalSpy shown(&f.bar, &MessageBar::shown);
    int done = 0;
    f.manager.checkForUpdateManually(&f.screen, QStringLiteral("corp.example"), [&] { ++done; });
    QCOMPARE(f.script.forcedChecks, QList<bool>{true});
    if (outcome == 2) f.script.answerCheck(UpdateOutcome::failed(QStringLiteral("Update server timeout: gone")), {});
    else f.script.answerCheck(UpdateOutcome::done(), outcome == 0 ? offeredUpdate() : UpdateInfo{});
    QCOMPARE(f.script.disposed, 1);
    QCOMPARE(f.dialog.isOfferOpen(), outcome == 0);
    QCOMPARE(f.dialog.isNoUpdateOpen(), outcome == 1);
    QCOMPARE(shown.count(), outcome == 2 ? 1 : 0);
    if (outcome == 2) QCOMPARE(f.bar.text(), bar);
    // done once the outcome has been seen: the dialog answered or closed, or the bar shown.
    QCOMPARE(done, outcome == 2 ? 1 : 0);
    if (outcome == 0) f.dialog.remindLater();
    if (outcome == 1) f.dialog.closeNoUpdate();
    // Across all three outcomes the callback runs exactly once: the failure already counted 1
    // above, and the other two get there only when their dialog is answered or closed.
    QCOMPARE(done, 1);
  }

  // The pre-action check only logs this failure, but here the user asked, so it goes to the bar.
  // As there, the callback waits for the event loop.
  void aManualCheckWhoseServiceCannotStartShowsTheBar() {
    Fixture f;
    f.script.initializeFailure = QStringLiteral("Invalid update configuration");
    int done = 0;
    f.manager.checkForUpdateManually(&f.screen, {}, [&] { ++done; });
    QCOMPARE(done, 0);  // never inside the call
    QCoreApplication::processEvents();
    QCOMPARE(done, 1);
    QCOMPARE(f.bar.text(), QStringLiteral("Update Failed: Invalid update configuration"));
  }
};

}  // namespace zelvane::client

// The guiless main provides the QCoreApplication whose event queue the deferred answers need.
QTEST_GUILESS_MAIN(zelvane::client::UpdateManagerTest)
#include "update_ui_manager_test.moc"
