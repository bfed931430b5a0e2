// The update dialog, the "no updates" notice and the progress dialog in the real QML module
// (offscreen), over a window of the application's size with a screen in its frame: what they
// show in English and Chinese, the presses by pointer and through the accessibility interface,
// a forced offer that a tap outside leaves open. Keeps pictures in ZELVANE_UI_ARTEFACTS.

#include <QAccessible>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <optional>

#include "core/app_navigator.h"
#include "core/logo_manager.h"
#include "qml_services.h"
#include "services/design/font_service.h"
#include "services/design/image_provider.h"
#include "services/design/image_renderer.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_progress_model.h"
#include "services/window/window_service.h"
#include "support/recording_log.h"
#include "update_types.h"
#include "update_ui_scripted_service.h"

// Drives the update dialogs through their QML items and checks both what the items show and what
// reaches the code behind them. Each test builds its own View, where a scripted update service
// feeds the progress model, the progress model is handed to the dialog model, and the QML finds
// both through shared handles. Tests open a dialog on a model, wait for its items, then press or
// publish and read back the answer or the script's counters. Model state is compared at once,
// while what appears or fades on screen is waited for.
Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {

using testing::offeredUpdate;

class UpdateDialogsScreenTest : public QObject {
  Q_OBJECT

 private:
  // Members are destroyed in reverse order, so the window and engine go before the models, fonts
  // and images that the QML uses. Keep the models above the engine, and progress above dialog,
  // which is constructed with it.
  struct View {
    testing::UpdateScript script;
    testing::RecordingLog log;
    bool english = true;
    FontService fonts;
    LogoManager logo;
    WindowService windowService{log};
    ImageRenderer images{QStringLiteral(":/zelvane/")};
    // The lambda reads the english flag of this View at each call, so one model serves both
    // languages.
    UpdateProgressModel progress{script.factory(), log, [this] { return english; }};
    UpdateDialogModel dialog{progress, [] { return QStringLiteral("1.6.0"); }, [this] { return english; }};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QStringList qmlWarnings;

    View() {
      // These handles are shared beyond this View and point into it. They are set before the
      // component is created, so the QML finds this View's services from the start, and each new
      // View replaces the pointers of the one before.
      qml::ServiceHandles::fonts = &fonts;
      qml::ServiceHandles::logo = &logo;
      qml::ServiceHandles::window = &windowService;
      qml::UpdateHandles::dialog = &dialog;
      qml::UpdateHandles::progress = &progress;
      QObject::connect(&engine, &QQmlEngine::warnings, &engine, [this](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings) qmlWarnings << warning.toString();
      });
      // The engine takes ownership of the provider, so nothing here deletes it.
      engine.addImageProvider(ImageProvider::kName, new ImageProvider(images));
      // Lets the import of Zelvane below resolve to the module in the resources.
      engine.addImportPath(QStringLiteral("qrc:/zelvane"));
      QQmlComponent component(&engine);
      // The fixed 590 by 844 size matters to the tests: they tap at (20, 820), which is 20 from
      // the left edge and 24 above the bottom, inside the window but clear of the dialogs.
      component.setData(R"(
        import QtQuick
        import Zelvane
        Window {
            width: 590; height: 844
            color: Theme.pageBackground
            PlaceholderScreen { anchors.fill: parent; title: "Ovex" }
            UpdateDialogHost { anchors.fill: parent }
        })",
                        QUrl(QStringLiteral("qrc:/update_dialogs_screen_test.qml")));
      // The cast gives null both when creation fails and when the root is not a window. A QVERIFY
      // here would only leave the constructor and let the test run on with a null window, so
      // qFatal ends the program instead.
      window.reset(qobject_cast<QQuickWindow*>(component.create()));
      if (!window) qFatal("the update dialogs could not be built: %s", qPrintable(component.errorString()));
      window->show();
    }
    // Runs when the test's View goes out of scope, so a QML warning gathered during the test fails
    // it even if its own checks passed.
    ~View() { QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join(QLatin1Char('\n')))); }

    // Finds by objectName through the window's object tree; null when no such item exists at that
    // moment.
    QQuickItem* item(const char* name) const { return window->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    // isVisible() already takes hidden ancestors into account, but opacity() is the item's own.
    // The 0.99 limit means an item that is itself fading in counts only once the fade is nearly
    // done, so callers wait with QTRY_VERIFY.
    bool shows(const char* name) const {
      QQuickItem* found = item(name);
      return found && found->isVisible() && found->opacity() > 0.99;
    }
    // A missing item gives an empty string, so a comparison with expected text fails instead of
    // dereferencing null.
    QString text(const char* name) const {
      QQuickItem* found = item(name);
      return found ? found->property("text").toString() : QString();
    }
    // After the layouts have placed what just appeared.
    void click(const char* name) const {
      // A failed check returns from this helper only; the test is marked as failed but its next
      // lines still run.
      QQuickItem* found = item(name);
      QVERIFY2(found && found->isVisible(), name);
      QVERIFY(QQuickTest::qWaitForPolish(window.get()));
      // The window takes clicks in its own coordinates, so the item's centre is mapped to the
      // scene first.
      const QPointF centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
      QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    // The flag must change before the calls: the models read it through their lambdas, and
    // changing it notifies nobody.
    void setEnglish(bool value) {
      english = value;
      dialog.retranslate();
      progress.retranslate();
    }
    void keepPicture(const QString& name) const {
      QVERIFY(QQuickTest::qWaitForPolish(window.get()));
      // Without the variable no picture is written, but the wait above still has to succeed.
      const QString folder = qEnvironmentVariable("ZELVANE_UI_ARTEFACTS");
      if (folder.isEmpty()) return;
      QDir().mkpath(folder);
      QVERIFY(window->grabWindow().save(QDir(folder).filePath(name)));
    }
  };

  static QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    return face ? face->text(QAccessible::Name) : QString();
  }

 private Q_SLOTS:
  void theOfferInEnglishAndChinese() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
    std::optional<bool> answer;
    // The callback gets true when the offer is put off and false when Update Now is pressed. The
    // optional stays empty until one of them happens.
    view.dialog.showOffer(offeredUpdate(), [&](bool go) { answer = go; });
    QTRY_VERIFY(view.shows("updateDialog") || view.shows("updateDialogTitle"));
    QTRY_VERIFY(view.shows("remindLaterButton"));
    QCOMPARE(view.text("updateDialogTitle"), QStringLiteral("Update Available"));
    QCOMPARE(view.text("updateCurrentVersion"), QStringLiteral("Current Version: 1.6.0"));
    QCOMPARE(view.text("updateLatestVersion"), QStringLiteral("Latest Version: 1.7.0"));
    QCOMPARE(view.text("updateReleaseNotes"), QStringLiteral("Fixed <b>connection</b> issues"));
    // The text property would hold the same string in any format, so this check is what shows that
    // the b tags appear as typed rather than as bold.
    QCOMPARE(view.item("updateReleaseNotes")->property("textFormat").toInt(), int(Qt::PlainText));
    QVERIFY(!view.shows("updateForcedText"));
    QCOMPARE(accessibleName(view.item("updateNowButton")), QStringLiteral("Update Now"));
    QCOMPARE(accessibleName(view.item("remindLaterButton")), QStringLiteral("Remind Later"));
    view.keepPicture(QStringLiteral("update_dialog_en.png"));

    view.setEnglish(false);
    // Compared without waiting: retranslate() has updated the bound texts by the time setEnglish()
    // returns.
    QCOMPARE(view.text("updateDialogTitle"), QStringLiteral("发现新版本"));
    QCOMPARE(view.text("updateCurrentVersion"), QStringLiteral("当前版本: 1.6.0"));
    QCOMPARE(view.text("updateReleaseNotes"), QStringLiteral("修复了连接问题"));
    QCOMPARE(view.text("remindLaterButton"), QStringLiteral("稍后提醒"));
    view.keepPicture(QStringLiteral("update_dialog_zh.png"));

    view.click("remindLaterButton");
    QCOMPARE(answer, std::optional<bool>(true));
    // The answer is there as soon as the click returns, but the dialog may still be closing, hence
    // the wait.
    QTRY_VERIFY(!view.item("updateDialogTitle")->isVisible());
  }

  void aTapOutsideIsRemindLaterUnlessForced() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
    std::optional<bool> answer;
    view.dialog.showOffer(offeredUpdate(true), [&](bool go) { answer = go; });
    QTRY_VERIFY(view.shows("updateNowButton"));
    QCOMPARE(view.text("updateDialogTitle"), QStringLiteral("Force Update"));
    QVERIFY(view.shows("updateForcedText"));
    QVERIFY(!view.shows("remindLaterButton"));
    view.keepPicture(QStringLiteral("update_dialog_forced_en.png"));
    // The two usual ways of dismissing a dialog, a tap outside and Escape, are both tried before
    // looking at the state.
    QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, QPoint(20, 820));
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QVERIFY(view.dialog.isOfferOpen());
    QVERIFY(view.shows("updateNowButton"));
    // True only while the optional is empty; an answer of false would fail here.
    QVERIFY(!answer);

    // The forced offer answered through the accessibility interface's press: the progress dialog.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(view.item("updateNowButton"));
    QVERIFY(face && face->actionInterface());
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(answer, std::optional<bool>(false));
    // Nothing in the test opens the progress dialog: accepting the offer does, through the
    // progress model given to the dialog model.
    QTRY_VERIFY(view.shows("updateCancelButton"));

    // Closed first so that the second offer is not shown together with the progress dialog.
    view.progress.close();
    std::optional<bool> second;
    view.dialog.showOffer(offeredUpdate(), [&](bool go) { second = go; });
    QTRY_VERIFY(view.shows("remindLaterButton"));
    QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, QPoint(20, 820));
    // The same tap at the same point now answers true, as Remind Later does, because this offer is
    // not forced.
    QTRY_COMPARE(second, std::optional<bool>(true));
  }

  void theProgressDialogInEnglishAndChinese() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
    view.progress.open(offeredUpdate());
    QTRY_VERIFY(view.shows("updateCancelButton"));
    // Before any progress is published the dialog has only the spinner; the bar replaces it with
    // the Downloading record below.
    QVERIFY(view.shows("updateSpinner"));
    QVERIFY(!view.shows("updateProgressBar"));
    UpdateInfo record = offeredUpdate();
    record.status = UpdateStatus::Downloading;
    // A fraction, shown as a percentage with one decimal: 0.426 becomes 42.6%.
    record.downloadProgress = 0.426;
    view.script.last->publish(record);
    QTRY_VERIFY(view.shows("updateProgressBar"));
    QCOMPARE(view.item("updateProgressBar")->height(), 8.0);
    QCOMPARE(view.text("updateProgressTitle"), QStringLiteral("Download Progress"));
    QCOMPARE(view.text("updateStatusText"), QStringLiteral("Downloading..."));
    QCOMPARE(view.text("updatePercentText"), QStringLiteral("42.6%"));
    QVERIFY(!view.shows("updateSpinner"));
    QCOMPARE(accessibleName(view.item("updateCancelButton")), QStringLiteral("Cancel"));
    view.keepPicture(QStringLiteral("update_progress_en.png"));

    view.setEnglish(false);
    QCOMPARE(view.text("updateProgressTitle"), QStringLiteral("下载进度"));
    QCOMPARE(view.text("updateStatusText"), QStringLiteral("下载中..."));
    QCOMPARE(view.text("updateCancelButton"), QStringLiteral("取消"));
    view.keepPicture(QStringLiteral("update_progress_zh.png"));

    // A tap outside leaves it open; Cancel cancels and closes.
    QTest::mouseClick(view.window.get(), Qt::LeftButton, {}, QPoint(20, 820));
    QVERIFY(view.progress.isOpen());
    view.click("updateCancelButton");
    // The press reaches the service exactly once, and the model is closed at once while the button
    // may take longer to disappear.
    QCOMPARE(view.script.cancels, 1);
    QVERIFY(!view.progress.isOpen());
    QTRY_VERIFY(!view.item("updateCancelButton")->isVisible());
  }

  void theErrorStateAndRetry() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
    view.progress.open(offeredUpdate());
    QTRY_VERIFY(view.shows("updateCancelButton"));
    // Ends the running download with a failure; its message is shown as it is under the general
    // status text.
    view.script.finishDownload(UpdateOutcome::failed(QStringLiteral("Insufficient storage space")));
    QTRY_VERIFY(view.shows("updateRetryButton"));
    QVERIFY(view.shows("updateCloseButton"));
    QVERIFY(view.shows("updateErrorIcon"));
    QVERIFY(!view.shows("updateCancelButton"));
    QCOMPARE(view.text("updateErrorText"), QStringLiteral("Insufficient storage space"));
    QCOMPARE(view.text("updateStatusText"), QStringLiteral("Update Failed"));
    view.keepPicture(QStringLiteral("update_progress_error_en.png"));
    view.click("updateRetryButton");
    // One download was started by open() and the second by Retry, so the retry asks the service
    // again.
    QCOMPARE(view.script.downloads.size(), 2);
    QTRY_VERIFY(view.shows("updateCancelButton"));
    QVERIFY(!view.shows("updateErrorText"));
  }

  void theNoUpdateNotice() {
    View view;
    QVERIFY(QTest::qWaitForWindowExposed(view.window.get()));
    // A counter rather than a flag, so a callback run twice would show.
    int closed = 0;
    // Set before the notice opens, so this covers a dialog first shown in Chinese, not one
    // retranslated while open.
    view.setEnglish(false);
    view.dialog.showNoUpdate([&] { ++closed; });
    QTRY_VERIFY(view.shows("noUpdateOkButton"));
    QCOMPARE(view.text("noUpdateTitle"), QStringLiteral("检查更新"));
    QCOMPARE(view.text("noUpdateText"), QStringLiteral("已是最新版本"));
    QCOMPARE(view.text("noUpdateOkButton"), QStringLiteral("确定"));
    view.keepPicture(QStringLiteral("update_none_zh.png"));
    view.click("noUpdateOkButton");
    QCOMPARE(closed, 1);
  }
};

}  // namespace zelvane::client

// Makes a GUI application object, which the windows need.
QTEST_MAIN(zelvane::client::UpdateDialogsScreenTest)
#include "update_dialogs_screen_test.moc"
