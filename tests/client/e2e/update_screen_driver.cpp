// The update as a user starts it from the about screen: the whole client as start-up wires it (the
// registry, the QML module, offscreen), the development cloud behind it. "Check Update" is clicked,
// the update dialog appears, "Update Now" is clicked, and the progress dialog downloads, verifies
// and runs the installer. One JSON line per step, for tests/client/e2e/update_test.sh; pictures of
// the dialogs go to $ZELVANE_UI_ARTEFACTS.
//
//   update_screen_driver <domain> en|zh

#include <memory>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "core/dependency_injection.h"
#include "driver_script.h"
#include "qml/bridge/application_view.h"
#include "services/config/storage_service.h"
#include "services/design/image_renderer.h"
#include "services/language/language_service.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_progress_model.h"
#include "services/window/window_service.h"

// Main sets up an offscreen application and hands the domain and language to Run, whose result is
// the exit code. Run builds the services, loads the QML view, lays an about screen over it and
// walks the flow by finding controls by object name and sending them real mouse clicks. Between
// clicks it polls the two update models taken from the same registry. The waits have time limits
// and keep the event loop turning. A failed stage ends the run with 1, so the lines of later
// stages are then absent.
Q_IMPORT_QML_PLUGIN(ZelvanePlugin)

namespace zelvane::client {
namespace {

using e2e::Print;

// Depth first, in child order, so the first visible match wins. A hidden item with the right name
// doesn't stop the search.
QQuickItem* Find(QQuickItem* from, const QString& name) {
  if (from->objectName() == name && from->isVisible()) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = Find(child, name)) return found;
  }
  return nullptr;
}

// Popups live in the window's overlay, which is a child of its content item.
QQuickItem* Find(QQuickWindow* window, const QString& name) { return Find(window->contentItem(), name); }

