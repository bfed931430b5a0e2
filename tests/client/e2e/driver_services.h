/*
 * Builds one object graph in which a log, local storage, the backend API and the cloud download
 * services are handed to one another through their constructors. Members are initialised in
 * declaration order, so each one stands below those its initialiser uses, and reordering them
 * would pass on objects not yet constructed. The constructor body runs last, when the whole graph
 * exists. The caller supplies the clock and must keep it alive longer than the struct.
 */
#pragma once

// The UI's services of the end-to-end drivers up to the cloud and its downloads, wired as the
// registry wires them, over folders of <home> (support/, documents/, logs/); the secure entry in
// memory (the drivers do not remember a password).

#include <memory>

#include <QProcessEnvironment>
#include <QString>

#include "client_build_settings.h"
#include "core/clock.h"
#include "core/logo_manager.h"
#include "services/api/api_service.h"
#include "services/api/http_api_service.h"
#include "services/backend/backend_listener_guard.h"
#include "services/cloud/api_security_service.h"
#include "services/cloud/cloud_endpoints.h"
#include "services/cloud/lookup_service.h"
#include "services/cloud/qt_cloud_http_client.h"
#include "services/config/device_salt_manager.h"
#include "services/config/local_storage_service.h"
#include "services/log/file_log_service.h"
#include "services/log/log_service.h"
#include "services/platform/fake/fixed_storage_locations.h"
#include "services/platform/fake/memory_secure_entry_store.h"
#include "services/platform/linux/sock_diag_listener_owner_check.h"
#include "services/provisioning/branding_service.h"
#include "services/provisioning/config_file_manager.h"
#include "services/provisioning/server_list_manager.h"

namespace zelvane::client::e2e {

// The length is passed along because a string_view need not end in a null character.
inline QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct CloudServices {
  CloudServices(Clock& clockToUse, QString homeFolder) : clock(clockToUse), home(std::move(homeFolder)) {
    // The log file is initialised before storage, which was given the log that writes to it.
    file->initialize();
    storage.initialize();
  }

  Clock& clock;
  QString home;
  // Uses home, so home must stay declared above: a home of /tmp/a gives /tmp/a/support and
  // /tmp/a/documents.
  fake::FixedStorageLocations locations{home + "/support", QString(), home + "/documents"};
  std::shared_ptr<FileLogService> file = std::make_shared<FileLogService>(home + "/logs");
  LogService log{file};
  fake::MemorySecureEntryStore secureEntries;
  LocalStorageService storage{log, secureEntries, locations, Text(build::client::kLegacyPrefPrefix)};
  SockDiagListenerOwnerCheck owners;
  BackendListenerGuard guard{log, owners, 56543};
  // The lambda negates verify, so it returns true when the guard's check fails. It captures this,
  // so the struct must stay at the address where it was built.
  HttpApiService transport{clock, log, [this] { return !guard.verify(QStringLiteral("ApiService")); }};
  ApiService api{transport, log};
  CloudEndpoints endpoints = CloudEndpoints::fromBuildSettings(QProcessEnvironment::systemEnvironment(), log);
  // Reads the certificates out of endpoints while being constructed, so endpoints has to come
  // first.
  QtCloudHttpClient http{clock, endpoints.extraCaCertificates};
  ApiSecurityService security{clock};
  LookupService lookup{http, security, storage, clock, log, endpoints};
  // The configs folder is asked for here, before the constructor body initialises storage.
  DeviceSaltManager salts{log, locations.configsFolder()};
  LogoManager logo;
  ConfigFileManager files{http, security, storage, salts, locations, log};
  BrandingService branding{http, security, storage, logo, locations, log};
  ServerListManager serverLists{files, branding, api, storage, salts, clock, log};
};

}  // namespace zelvane::client::e2e
