#pragma once

// The organisation's logo: asked of the branding URL of its provisioning object ("url".
// "branding", a signed POST of {"domain", "type": "windows", "logo_version"} with its "app_id"
// and the SaaS secret), fetched when the answer says "updated", kept in the "logos" folder of
// the documents folder as domain + "_" + version + ".svg" (the domain in its safe form) with the
// preferences "logo_path_", "logo_version_" and "logo_type_" + domain, and shown through
// LogoManager. Answers are capped at 1 MiB and 15 s; a logo must be an SVG that Qt's SVG
// renderer loads. Every failure ends in the default logo and none is reported to the caller.
// UI thread only; log module "BrandingService".

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "core/log.h"
#include "core/logo_manager.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_http_client.h"
#include "services/config/storage_service.h"
#include "services/platform/storage_locations.h"

namespace zelvane::client {

class BrandingService : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kMaxLogoBytes = 1024 * 1024;
  // The logo in use once the check has ended: a file path or LogoManager::kDefaultLogo.
  using Done = std::function<void(const QString& logoPath)>;

  // All collaborators outlive the service.
  BrandingService(CloudHttpClient& http, const ApiSecurityService& security, StorageService& storage,
                  LogoManager& logos, const StorageLocations& locations, Log& log, QObject* parent = nullptr);

  // Checks `domain`'s logo against the cloud and shows the result. Without `provisioning` or its
  // branding URL the domain has no branding: a stored logo is deleted. `done` may be null; it
  // runs from the event loop, not at all when `context` is gone.
  void checkAndUpdateBranding(const QString& domain, const std::optional<QJsonObject>& provisioning, QObject* context,
                              Done done);

  // The stored logo of `domain` when its file is there, else the default logo.
  QString storedLogo(const QString& domain);
  // Deletes `domain`'s logo file and entries and shows the default logo.
  void clearCustomLogo(const QString& domain);

  QString logosFolder() const;

 private:
  void process(const QString& domain, const QJsonObject& answer, const QString& version, Done done);
  void save(const QString& domain, const QString& version, const QByteArray& svg);
  void failed(const QString& domain, const QString& what, Done done);
  // A stored path inside the logos folder, else none: the preferences are not trusted with
  // what may be deleted.
  std::optional<QString> storedPath(const QString& domain);

  CloudHttpClient& http_;
  const ApiSecurityService& security_;
  StorageService& storage_;
  LogoManager& logos_;
  const StorageLocations& locations_;
  Log& log_;
};

}  // namespace zelvane::client
