/*
 * Tells the registry how to build the logs controller, the device information and the about model.
 * Desktop facilities such as the clipboard and the opening of links are passed in as small
 * functions, so the models themselves need not call them. The about model takes the device
 * information from the registry, which in turn rests on the identity object the platform factory
 * supplies.
 */
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#include "client_build_settings.h"
#include "core/area_registrations.h"
#include "core/version_info.h"
#include "services/device/about_model.h"
#include "services/device/device_info.h"
#include "services/language/language_service.h"
#include "services/log/log_service.h"
#include "services/log/logs_controller.h"
#include "services/notification/message_bar.h"
#include "services/update/update_manager.h"

namespace zelvane::client {
namespace {

// The length is passed along because a string_view does not promise a terminating null.
QString text(std::string_view setting) {
  return QString::fromUtf8(setting.data(), static_cast<qsizetype>(setting.size()));
}

}  // namespace

// The logs screen's actions, the device id and the about screen, whose "Check Update" is the
// update manager's manual check.
void registerLogsAbout(ServiceRegistry& registry, PlatformServiceFactory& factory) {
  registry.registerLazySingleton<LogsController>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    // The clipboard belongs to the GUI application, so the copy function may run only while a
    // QGuiApplication exists, and on its thread.
    return std::make_shared<LogsController>(
        registry.get<LogService>(), registry.get<MessageBar>(), [&language] { return language.isEnglish(); },
        [](const QString& copied) { QGuiApplication::clipboard()->setText(copied); });
  });
  // Captures the platform factory by reference, so the factory must still exist when the device
  // information is first built.
  registry.registerLazySingleton<DeviceInfo>([&registry, &factory] {
    // Has to come before the next statement, which fetches the DeviceIdentity from the registry.
    registry.registerSingleton(factory.createDeviceIdentity());
    return std::make_shared<DeviceInfo>(registry.get<DeviceIdentity>(), registry.get<StorageService>(),
                                        registry.get<Log>());
  });
  registry.registerLazySingleton<AboutModel>([&registry] {
    LanguageService& language = registry.get<LanguageService>();
    auto about = std::make_shared<AboutModel>(
        registry.get<DeviceInfo>(), registry.get<StorageService>(), registry.get<MessageBar>(),
        [&language] { return language.isEnglish(); }, [](const QUrl& url) { return QDesktopServices::openUrl(url); },
        AboutModel::Settings{VersionInfo::fullVersion(), text(build::client::kWebsiteUrl),
                             text(build::client::kCopyrightText)});
    // The model stores the callback set below. Capturing the shared pointer there would make the
    // model own itself and never be freed, so a plain pointer is used.
    AboutModel* screen = about.get();
    about->setUpdateCheck([&registry, screen](const QString& domain, std::function<void()> finished) {
      registry.get<UpdateManager>().checkForUpdateManually(screen, domain, std::move(finished));
    });
    return about;
  });
}

}  // namespace zelvane::client
