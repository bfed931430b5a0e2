/*
 * Holds the state behind the about screen and reports changes through signals. The device id and
 * the update check both mark themselves as started before the work begins, so a repeated request
 * returns early. Links are built on each call, so a change of language applies to the next one
 * opened.
 */
#include "services/device/about_model.h"

#include <QPointer>

namespace zelvane::client {

AboutModel::AboutModel(DeviceInfo& device, StorageService& storage, MessageBar& messages, IsEnglish isEnglish,
                       LinkOpener opener, Settings settings, QObject* parent)
    : QObject(parent),
      device_(device),
      storage_(storage),
      messages_(messages),
      isEnglish_(std::move(isEnglish)),
      opener_(std::move(opener)),
      settings_(std::move(settings)) {}

void AboutModel::setUpdateCheck(UpdateCheck check) {
  const bool had = updateCheckAvailable();
  updateCheck_ = std::move(check);
  // Swapping one hook for another leaves the availability as it was, so no signal goes out.
  if (had != updateCheckAvailable()) Q_EMIT updateCheckAvailableChanged();
}

void AboutModel::requestDeviceId() {
  // Failed also counts as asked, so the id is worked out at most once per object.
  if (deviceIdState_ != DeviceIdState::NotAsked) return;
  deviceIdState_ = DeviceIdState::Loading;
  Q_EMIT deviceIdChanged();
  // Queued so that Loading is announced before getDeviceId() occupies this thread; Qt drops the
  // call if the object is destroyed first.
  QMetaObject::invokeMethod(this, &AboutModel::loadDeviceId, Qt::QueuedConnection);
}

void AboutModel::loadDeviceId() {
  deviceId_ = device_.getDeviceId();
  deviceIdState_ = deviceId_.isEmpty() ? DeviceIdState::Failed : DeviceIdState::Ready;
  Q_EMIT deviceIdChanged();
}

void AboutModel::checkUpdate() {
  if (checking_ || !updateCheck_) return;
  checking_ = true;
  const quint64 number = ++checkNumber_;
  Q_EMIT checkingUpdateChanged();
  QPointer<AboutModel> self(this);
  // The hook may end the check before it returns; `finished` then finds the mark already set.
  updateCheck_(storage_.getString(kDomainKey).value_or(QString()), [self, number] {
    // If check 1 reports its end again while check 2 runs, the numbers 1 and 2 differ and check 2
    // goes on.
    if (!self || !self->checking_ || self->checkNumber_ != number) return;
    self->checking_ = false;
    Q_EMIT self->checkingUpdateChanged();
  });
}

QUrl AboutModel::linkUrl(Link link) const {
  const QString language = isEnglish_() ? QStringLiteral("en") : QStringLiteral("zh");
  switch (link) {
    case Link::TermsOfService:
      return QUrl(settings_.websiteUrl + QStringLiteral("/term_service_") + language);
    case Link::PrivacyPolicy:
      return QUrl(settings_.websiteUrl + QStringLiteral("/privacy_policy_") + language);
    case Link::Website:
      break;
  }
  return QUrl(settings_.websiteUrl);
}

void AboutModel::open(Link link) {
  const QUrl url = linkUrl(link);
  // An invalid address, an unset opener and an opener returning false all lead to the message
  // below.
  if (url.isValid() && opener_ && opener_(url)) return;
  messages_.show(isEnglish_() ? QStringLiteral("Failed to open link") : QStringLiteral("打开链接失败"));
}

}  // namespace zelvane::client
