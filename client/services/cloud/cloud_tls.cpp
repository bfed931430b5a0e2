/*
 * Copies Qt's default TLS configuration, forces peer verification and sets a combined root list
 * only when extra roots are given.
 */
#include "services/cloud/cloud_tls.h"

#include <QSslSocket>

namespace zelvane::client {

QSslConfiguration cloudTlsConfiguration(const QList<QSslCertificate>& extraRoots) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (extraRoots.isEmpty()) return tls;
  // Initialised once, even when threads race here.
  static const QList<QSslCertificate> systemRoots = QSslConfiguration::systemCaCertificates();
  tls.setCaCertificates(systemRoots + extraRoots);
  return tls;
}

}  // namespace zelvane::client
