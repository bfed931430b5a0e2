#pragma once

// What the about screen shows and does: the application's name and version, the device id (asked
// once, after the screen's first frame, and worked out from the event loop), the manual update
// check, and the maker's links in the interface language. UI thread only.
//
// The update check is a hook the start-up wiring sets (the update manager's manual check):
// checkUpdate() is ignored while one runs and without a hook; the hook's `finished` ends the
// check, also after a failure.

#include <functional>

#include <QObject>
#include <QString>
#include <QUrl>

#include "services/config/storage_service.h"
#include "services/device/device_info.h"
#include "services/notification/message_bar.h"

namespace zelvane::client {

class AboutModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString applicationName READ applicationName CONSTANT)
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(DeviceIdState deviceIdState READ deviceIdState NOTIFY deviceIdChanged)
  Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
  Q_PROPERTY(bool updateCheckAvailable READ updateCheckAvailable NOTIFY updateCheckAvailableChanged)
  Q_PROPERTY(bool checkingUpdate READ checkingUpdate NOTIFY checkingUpdateChanged)
  Q_PROPERTY(QString websiteUrl READ websiteUrl CONSTANT)
  Q_PROPERTY(QString copyright READ copyright CONSTANT)

 public:
  // NotAsked and Loading show "Getting...", Failed "Failed to get", Ready the id.
  enum class DeviceIdState { NotAsked, Loading, Ready, Failed };
  Q_ENUM(DeviceIdState)
  enum class Link { TermsOfService, PrivacyPolicy, Website };
  Q_ENUM(Link)

  // Runs the manual update check for `domain` (the signed-in one; empty when none is stored) and
  // calls `finished` once when it has ended, however it ended.
  using UpdateCheck = std::function<void(const QString& domain, std::function<void()> finished)>;
  // Opens a link in the system's browser; false when it could not.
  using LinkOpener = std::function<bool(const QUrl&)>;
  using IsEnglish = std::function<bool()>;

  struct Settings {
    QString version;     // the client's version ("1.6.0")
    QString websiteUrl;  // the maker's web site, without a trailing "/"
    QString copyright;   // the copyright line
  };

  static inline const QString kDomainKey = QStringLiteral("domain");

  // `device`, `storage` and `messages` must outlive this object.
  AboutModel(DeviceInfo& device, StorageService& storage, MessageBar& messages, IsEnglish isEnglish, LinkOpener opener,
             Settings settings, QObject* parent = nullptr);

  QString applicationName() const { return QStringLiteral("Zelvane Ovex"); }
  QString version() const { return settings_.version; }
  DeviceIdState deviceIdState() const { return deviceIdState_; }
  QString deviceId() const { return deviceId_; }
  bool updateCheckAvailable() const { return bool(updateCheck_); }
  bool checkingUpdate() const { return checking_; }
  QString websiteUrl() const { return settings_.websiteUrl; }
  QString copyright() const { return settings_.copyright; }

  void setUpdateCheck(UpdateCheck check);

  // Once the id is known (or being worked out) this does nothing; otherwise the state becomes
  // Loading and the id is worked out from the event loop (deviceIdChanged at each step).
  Q_INVOKABLE void requestDeviceId();
  // Starts the update check (checkingUpdateChanged), unless one runs or there is no hook.
  Q_INVOKABLE void checkUpdate();
  // Opens the link; on failure the bottom bar shows "Failed to open link".
  Q_INVOKABLE void open(zelvane::client::AboutModel::Link link);
  // Terms and privacy pages in the interface language: "/..._zh" or "/..._en".
  QUrl linkUrl(Link link) const;

 Q_SIGNALS:
  void deviceIdChanged();
  void updateCheckAvailableChanged();
  void checkingUpdateChanged();

 private:
  void loadDeviceId();

  DeviceInfo& device_;
  StorageService& storage_;
  MessageBar& messages_;
  IsEnglish isEnglish_;
  LinkOpener opener_;
  Settings settings_;
  UpdateCheck updateCheck_;
  DeviceIdState deviceIdState_ = DeviceIdState::NotAsked;
  QString deviceId_;
  bool checking_ = false;
  // Counts the checks, so that a `finished` of an earlier hook's check cannot end a later one.
  quint64 checkNumber_ = 0;
};

}  // namespace zelvane::client
