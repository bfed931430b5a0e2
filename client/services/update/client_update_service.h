#pragma once

// The client's UpdateService (see update_service.h for the contract): the check over the update
// service's two endpoints with the 60-minute cooldown on the record's last check time (wall
// time of the clock; failed checks count), the 2-second cut, the optional periodic and start-up
// checks; the download into the platform's folder, capped at the announced size and at 512 MiB,
// verified (SHA-256 and the maker's Ed25519 signature) before the file may run and again right
// before it runs; the silent installation. The record is saved under "update_info" and every
// change is published with updateChanged. Used on the UI thread.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include "core/clock.h"
#include "core/log.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_http_client.h"
#include "services/config/storage_service.h"
#include "services/platform/installer_platform.h"
#include "services/update/installer_verifier.h"
#include "services/update/update_config.h"
#include "services/update/update_downloader.h"
#include "services/update/update_server_client.h"
#include "services/update/update_service.h"

namespace zelvane::client {

// What a ClientUpdateService works with; the references must outlive it.
struct UpdateServiceParts {
  CloudHttpClient& http;
  const ApiSecurityService& security;
  UpdateDownloader& downloader;
  InstallerPlatform& platform;
  StorageService& storage;
  Clock& clock;
  Log& log;
  QList<QUrl> endpoints;       // main, backup
  QByteArray signingKeyPem;    // the Ed25519 public key installers are signed with
  QString clientVersion;       // sent to the update service
};

class ClientUpdateService final : public UpdateService {
  Q_OBJECT

 public:
  static constexpr std::chrono::minutes kCooldown{60};
  static constexpr std::chrono::milliseconds kCheckCut{2000};
  static constexpr qint64 kMaxInstallerBytes = 512LL * 1024 * 1024;

  ClientUpdateService(UpdateConfig config, UpdateServiceParts parts, QObject* parent = nullptr);
  ~ClientUpdateService() override;

  std::optional<QString> initialize() override;
  UpdateInfo current() const override { return current_; }
  void checkForUpdate(const QString& domain, bool forceCheck, QObject* context, CheckDone done) override;
  void checkForUpdateWithTimeout(const QString& domain, QObject* context, std::function<void(UpdateInfo info)> done) override;
  void downloadUpdate(const UpdateInfo& info, QObject* context, Done done) override;
  void installUpdate(QObject* context, Done done) override;
  void cancelUpdate() override;
  void dispose() override;

  // Keeps only the newest installer in the download folder; errors are ignored.
  void cleanupOldFiles();
  // "update_<version><suffix>" in the download folder, or empty when the version is no safe
  // file name (^[A-Za-z0-9._-]{1,64}$, not "." or "..").
  QString installerPath(const std::optional<QString>& version) const;

 private:
  struct Download;

  bool withinCooldown() const;
  QDateTime wallNow() const;
  void publish();
  void save();
  void later(QObject* context, std::function<void()> call);
  void finishCheck(const UpdateServerClient::Result& result, const std::shared_ptr<CheckDone>& done);
  void continueDownload();
  void endDownload(UpdateOutcome outcome);
  void failInstall(QObject* context, const Done& done, const QString& reason);
  void scheduleCheck(std::chrono::milliseconds delay, bool periodic);

  UpdateConfig config_;
  UpdateServiceParts parts_;
  InstallerVerifier verifier_;
  UpdateServerClient server_;
  // The context of this service's own requests and timers; gone at dispose.
  std::unique_ptr<QObject> requests_;
  UpdateInfo current_;
  bool initialized_ = false;
  bool disposed_ = false;
  std::shared_ptr<CheckDone> runningCheck_;
  std::unique_ptr<Download> download_;
  std::shared_ptr<Done> runningInstall_;
  QList<Clock::TimerId> timers_;
};

}  // namespace zelvane::client
