/*
 * Downloads a domain's configuration of one type, reshapes it and keeps it as an encrypted file
 * named after its version. downloadAndSaveConfig() builds a plain GET or a signed POST and hands a
 * 200 answer to store(), which checks the shape, compares versions, then writes, registers and
 * cleans up in that order. loadConfigFile() goes the other way, deriving path and key from the
 * same domain, type and version. The registered version in the preferences links the calls: it
 * decides whether an answer is new and which old file is deleted.
 */
#include "services/provisioning/config_file_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include "services/api/api_response.h"
#include "services/provisioning/config_file_cipher.h"
#include "services/provisioning/provisioning_names.h"
#include "services/provisioning/queued_call.h"

namespace zelvane::client {

namespace {

using namespace std::chrono_literals;

const QString kModule = QStringLiteral("ConfigFileManager");

bool isSigned(const QString& type) {
  const QString lower = type.toLower();
  return lower == QLatin1String("saas") || lower == QLatin1String("controller") || lower == QLatin1String("ipfilter") ||
         lower == QLatin1String("appfilter");
}

bool isServerListWithInfo(const QString& type) {
  return type == QLatin1String("saas") || type == QLatin1String("controller");
}

// The document's "version" as text: the cloud sends a text, some send a whole number.
std::optional<QString> versionOf(const QJsonObject& document) {
  // A number counts only when it is whole, not negative and below 1e15, where a double still holds
  // integers exactly: 7.0 gives "7", while 1.5 and -1 give none. The range is tested before the
  // cast because casting a double that qint64 cannot hold is undefined.
  const QJsonValue value = document.value(QStringLiteral("version"));
  if (value.isString() && !value.toString().isEmpty()) return value.toString();
  if (value.isDouble()) {
    const double number = value.toDouble();
    if (number >= 0 && number < 1e15 && number == static_cast<double>(static_cast<qint64>(number))) {
      return QString::number(static_cast<qint64>(number));
    }
  }
  return std::nullopt;
}

// Keeps the text elements in their order and drops the rest: ["a", 1, "b"] becomes ["a", "b"]. A
// missing value or one that is not an array gives an empty list.
QJsonArray textsOf(const QJsonValue& value) {
  QJsonArray texts;
  for (const QJsonValue& element : value.toArray()) {
    if (element.isString()) texts.append(element);
  }
  return texts;
}

ApiException formatError(const QString& message) {
  return ApiException(1202, QStringLiteral("invalid_format"), message);
}

ApiException storageError(const QString& message) { return ApiException(1, QStringLiteral("storage_error"), message); }

// Meant for a response that was not answered; a failure without a code of its own is reported as a
// network error.
ApiException transportError(const CloudResponse& response) {
  const QString message = QStringLiteral("Failed to download config: ") + response.errorText;
  switch (response.failure) {
    case CloudResponse::Failure::InsecureUrl:
      return ApiException(1201, QStringLiteral("insecure_url"), message);
    case CloudResponse::Failure::Timeout:
      return ApiException(1203, QStringLiteral("timeout"), message);
    case CloudResponse::Failure::TooLarge:
      return ApiException(1202, QStringLiteral("too_large"), message);
    case CloudResponse::Failure::Network:
    case CloudResponse::Failure::None:
      break;
  }
  return ApiException(1204, QStringLiteral("network_error"), message);
}

}  // namespace

ConfigFileManager::ConfigFileManager(CloudHttpClient& http, const ApiSecurityService& security, StorageService& storage,
                                     DeviceSaltManager& salts, const StorageLocations& locations, Log& log,
                                     QObject* parent)
    : QObject(parent),
      http_(http),
      security_(security),
      storage_(storage),
      salts_(salts),
      locations_(locations),
      log_(log) {}

QString ConfigFileManager::configFolder() const { return locations_.configsFolder(); }

std::optional<QString> ConfigFileManager::getCurrentVersion(const QString& domain, const QString& type) {
  std::optional<QString> version = storage_.getString(versionKey(domain, type));
  // An empty stored text counts as no version, so store() treats the next download as the first
  // one.
  if (version && version->isEmpty()) return std::nullopt;
  return version;
}

std::optional<QString> ConfigFileManager::getConfigFilePath(const QString& domain, const QString& type,
                                                            const QString& version) const {
  // Type and version must already be safe and are refused otherwise, whereas the domain is
  // converted. A version from the cloud therefore cannot lead the path out of the folder.
  if (domain.isEmpty() || !ProvisioningNames::isSafePart(type) || !ProvisioningNames::isSafePart(version)) {
    return std::nullopt;
  }
  const QString name = ProvisioningNames::safeDomain(domain) + QLatin1Char('_') + type + QLatin1Char('_') + version +
                       QStringLiteral(".enc");
  return ProvisioningNames::fileInside(configFolder(), name);
}

// Common end of the failing paths: logs the error, then passes it on. done is called without a
// check, so it must be set.
void ConfigFileManager::fail(const QString& domain, const QString& type, const ApiException& error,
                             const ApiDone<bool>& done) {
  log_.error(kModule, QStringLiteral("Failed to download and save config: ") + domain + QLatin1Char('/') + type,
             error.message());
  done(ApiResult<bool>::failure(error));
}

void ConfigFileManager::downloadAndSaveConfig(const QString& domain, const QString& type, const QString& url,
                                              const std::optional<QJsonObject>& provisioning, QObject* context,
                                              ApiDone<bool> done) {
  CloudRequest request;
  request.url = QUrl(url);
  request.timeout = 15s;
  request.maxBodyBytes = kMaxConfigBytes;
  if (isSigned(type)) {
    // A missing "app_id" and one that is not text both read as empty here, so they end in the same
    // 4001 error as an absent provisioning object, before any request is sent.
    const QString appId = provisioning ? provisioning->value(QStringLiteral("app_id")).toString() : QString();
    if (!provisioning || appId.isEmpty()) {
      const ApiException error(4001, QStringLiteral("missing_config"),
                               provisioning ? QStringLiteral("app_id is required for authentication")
                                            : QStringLiteral("Config info is required for authenticated config download"));
      queueCall(context, [this, domain, type, error, done] { fail(domain, type, error, done); });
      return;
    }
    QJsonObject body{{QStringLiteral("domain"), domain}};
    if (type.toLower() == QLatin1String("ipfilter")) {
      // Tells the cloud which version is held, so it can answer "updated" false instead of sending
      // the lists again; store() handles that answer.
      if (const std::optional<QString> registered = getCurrentVersion(domain, type)) {
        body.insert(QStringLiteral("filter_version"), *registered);
      }
      body.insert(QStringLiteral("type"), QStringLiteral("windows"));
    }
    request.method = CloudRequest::Method::Post;
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    // The headers are built from the exact body bytes and the URL path, so both must be final
    // here. Changing or serialising the body again afterwards would leave the signature covering
    // something else.
    request.headers.append(security_.buildAuthHeaders(request.body, request.url.path(),
                                                      ApiSecurityService::Options{appId, true}));
  }

  // The pointer clears itself when the context is destroyed. The answer is then dropped whole:
  // nothing is stored and done does not run. A null context has the same effect.
  QPointer<QObject> caller(context);
  http_.send(request, this, [this, caller, domain, type, provisioning, done](const CloudResponse& response) {
    if (!caller) return;
    if (!response.answered()) return fail(domain, type, transportError(response), done);
    if (response.status != 200) {
      return fail(domain, type,
                  ApiException(1201, QStringLiteral("http_error"),
                               QStringLiteral("Failed to download config: HTTP %1").arg(response.status)),
                  done);
    }
    // Not JSON, not an object or nested too deep: no keys, so the shape check below names it.
    store(domain, type, ApiResponse::parseObject(response.body).value_or(QJsonObject()), provisioning, done);
  });
}

// Each path through here ends in exactly one call of done, directly or through fail(). Nothing on
// disk or in the preferences changes until shape, version, path and salt have all been accepted.
void ConfigFileManager::store(const QString& domain, const QString& type, const QJsonObject& document,
                              const std::optional<QJsonObject>& provisioning, ApiDone<bool> done) {
  const std::optional<QString> version = versionOf(document);
  // Stays empty unless a branch below accepts the document's shape, which the joint check after
  // the branches relies on.
  std::optional<QJsonValue> content;
  if (isServerListWithInfo(type)) {
    const QJsonValue list = document.value(QStringLiteral("serverlist"));
    if (!list.isArray()) return fail(domain, type, formatError(QStringLiteral("Invalid ") + type + QStringLiteral(" config format: missing serverlist")), done);
    // These types keep all keys of the document; "service_type" and "version" are overwritten, the
    // latter so that a numeric version is stored as text.
    QJsonObject object = document;
    object.insert(QStringLiteral("serverlist"), list);
    object.insert(QStringLiteral("service_type"), type);
    if (version) object.insert(QStringLiteral("version"), *version);
    content = object;
  } else if (type == QLatin1String("ipfilter")) {
    const QJsonValue updated = document.value(QStringLiteral("updated"));
    // Only an explicit false means unchanged; a missing or non-boolean "updated" counts as true.
    // This comes before the version check, so an unchanged answer needs no version.
    if (updated.isBool() && !updated.toBool()) {
      log_.info(kModule, QStringLiteral("ipfilter version unchanged, but will still reload"));
      return done(ApiResult<bool>::success(false));
    }
    QJsonObject object{{QStringLiteral("updated"), updated.toBool(true)},
                       {QStringLiteral("inclusive"), textsOf(document.value(QStringLiteral("inclusive")))},
                       {QStringLiteral("exclusive"), textsOf(document.value(QStringLiteral("exclusive")))},
                       {QStringLiteral("service_type"), QStringLiteral("ipfilter")}};
    if (version) object.insert(QStringLiteral("version"), *version);
    content = object;
  } else if (document.value(type).isArray()) {
    // Other types keep just two keys: for "serverlist", {"version": 3, "serverlist": [], "note":
    // "x"} becomes {"version": "3", "serverlist": []}. The empty version is only a placeholder, as
    // the next check refuses a document without one.
    content = QJsonObject{{QStringLiteral("version"), version.value_or(QString())}, {type, document.value(type)}};
  }
  if (!version || !content) {
    return fail(domain, type,
                formatError(QStringLiteral("Invalid config format: missing version or ") + type + QStringLiteral(" content")),
                done);
  }
  const std::optional<QString> path = getConfigFilePath(domain, type, *version);
  if (!path) {
    return fail(domain, type,
                ApiException(1202, QStringLiteral("invalid_name"),
                             QStringLiteral("Invalid config format: version or type is not a safe file name")),
                done);
  }

  // Read before the new version is registered, since the rollback and the clean-up below need the
  // old value. With "6" registered and "7" received, file 7 is written and registered, then file 6
  // deleted. With "7" registered but its file gone, the file is written again and nothing is
  // deleted.
  const std::optional<QString> registered = getCurrentVersion(domain, type);
  // The same version is kept, unless its file has gone (the backend could not load it again).
  if (registered == version && QFile::exists(*path)) return done(ApiResult<bool>::success(false));

  QJsonObject stored = content->toObject();
  if (isServerListWithInfo(type) && provisioning) {
    stored.insert(type == QLatin1String("saas") ? QStringLiteral("saas_info") : QStringLiteral("controller_info"),
                  *provisioning);
  }
  const std::optional<QString> salt = salts_.getDeviceSalt();
  if (!salt) return fail(domain, type, storageError(QStringLiteral("Failed to write config file: no device salt")), done);

  // The result is not checked here: a folder that could not be created shows up as a failed open
  // below.
  QDir().mkpath(configFolder());
  // QSaveFile writes to a temporary file and replaces the target only in commit(). Returning
  // earlier discards the temporary file and leaves an existing target as it was.
  QSaveFile file(*path);
  const QByteArray text = ConfigFileCipher::encrypt(QJsonDocument(stored).toJson(QJsonDocument::Compact),
                                                    ConfigFileCipher::key(domain, type, *version, *salt));
  // The steps run in this order and stop at the first failure. Access is limited to the owner
  // while the file is still empty, so the content is never written under wider permissions. A
  // short write counts as a failure.
  if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(text) != text.size() || !file.commit()) {
    return fail(domain, type, storageError(QStringLiteral("Failed to write config file: ") + file.errorString()), done);
  }
  if (!storage_.setString(versionKey(domain, type), *version)) {
    // Without registration a new version's file would be left behind with nothing naming it, so it
    // is removed. When the same version was being restored, the preference already names this file
    // and it stays.
    if (registered != version) QFile::remove(*path);
    return fail(domain, type, storageError(QStringLiteral("Failed to register config version")), done);
  }
  if (registered && registered != version) {
    const std::optional<QString> old = getConfigFilePath(domain, type, *registered);
    // The new version is already in force, so a failed deletion is only logged and the call still
    // succeeds. A registered version that is no safe name gives no path and nothing is deleted.
    if (old && QFile::exists(*old) && !QFile::remove(*old)) {
      log_.warning(kModule, QStringLiteral("Failed to delete old config file: ") + *old);
    }
  }
  log_.info(kModule, QStringLiteral("Config saved: ") + domain + QLatin1Char('/') + type + QStringLiteral(" version ") +
                         *version);
  done(ApiResult<bool>::success(true));
}

