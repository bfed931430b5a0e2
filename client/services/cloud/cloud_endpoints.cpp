/*
 * Fills a CloudEndpoints from the build settings, then lets four environment variables replace
 * parts of it if overrides are allowed. Each override is checked in full before it is assigned, so
 * a bad one leaves the earlier value untouched and does not stop the next. File contents pass
 * through readSmallFile and are then parsed as certificates or as a key. Both refusals and
 * accepted overrides are logged with the variable's name.
 */
#include "services/cloud/cloud_endpoints.h"

#include <memory>
#include <optional>
#include <utility>

#include <QFile>
#include <QStringList>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "client_build_settings.h"

namespace zelvane::client {
namespace {

namespace settings = zelvane::build::client;

const QString kModule = QStringLiteral("CloudEndpoints");
const QString kLookupUrls = QStringLiteral("ZELVANE_LOOKUP_URLS");
const QString kUpdateUrls = QStringLiteral("ZELVANE_UPDATE_URLS");
const QString kCaFile = QStringLiteral("ZELVANE_CA_FILE");
const QString kSigningKeyFile = QStringLiteral("ZELVANE_UPDATE_SIGNING_KEY_FILE");
// Far above a PEM bundle of a few certificates or one key.
constexpr qint64 kMaxPemFile = 1024 * 1024;

// The view need not end in a null character, so its size is passed along.
QUrl urlOf(std::string_view text) { return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))); }

bool isHttpsUrl(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// "https://a,https://b": exactly two https URLs.
std::optional<std::pair<QUrl, QUrl>> urlPair(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  const QUrl primary(parts[0].trimmed(), QUrl::StrictMode);
  const QUrl secondary(parts[1].trimmed(), QUrl::StrictMode);
  if (!isHttpsUrl(primary) || !isHttpsUrl(secondary)) return std::nullopt;
  return std::pair{primary, secondary};
}

// Reads one byte past the limit to tell a full file from an oversized one: 1048576 bytes pass,
// 1048577 give nothing. An empty file gives an empty array, which the callers' parsing then turns
// down.
std::optional<QByteArray> readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray content = file.read(kMaxPemFile + 1);
  if (content.size() > kMaxPemFile) return std::nullopt;
  return content;
}

// The BIO reads straight from the array's memory without copying, so `pem` has to outlive it. The
// cast to int relies on the cap in readSmallFile. Parsing alone is not enough: an RSA public key
// parses too and fails on the key type.
bool isEd25519PublicKeyPem(const QByteArray& pem) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())),
                                                      &BIO_free);
  if (!bio) return false;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                                &EVP_PKEY_free);
  return key && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519;
}

void ignored(Log& log, const QString& variable, const QString& why) {
  log.warning(kModule, QStringLiteral("%1 ignored: %2").arg(variable, why));
}

}  // namespace

CloudEndpoints CloudEndpoints::fromBuildSettings(const QProcessEnvironment& environment, Log& log) {
  return resolve(environment, settings::kAllowTestOverrides, log);
}

CloudEndpoints CloudEndpoints::resolve(const QProcessEnvironment& environment, bool allowOverrides, Log& log) {
  CloudEndpoints endpoints;
  endpoints.lookupPrimary = urlOf(settings::kLookupPrimaryUrl);
  endpoints.lookupSecondary = urlOf(settings::kLookupSecondaryUrl);
  endpoints.updatePrimary = urlOf(settings::kUpdatePrimaryUrl);
  endpoints.updateSecondary = urlOf(settings::kUpdateSecondaryUrl);
  endpoints.updateSigningKeyPem = QByteArray(settings::kUpdateSigningPublicKey.data(),
                                             static_cast<qsizetype>(settings::kUpdateSigningPublicKey.size()));

  const QStringList variables{kLookupUrls, kUpdateUrls, kCaFile, kSigningKeyFile};
  // Returns before any override file is opened; variables that are set only cause a warning each.
  if (!allowOverrides) {
    for (const QString& variable : variables) {
      if (environment.contains(variable)) ignored(log, variable, QStringLiteral("this build allows no test overrides"));
    }
    return endpoints;
  }

  const auto overrideUrls = [&](const QString& variable, QUrl& primary, QUrl& secondary) {
    // Tests presence, not content: a variable set to an empty text counts as an override and ends
    // in the warning below.
    if (!environment.contains(variable)) return;
    const auto pair = urlPair(environment.value(variable));
    if (!pair) {
      ignored(log, variable, QStringLiteral("not two https URLs separated by a comma"));
      return;
    }
    // Both URLs change together, so a primary from the environment is never paired with a
    // secondary from the build.
    std::tie(primary, secondary) = *pair;
    log.info(kModule, QStringLiteral("%1 overrides the build's endpoints").arg(variable));
  };
  overrideUrls(kLookupUrls, endpoints.lookupPrimary, endpoints.lookupSecondary);
  overrideUrls(kUpdateUrls, endpoints.updatePrimary, endpoints.updateSecondary);

  if (environment.contains(kCaFile)) {
    const QString path = environment.value(kCaFile);
    const std::optional<QByteArray> pem = readSmallFile(path);
    // A file that could not be read and one without a certificate both end as an empty list, so
    // one check handles them.
    const QList<QSslCertificate> certificates = pem ? QSslCertificate::fromData(*pem, QSsl::Pem) : QList<QSslCertificate>{};
    if (certificates.isEmpty()) {
      ignored(log, kCaFile, QStringLiteral("no PEM certificate could be read from %1").arg(path));
    } else {
      endpoints.extraCaCertificates = certificates;
      // The path is filled in last, so a percent sign in it cannot be taken for a placeholder.
      log.info(kModule, QStringLiteral("%1 adds %2 trusted root(s) from %3").arg(kCaFile).arg(certificates.size()).arg(path));
    }
  }

  if (environment.contains(kSigningKeyFile)) {
    const QString path = environment.value(kSigningKeyFile);
    const std::optional<QByteArray> pem = readSmallFile(path);
    if (!pem || !isEd25519PublicKeyPem(*pem)) {
      ignored(log, kSigningKeyFile, QStringLiteral("no Ed25519 public key (PEM) could be read from %1").arg(path));
    } else {
      // Keeps the file's whole text, not a re-encoded key, so anything around the PEM block stays
      // in it.
      endpoints.updateSigningKeyPem = *pem;
      log.info(kModule, QStringLiteral("%1 replaces the update signing key from %2").arg(kSigningKeyFile, path));
    }
  }
  return endpoints;
}

}  // namespace zelvane::client
