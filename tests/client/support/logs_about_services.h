#pragma once

// The logs and about screens' services for view tests: a LogService over log files in `folder`,
// the logs controller (clipboard kept in `clipboard`), and the about model over a device identity
// that tells nothing (so the stored or a new id shows). The registry must already hold the
// LanguageService and the MessageBar; `storage` and `folder` must outlive it.

#include <memory>

#include <QString>

#include "core/service_registry.h"
#include "core/version_info.h"
#include "services/device/about_model.h"
#include "services/device/device_info.h"
#include "services/language/language_service.h"
#include "services/log/log_service.h"
#include "services/log/logs_controller.h"
#include "services/notification/message_bar.h"
#include "services/platform/fake/fixed_device_identity.h"

namespace zelvane::client::testing {

struct LogsAboutServices {
  QString clipboard;
  QList<QUrl> opened;

  void registerIn(ServiceRegistry& registry, StorageService& storage, const QString& folder) {
    auto log = std::make_shared<LogService>(std::make_shared<FileLogService>(folder));
    registry.registerSingleton(log);
    LanguageService& language = registry.get<LanguageService>();
    const auto isEnglish = [&language] { return language.isEnglish(); };
    registry.registerSingleton(std::make_shared<LogsController>(
        *log, registry.get<MessageBar>(), isEnglish, [this](const QString& text) { clipboard = text; }));
    registry.registerSingleton<DeviceIdentity>(std::make_shared<fake::FixedDeviceIdentity>());
    registry.registerSingleton(std::make_shared<DeviceInfo>(registry.get<DeviceIdentity>(), storage, *log));
    registry.registerSingleton(std::make_shared<AboutModel>(
        registry.get<DeviceInfo>(), storage, registry.get<MessageBar>(), isEnglish,
        [this](const QUrl& url) {
          opened << url;
          return true;
        },
        AboutModel::Settings{VersionInfo::fullVersion(), QStringLiteral("https://www.zelvane.test"),
                             QStringLiteral("Copyright (c) 2026 Zelvane. All rights reserved.")}));
  }
};

}  // namespace zelvane::client::testing