std::optional<QJsonObject> ConfigFileManager::loadConfigFile(const QString& domain, const QString& type,
                                                             const QString& version) {
  const std::optional<QString> path = getConfigFilePath(domain, type, version);
  // A missing file is an ordinary result and is not logged, unlike the read and parse failures
  // below.
  if (!path || !QFile::exists(*path)) return std::nullopt;
  QFile file(*path);
  const std::optional<QString> salt = salts_.getDeviceSalt();
  if (!salt || !file.open(QIODevice::ReadOnly)) {
    log_.warning(kModule, QStringLiteral("Failed to read config file: ") + *path);
    return std::nullopt;
  }
  // Base64 of at most kMaxConfigBytes of JSON, with room for what the type adds.
  const QByteArray text = file.read(2 * kMaxConfigBytes);
  // The version is part of both the file name and the key, so it must be the one the file was
  // stored under. Damaged text or another salt is noticed only when the decrypted bytes fail to
  // parse.
  const std::optional<QJsonObject> object =
      ApiResponse::parseObject(ConfigFileCipher::decrypt(text, ConfigFileCipher::key(domain, type, version, *salt)));
  if (!object) log_.warning(kModule, QStringLiteral("Failed to decrypt or parse config file: ") + *path);
  return object;
}

}  // namespace zelvane::client
