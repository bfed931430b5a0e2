/*
 * Signs a POST for the cloud: the body is hashed, joined with path, time and nonce into one text,
 * and that text goes through an HMAC. buildAuthHeaders picks the id and its secret, then gives the
 * same timestamp and nonce to canonicalString and to the headers, so the receiver can rebuild the
 * signed text.
 */
#include "services/cloud/api_security_service.h"

#include <chrono>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include "client_build_settings.h"

namespace zelvane::client {
namespace {

namespace settings = zelvane::build::client;

QByteArray bytesOf(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

QByteArray secureNonce() {
  QByteArray nonce(16, Qt::Uninitialized);
  QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
  return nonce;
}

}  // namespace

// The clock is kept by reference and must outlive this object. An empty nonce source would throw
// when called, so it is replaced here.
ApiSecurityService::ApiSecurityService(const Clock& clock, NonceSource nonces)
    : clock_(clock), nonces_(nonces ? std::move(nonces) : NonceSource(secureNonce)) {}

QByteArray ApiSecurityService::canonicalString(const QByteArray& body, const QString& path, const QString& timestamp,
                                               const QString& nonce) {
  const QByteArray bodyDigest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
  // The empty third element keeps its separator, so two newlines follow the path; none follows the
  // nonce.
  return QByteArrayList{"POST", path.toUtf8(), QByteArray(), bodyDigest, timestamp.toUtf8(), nonce.toUtf8()}.join('\n');
}

QByteArray ApiSecurityService::sign(const QByteArray& message, const QByteArray& secret) {
  return QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha256).toHex();
}

QByteArray ApiSecurityService::saasSecretFor(const QString& appId) {
  if (appId == QLatin1String("saas-zelvane") || appId == QLatin1String("saas-korbine")) {
    return bytesOf(settings::kSaasFallbackSecret);
  }
  if (appId == QLatin1String("zelvane")) return bytesOf(settings::kSaasPatternSecret);
  // Other ids get a derived secret: the first 24 of the 64 hex characters, used as text and not
  // decoded.
  return sign(appId.toUtf8(), bytesOf(settings::kSaasSecretSalt)).left(24);
}

ApiSecurityService::Headers ApiSecurityService::buildAuthHeaders(const QByteArray& body, const QString& path,
                                                                 const Options& options) const {
  const QByteArray appId = options.customAppId ? options.customAppId->toUtf8() : bytesOf(settings::kSigningWindows.app_id);
  const QByteArray secret =
      options.useSaasSecret ? saasSecretFor(QString::fromUtf8(appId)) : bytesOf(settings::kSigningWindows.secret);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
  const QString timestamp = QString::number(seconds);
  const QByteArray nonceBytes = nonces_();
  // 16 bytes become 32 hex characters; the signature covers this text, not the raw bytes.
  const QString nonce = QString::fromLatin1(nonceBytes.toHex());
  return {{"X-Auth-AppId", appId},
          {"X-Auth-Timestamp", timestamp.toUtf8()},
          {"X-Auth-Nonce", nonce.toUtf8()},
          {"X-Auth-Sign", sign(canonicalString(body, path, timestamp, nonce), secret)}};
}

}  // namespace zelvane::client
