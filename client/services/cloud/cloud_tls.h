#pragma once

// The TLS configuration of every connection to the cloud: peers verified against the system's
// roots, plus extra roots when a development build is pointed at its own cloud.

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace zelvane::client {

// Without extra roots Qt keeps loading the system's roots on demand. Naming a list switches that
// off, so the system's roots are named too; they are read once per process (reading them takes
// ~150 ms) and shared by every caller.
QSslConfiguration cloudTlsConfiguration(const QList<QSslCertificate>& extraRoots);

}  // namespace zelvane::client
