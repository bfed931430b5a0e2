/*
 * Fills the static handles, prepares the engine and loads Main.qml, in that order. The create()
 * functions QML calls read those handles, so the handles have to be in place before engine.load().
 */
#include "application_view.h"

#include <stdexcept>

#include <QUrl>

#include "connection_types.h"
#include "login_types.h"
#include "logs_about_types.h"
#include "main_pages_types.h"
#include "settings_types.h"
#include "qml_services.h"
#include "update_types.h"
#include "services/design/image_provider.h"

namespace zelvane::client::qml {

QQuickWindow* LoadApplicationView(QQmlApplicationEngine& engine, ServiceRegistry& registry, ImageRenderer& images) {
  ServiceHandles::navigator = &registry.get<AppNavigator>();
  ServiceHandles::logo = &registry.get<LogoManager>();
  ServiceHandles::language = &registry.get<LanguageService>();
  ServiceHandles::fonts = &registry.get<FontService>();
  ServiceHandles::notificationService = &registry.get<NotificationService>();
  ServiceHandles::notifications = &registry.get<NotificationPresenter>();
  ServiceHandles::window = &registry.get<WindowService>();
  ServiceHandles::messageBar = &registry.get<MessageBar>();
  SetLogsAboutHandles(registry);
  SetUpdateHandles(registry);
  SetLoginHandles(registry);
  SetConnectionHandles(registry);
  SetMainPagesHandles(registry);
  SetSettingsHandles(registry);

  // The engine takes ownership of the provider created here, so nothing else may delete it.
  engine.addImageProvider(ImageProvider::kName, new ImageProvider(images));
  engine.addImportPath(QStringLiteral("qrc:/zelvane"));
  // With the engine as context object, the connection ends when the engine is destroyed, and the
  // captured reference is not used after that.
  QObject::connect(ServiceHandles::language, &LanguageService::languageChanged, &engine,
                   [&engine] { engine.retranslate(); });
  engine.load(QUrl(QStringLiteral("qrc:/zelvane/Zelvane/Main.qml")));
  // A failed load leaves rootObjects() empty, and a root of another type fails the cast; both end
  // in the exception below.
  auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (window == nullptr) throw std::runtime_error("the application view could not be built");
  return window;
}

}  // namespace zelvane::client::qml