// The lookup is repeated on each poll, so a control created late is still found, and one fading in
// is not clicked before it is almost opaque. After 10 seconds the failure line is printed here, so
// callers only need to return.
bool Click(QQuickWindow* window, const QString& name) {
  QQuickItem* target = nullptr;
  if (!QTest::qWaitFor([&] { return (target = Find(window, name)) != nullptr && target->opacity() > 0.99; }, 10'000)) {
    Print({{"step", "click"}, {"ok", false}, {"control", name}});
    return false;
  }
  QTest::qWait(100);  // the layouts place what just appeared
  // The click position is in window coordinates: an 80 by 40 button placed at (100, 200) is
  // clicked at (140, 220).
  const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
  return true;
}

// Without the folder variable this does nothing, and the result of saving is ignored, so pictures
// never decide whether the run passes.
void Picture(QQuickWindow* window, const QString& name) {
  const QString folder = qEnvironmentVariable("ZELVANE_UI_ARTEFACTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  window->grabWindow().save(QDir(folder).filePath(name));
}

int Run(const QString& domain, const QString& language) {
  PlatformServiceFactory factory;
  ServiceRegistry registry;
  // This must come before the first registry.get. The domain is stored before the QML loads, so
  // later reads get the one under test.
  DependencyInjection::init(registry, factory,
                            StartupFolders{QCoreApplication::applicationDirPath(), QStringLiteral(":/zelvane/i18n")});
  DependencyInjection::registerNavigatorKey(registry, std::make_shared<AppNavigator>());
  StorageService& storage = registry.get<StorageService>();
  storage.setString(QStringLiteral("domain"), domain);

  // Locals are destroyed in reverse order, so the engine goes first, while the renderer and
  // registry it was given still exist.
  ImageRenderer images(QStringLiteral(":/zelvane/"));
  QQmlApplicationEngine engine;
  QQuickWindow* window = qml::LoadApplicationView(engine, registry, images);
  registry.get<WindowService>().initializeWindow(window);
  registry.get<LanguageService>().setLanguage(language);

  // The about screen as the main screen embeds it: with the update check.
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Zelvane\nAboutScreen { embedded: true; showUpdateCheck: true }", QUrl());
  // If the text fails to compile or create, the pointer is null, the cast below gives null too,
  // and errorString holds the reason.
  std::unique_ptr<QObject> created(component.create());
  auto* about = qobject_cast<QQuickItem*>(created.get());
  if (about == nullptr) {
    Print({{"step", "about"}, {"ok", false}, {"error", component.errorString()}});
    return 1;
  }
  // This sets the visual parent only. The unique_ptr keeps ownership and deletes the screen before
  // the engine goes.
  about->setParentItem(window->contentItem());
  about->setSize(QSizeF(WindowService::kWidth, WindowService::kHeight));
  // Find skips hidden items, so a control of the same name on the normal screens can't be clicked
  // by mistake.
  if (QQuickItem* routes = window->findChild<QQuickItem*>(QStringLiteral("routes"))) routes->setVisible(false);
  Print({{"step", "about"}, {"ok", true}});
  if (!QTest::qWaitForWindowExposed(window)) return 1;
  Picture(window, QStringLiteral("update_flow_about_%1.png").arg(language));

  UpdateDialogModel& offer = registry.get<UpdateDialogModel>();
  UpdateProgressModel& progress = registry.get<UpdateProgressModel>();
  QElapsedTimer since;
  since.start();
  // The steps run left to right and stop at the first failure. The model's flag alone would not
  // prove that a dialog is on screen, so its button is looked up as well.
  const bool checked = Click(window, QStringLiteral("checkUpdateButton")) &&
                       QTest::qWaitFor([&] { return offer.isOfferOpen(); }, 15'000) &&
                       Find(window, QStringLiteral("updateNowButton")) != nullptr;
  Print({{"step", "offer"}, {"ok", checked}, {"title", offer.title()}, {"latest", offer.latestVersionText()},
         {"notes", offer.releaseNotes()}, {"ms", since.elapsed()}});
  if (!checked) return 1;
  Picture(window, QStringLiteral("update_flow_offer_%1.png").arg(language));

  // Restarted before the click, so the install time includes Click's own waiting.
  since.restart();
  if (!Click(window, QStringLiteral("updateNowButton"))) return 1;
  QStringList statuses;
  QObject::connect(&progress, &UpdateProgressModel::changed, &progress, [&] {
    // Consecutive repeats are dropped: A, A, B, A is recorded as A, B, A.
    if (statuses.isEmpty() || statuses.last() != progress.statusText()) statuses << progress.statusText();
  });
  // An error ends the wait at once instead of using up the 30 seconds; the second isCompleted then
  // tells success from an error or a timeout.
  const bool installed =
      QTest::qWaitFor([&] { return progress.isCompleted() || progress.hasError(); }, 30'000) && progress.isCompleted();
  Print({{"step", "install"}, {"ok", installed}, {"statuses", QJsonArray::fromStringList(statuses)},
         {"error", progress.errorText()}, {"ms", since.elapsed()}});
  Picture(window, QStringLiteral("update_flow_done_%1.png").arg(language));
  // Checked only after the line and the picture are out, so a failed install leaves both behind.
  if (!installed || !Click(window, QStringLiteral("updateOkButton"))) return 1;
  const bool closed = QTest::qWaitFor([&] { return !progress.isOpen(); }, 5'000);
  Print({{"step", "closed"}, {"ok", closed}});
  return closed ? 0 : 1;
}

}  // namespace
}  // namespace zelvane::client

int main(int argc, char** argv) {
  // Qt picks its platform plugin while constructing the application, so this has to be set first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Qt derives standard settings and data locations from these names, so they are set before Run
  // creates the services.
  QCoreApplication::setOrganizationName(QStringLiteral("com.zelvane"));
  QCoreApplication::setApplicationName(QStringLiteral("zelvane_client"));
  const QStringList args = app.arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: update_screen_driver <domain> en|zh\n");
    return 2;
  }
  return zelvane::client::Run(args[1], args[2]);
}
