#pragma once

// Where the UI finds the organisation's cloud and what it trusts there: the lookup and update
// endpoints (HTTPS base URLs), extra root certificates and the key update signatures are checked
// against. The build settings give them; a build that allows test overrides lets the environment
// replace them (ZELVANE_LOOKUP_URLS, ZELVANE_UPDATE_URLS, ZELVANE_CA_FILE,
// ZELVANE_UPDATE_SIGNING_KEY_FILE). An override that cannot be used is ignored with a warning and
// the build's value stays.

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QUrl>

#include "core/log.h"

namespace zelvane::client {

struct CloudEndpoints {
  QUrl lookupPrimary;
  QUrl lookupSecondary;
  QUrl updatePrimary;
  QUrl updateSecondary;
  // Trusted besides the system's roots; empty in a deployment.
  QList<QSslCertificate> extraCaCertificates;
  // PEM of the Ed25519 public key of update signatures.
  QByteArray updateSigningKeyPem;

  // The build settings, with the environment's overrides when the build allows them.
  static CloudEndpoints fromBuildSettings(const QProcessEnvironment& environment, Log& log);
  // The same with the permission given; what the build's own call uses.
  static CloudEndpoints resolve(const QProcessEnvironment& environment, bool allowOverrides, Log& log);
};

}  // namespace zelvane::client
