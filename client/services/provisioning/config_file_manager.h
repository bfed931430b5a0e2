#pragma once

// The organisation's configurations as the UI keeps them: downloaded from the URLs the domain
// lookup gave, stored as encrypted, versioned files in the "configs" folder of the
// application-support folder (read back by zelvane-service, see config_file_cipher.h), their
// versions in the preferences ("config_version_" + domain + "_" + type).
//
// Types: "serverlist" (plain GET), "saas", "controller", "ipfilter", "appfilter" (signed POST of
// {"domain"} with the organisation's "app_id" and the SaaS secret; "ipfilter" adds
// "filter_version" when one is registered, and "type": "windows", the cloud's platform word).
// Answers are capped at 4 MiB and 15 s. File names are domain + "_" + type + "_" + version +
// ".enc" with the domain in its safe form (provisioning_names.h); a version the cloud sends that
// is no safe name is refused before anything is written.
//
// A new version is written (atomically, 0600) and registered before the old one's file is
// deleted, so a failed write keeps what was stored. UI thread only; log module
// "ConfigFileManager".

#include <optional>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "core/log.h"
#include "services/api/api_result.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_http_client.h"
#include "services/config/device_salt_manager.h"
#include "services/config/storage_service.h"
#include "services/platform/storage_locations.h"

namespace zelvane::client {

class ConfigFileManager : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxConfigBytes = 4 * 1024 * 1024;

  // All collaborators outlive the manager.
  ConfigFileManager(CloudHttpClient& http, const ApiSecurityService& security, StorageService& storage,
                    DeviceSaltManager& salts, const StorageLocations& locations, Log& log, QObject* parent = nullptr);

  // Downloads `type` for `domain` from `url` and stores it. True when a new version was stored,
  // false when nothing changed (the same version, or an "ipfilter" answer with "updated" false).
  // Failures (ApiException): 1201 the cloud's status ("Failed to download config: HTTP <status>")
  // or a URL that is not https, 1202 a document of the wrong shape ("Invalid <type> config
  // format: missing serverlist", "Invalid config format: missing version or <type> content") or
  // an unsafe name, 1203 time-out, 1204 network, 4001 missing provisioning object or "app_id",
  // 1 a file that could not be written. `provisioning`: the lookup's SaaS or controller object.
  void downloadAndSaveConfig(const QString& domain, const QString& type, const QString& url,
                             const std::optional<QJsonObject>& provisioning, QObject* context, ApiDone<bool> done);

  // The decrypted JSON object of the stored file; none when it is missing or unreadable (logged).
  std::optional<QJsonObject> loadConfigFile(const QString& domain, const QString& type, const QString& version);
  // The file's full path; none when a part is no safe name or there is no folder.
  std::optional<QString> getConfigFilePath(const QString& domain, const QString& type, const QString& version) const;
  std::optional<QString> getCurrentVersion(const QString& domain, const QString& type);

  // The "configs" folder; empty when this environment names no application-support folder.
  QString configFolder() const;

  static QString versionKey(const QString& domain, const QString& type) {
    return QStringLiteral("config_version_") + domain + QLatin1Char('_') + type;
  }

 private:
  void store(const QString& domain, const QString& type, const QJsonObject& document,
             const std::optional<QJsonObject>& provisioning, ApiDone<bool> done);
  void fail(const QString& domain, const QString& type, const ApiException& error, const ApiDone<bool>& done);

  CloudHttpClient& http_;
  const ApiSecurityService& security_;
  StorageService& storage_;
  DeviceSaltManager& salts_;
  const StorageLocations& locations_;
  Log& log_;
};

}  // namespace zelvane::client
