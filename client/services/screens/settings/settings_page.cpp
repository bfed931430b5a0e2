#include "services/screens/settings/settings_page.h"

#include <exception>

namespace zelvane::client {

SettingsPage::SettingsPage(LanguageService& language, BuildModel buildModel, Log& log, QObject* parent)
    : QObject(parent), language_(language), buildModel_(std::move(buildModel)), log_(log) {
  if (language_.isInitialized()) {
    build();
  } else {
    connect(&language_, &LanguageService::initializedChanged, this, &SettingsPage::build,
            Qt::SingleShotConnection);
  }
}

void SettingsPage::build() {
  try {
    model_ = &buildModel_();
  } catch (const std::exception& error) {
    failure_ = QString::fromUtf8(error.what());
  } catch (...) {
    failure_ = QStringLiteral("unknown failure");
  }
  failed_ = model_ == nullptr;
  if (failed_) log_.error(QStringLiteral("Settings"), QStringLiteral("Failed to build the settings page"), failure_);
  Q_EMIT changed();
  // The failure's sentence follows the interface's language.
  if (failed_) connect(&language_, &LanguageService::languageChanged, this, &SettingsPage::changed);
}

// The cause (a missing service's type, an exception's text) is for the log; the user is told
// what failed.
QString SettingsPage::errorText() const {
  if (!failed_) return {};
  return QStringLiteral("Settings Error: ") +
         (language_.isEnglish() ? QStringLiteral("The settings could not be loaded") : QStringLiteral("无法加载设置"));
}

QString SettingsPage::state() const {
  if (model_) return QStringLiteral("ready");
  return failed_ ? QStringLiteral("failed") : QStringLiteral("loading");
}

}  // namespace zelvane::client
