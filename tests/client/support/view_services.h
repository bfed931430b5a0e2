#pragma once

// What LoadApplicationView itself looks up, for screen tests: the language service (a German
// system, nothing stored: English once initialised), fonts, the clock, notices and their
// presenter, the window service, the bottom bar, the logo, the navigator and the update dialogs'
// models. `storage`, `log` and `folder` (where no language.cfg is) must outlive the registry.

#include <memory>

#include "core/app_navigator.h"
#include "core/logo_manager.h"
#include "core/qt_clock.h"
#include "core/service_registry.h"
#include "services/design/font_service.h"
#include "services/language/language_service.h"
#include "services/notification/message_bar.h"
#include "services/notification/notification_presenter.h"
#include "services/notification/notification_service.h"
#include "services/update/update_dialog_model.h"
#include "services/update/update_progress_model.h"
#include "services/window/window_service.h"

namespace zelvane::client::testing {

inline void registerViewServices(ServiceRegistry& registry, StorageService& storage, Log& log, const QString& folder) {
  registry.registerSingleton(std::make_shared<LanguageService>(
      storage, log, folder, [] { return QStringLiteral("de_DE"); }, QStringLiteral(":/zelvane/i18n")));
  registry.registerSingleton(std::make_shared<FontService>());
  registry.registerSingleton<Clock>(std::make_shared<QtClock>());
  auto notices = std::make_shared<NotificationService>(log, NotificationService::MessageForCode());
  registry.registerSingleton(notices);
  registry.registerSingleton(std::make_shared<NotificationPresenter>(*notices, registry.get<Clock>()));
  registry.registerSingleton(std::make_shared<WindowService>(log));
  registry.registerSingleton(std::make_shared<MessageBar>());
  registry.registerSingleton(std::make_shared<LogoManager>());
  registry.registerSingleton(std::make_shared<AppNavigator>());
  registry.registerSingleton(std::make_shared<UpdateProgressModel>(UpdateServiceFactory(), log, [] { return true; }));
  registry.registerSingleton(std::make_shared<UpdateDialogModel>(
      registry.get<UpdateProgressModel>(), UpdateDialogModel::InstalledVersion(), [] { return true; }));
}

}  // namespace zelvane::client::testing
