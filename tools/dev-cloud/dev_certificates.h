#pragma once

// The development CA and the HTTPS server certificate it issues, made with OpenSSL at every start:
// a UI under test trusts ca.pem (ZELVANE_CA_FILE) and nothing else changes on the host.

#include <filesystem>
#include <string>

#include "common/error.h"

namespace zelvane::devcloud {

struct CertificateFiles {
  std::filesystem::path ca;       // DIR/ca.pem
  std::filesystem::path cert;     // DIR/server.pem
  std::filesystem::path key;      // DIR/server-key.pem (0600)
};

// Makes a CA (ECDSA P-256, valid 30 days) and a server certificate for IP `listen_ip` and
// DNS:localhost signed by it, and writes the three files into `dir`. The CA's key is not kept.
common::Result<CertificateFiles> MakeDevelopmentCertificates(const std::filesystem::path& dir,
                                                             const std::string& listen_ip);

}  // namespace zelvane::devcloud
