/*
 * Asks a domain's branding address whether its logo has changed, fetches a new SVG and tells
 * LogoManager what to show. checkAndUpdateBranding sends the first request, process reads the
 * answer and may send the download, and save writes the file. Path, version and type are stored
 * per domain; the stored version goes into the next request. Problems lead to the default logo,
 * and done receives the path to show.
 */
#include "services/provisioning/branding_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QUrl>

#include "services/api/api_response.h"
#include "services/provisioning/provisioning_names.h"
#include "services/provisioning/queued_call.h"

namespace zelvane::client {

namespace {

using namespace std::chrono_literals;

const QString kModule = QStringLiteral("BrandingService");

QString pathKey(const QString& domain) { return QStringLiteral("logo_path_") + domain; }
QString versionKey(const QString& domain) { return QStringLiteral("logo_version_") + domain; }
QString typeKey(const QString& domain) { return QStringLiteral("logo_type_") + domain; }

// The text must begin with the svg tag itself, so a file opening with an XML declaration is
// refused before the renderer parses it.
bool isLoadableSvg(const QByteArray& bytes) {
  if (!bytes.trimmed().startsWith("<svg")) return false;
  QSvgRenderer renderer;
  return renderer.load(bytes) && renderer.isValid();
}

// Without an answer there is no status to show, so the transport's error text is used; an answered
// request gives a text such as "404 - " followed by the body.
QString statusText(const CloudResponse& response) {
  if (!response.answered()) return response.errorText;
  return QString::number(response.status) + QStringLiteral(" - ") + QString::fromUtf8(response.body);
}

}  // namespace

BrandingService::BrandingService(CloudHttpClient& http, const ApiSecurityService& security, StorageService& storage,
                                 LogoManager& logos, const StorageLocations& locations, Log& log, QObject* parent)
    : QObject(parent),
      http_(http),
      security_(security),
      storage_(storage),
      logos_(logos),
      locations_(locations),
      log_(log) {}

QString BrandingService::logosFolder() const {
  const QString documents = locations_.documentsFolder();
  return documents.isEmpty() ? QString() : documents + QStringLiteral("/logos");
}

// Accepts a stored path only if it lies directly in the logos folder: its last part is placed in
// that folder again and the result must equal the cleaned stored path. A path to another folder
// therefore gives none. clearCustomLogo and save delete the file named here, so this check bounds
// what they can remove.
std::optional<QString> BrandingService::storedPath(const QString& domain) {
  const std::optional<QString> path = storage_.getString(pathKey(domain));
  if (!path || path->isEmpty()) return std::nullopt;
  const qsizetype slash = path->lastIndexOf(QLatin1Char('/'));
  const std::optional<QString> inside = ProvisioningNames::fileInside(logosFolder(), path->mid(slash + 1));
  if (!inside || *inside != QDir::cleanPath(*path)) return std::nullopt;
  return inside;
}

QString BrandingService::storedLogo(const QString& domain) {
  const std::optional<QString> path = storedPath(domain);
  return path && QFile::exists(*path) ? *path : LogoManager::kDefaultLogo;
}

void BrandingService::clearCustomLogo(const QString& domain) {
  // The path has to be read before its key is removed below. A file that cannot be deleted is only
  // logged, and the keys still go, so the next request carries no logo_version.
  if (const std::optional<QString> path = storedPath(domain); path && QFile::exists(*path) && !QFile::remove(*path)) {
    log_.warning(kModule, QStringLiteral("Failed to delete logo file: ") + *path);
  }
  storage_.remove(pathKey(domain));
  storage_.remove(versionKey(domain));
  storage_.remove(typeKey(domain));
  logos_.resetToDefaultLogo();
}

// Unlike clearCustomLogo, this leaves the stored file and keys in place. After a passing network
// failure a later answer of "not updated" can bring the stored logo back.
void BrandingService::failed(const QString& domain, const QString& what, Done done) {
  log_.write(LogLevel::Warning, kModule, QStringLiteral("Logo update failed for domain: ") + domain, what);
  logos_.resetToDefaultLogo();
  if (done) done(LogoManager::kDefaultLogo);
}

void BrandingService::checkAndUpdateBranding(const QString& domain, const std::optional<QJsonObject>& provisioning,
                                             QObject* context, Done done) {
  // The weak pointer drops the callback if the caller is destroyed before the answer comes; the
  // logo update itself still completes. A null context also means done is not called.
  QPointer<QObject> caller(context);
  Done finish = [caller, done](const QString& path) {
    if (caller && done) done(path);
  };
  // A missing level reads as an empty object and a missing text as an empty string, so no
  // provisioning, no "url" and no "branding" all end in the same empty url.
  const QString url = provisioning ? provisioning->value(QStringLiteral("url"))
                                         .toObject()
                                         .value(QStringLiteral("branding"))
                                         .toString()
                                   : QString();
  if (url.isEmpty()) {
    log_.debug(kModule, QStringLiteral("Branding not supported for domain: ") + domain);
    clearCustomLogo(domain);
    queueCall(this, [finish] { finish(LogoManager::kDefaultLogo); });
    return;
  }
  // provisioning holds a value here, because a non-empty url can only have come from it.
  const QString appId = provisioning->value(QStringLiteral("app_id")).toString();
  if (appId.isEmpty()) {
    queueCall(this, [this, domain, finish] { failed(domain, QStringLiteral("app_id is required for authentication"), finish); });
    return;
  }

  QJsonObject body{{QStringLiteral("domain"), domain}, {QStringLiteral("type"), QStringLiteral("windows")}};
  // With no stored version the field is left out rather than sent empty.
  if (const std::optional<QString> version = storage_.getString(versionKey(domain)); version && !version->isEmpty()) {
    body.insert(QStringLiteral("logo_version"), *version);
  }
  CloudRequest request;
  request.method = CloudRequest::Method::Post;
  request.url = QUrl(url);
  request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  request.timeout = 15s;
  request.maxBodyBytes = kMaxLogoBytes;
  request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
  // Computed from the exact body bytes and the address's path without host or query, so body and
  // url must be final before this line; changing either afterwards would leave headers that no
  // longer match the request.
  request.headers.append(
      security_.buildAuthHeaders(request.body, request.url.path(), ApiSecurityService::Options{appId, true}));
  http_.send(request, this, [this, domain, finish](const CloudResponse& response) {
    if (!response.answered() || response.status != 200) {
      return failed(domain, QStringLiteral("Logo API call failed: ") + statusText(response), finish);
    }
    const std::optional<QJsonObject> answer = ApiResponse::parseObject(response.body);
    if (!answer) return failed(domain, QStringLiteral("Logo API answer is not a JSON object"), finish);
    // A missing version is only logged at this point, since process looks at it only when the
    // answer brings a new SVG logo.
    const QString version = answer->value(QStringLiteral("version")).toString();
    if (version.isEmpty()) log_.info(kModule, QStringLiteral("Logo answer carries no version for domain: ") + domain);
    process(domain, *answer, version, finish);
  });
}

void BrandingService::process(const QString& domain, const QJsonObject& answer, const QString& version, Done done) {
  // Only a JSON true counts: a missing field, the text "true" or the number 1 all mean not
  // updated. The stored logo is then shown, or the default when its file is gone.
  if (answer.value(QStringLiteral("updated")) != QJsonValue(true)) {
    const QString path = storedLogo(domain);
    logos_.setLogoPath(path);
    return done(path);
  }
  const QJsonObject logo = answer.value(QStringLiteral("logo")).toObject();
  const QString url = logo.value(QStringLiteral("url")).toString();
  const QString type = logo.value(QStringLiteral("type")).toString();
  if (url.isEmpty() || type.toLower() != QLatin1String("svg")) {
    log_.info(kModule, QStringLiteral("No SVG logo for domain, using the default: ") + domain);
    clearCustomLogo(domain);
    return done(LogoManager::kDefaultLogo);
  }
  // The version becomes part of the file name in save, so it is checked before anything is
  // downloaded.
  if (!ProvisioningNames::isSafePart(version)) {
    log_.warning(kModule, QStringLiteral("Logo version is not a safe file name for domain: ") + domain);
    clearCustomLogo(domain);
    return done(LogoManager::kDefaultLogo);
  }
  CloudRequest request;
  request.url = QUrl(url);
  request.timeout = 15s;
  request.maxBodyBytes = kMaxLogoBytes;
  http_.send(request, this, [this, domain, version, done](const CloudResponse& response) {
    // Stays empty on success. The body is parsed as SVG only after a 200 answer, so an error page
    // is reported by its status and not as a bad image.
    QString problem;
    if (!response.answered() || response.status != 200) {
      problem = QStringLiteral("Failed to download logo: ") + statusText(response);
    } else if (!isLoadableSvg(response.body)) {
      problem = QStringLiteral("Downloaded file is not a valid SVG");
    }
    if (problem.isEmpty()) {
      save(domain, version, response.body);
    } else {
      log_.warning(kModule, problem);
      clearCustomLogo(domain);
    }
    // Read back from LogoManager because save can fail and fall back to the default by itself;
    // whichever branch ran, the caller hears what is now shown.
    done(logos_.logoPath());
  });
}

void BrandingService::save(const QString& domain, const QString& version, const QByteArray& svg) {
  const std::optional<QString> path =
      ProvisioningNames::fileInside(logosFolder(), ProvisioningNames::safeDomain(domain) + QLatin1Char('_') + version +
                                                       QStringLiteral(".svg"));
  // Taken before the path key is overwritten below, as the previous file could not be found
  // afterwards.
  const std::optional<QString> old = storedPath(domain);
  // QSaveFile writes to a temporary file and replaces the target on commit, so a half-written logo
  // never appears under the final name. Without a path the object is still built, because the
  // failure branch asks it for its error text.
  QSaveFile file(path.value_or(QString()));
  // The steps run left to right and stop at the first failure: the folder must exist before the
  // file is opened, and commit comes only after all bytes were written.
  if (!path || !QDir().mkpath(logosFolder()) || !file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size() ||
      !file.commit()) {
    log_.write(LogLevel::Warning, kModule, QStringLiteral("Failed to save logo for domain: ") + domain,
               file.errorString());
    clearCustomLogo(domain);
    return;
  }
  // The previous file goes only once the new one is in place. When the same version is saved again
  // both paths are equal, and deleting would remove the logo just written.
  if (old && *old != *path && QFile::exists(*old)) QFile::remove(*old);
  // The keys are written after the commit, so they do not name a file that failed to be saved.
  storage_.setString(versionKey(domain), version);
  storage_.setString(typeKey(domain), QStringLiteral("svg"));
  storage_.setString(pathKey(domain), *path);
  logos_.setLogoPath(*path);
  log_.info(kModule, QStringLiteral("Logo updated for domain: ") + domain + QStringLiteral(" (version: ") + version +
                         QLatin1Char(')'));
}

}  // namespace zelvane::client
