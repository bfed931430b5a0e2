#pragma once

// The X-Auth headers that every request to the organisation's cloud carries: an application id,
// a timestamp, a random nonce and an HMAC-SHA256 signature over a canonical form of the request.
// The secrets are build settings; the cloud knows the same values.

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/clock.h"

namespace zelvane::client {

class ApiSecurityService {
 public:
  using Headers = QList<std::pair<QByteArray, QByteArray>>;
  // 16 random bytes per call.
  using NonceSource = std::function<QByteArray()>;

  struct Options {
    std::optional<QString> customAppId;  // the organisation's id instead of the platform's
    bool useSaasSecret = false;          // sign with the SaaS secret of the id
  };

  // `nonces` defaults to the system's secure random generator.
  explicit ApiSecurityService(const Clock& clock, NonceSource nonces = {});

  // X-Auth-AppId, X-Auth-Timestamp, X-Auth-Nonce, X-Auth-Sign, in that order, for a POST of
  // `body` (its UTF-8 bytes as sent) to `path`.
  Headers buildAuthHeaders(const QByteArray& body, const QString& path, const Options& options) const;
  Headers buildAuthHeaders(const QByteArray& body, const QString& path) const {
    return buildAuthHeaders(body, path, Options{});
  }

  // The six lines "POST", path, "", hex SHA-256 of the body, timestamp, nonce.
  static QByteArray canonicalString(const QByteArray& body, const QString& path, const QString& timestamp,
                                    const QString& nonce);
  // Lower-case hex HMAC-SHA256 of `message` keyed by `secret`.
  static QByteArray sign(const QByteArray& message, const QByteArray& secret);
  static QByteArray saasSecretFor(const QString& appId);

 private:
  const Clock& clock_;
  NonceSource nonces_;
};

}  // namespace zelvane::client
