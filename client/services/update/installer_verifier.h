#pragma once

// Whether a downloaded installer is the one the update service offered and the maker signed: its
// SHA-256 digest equals the offer's "hash" (hash type "SHA-256" or "SHA256", any case; any other
// type, MD5 included, never verifies), and the offer's Ed25519 "signature" (standard Base64)
// over the file's bytes checks against the build's update signing key. Both are required. The
// file is read from disk (mapped, not copied into memory).

#include <optional>

#include <QByteArray>
#include <QString>

#include "core/log.h"
#include "services/update/update_info.h"

namespace zelvane::client {

class InstallerVerifier {
 public:
  // `publicKeyPem`: the Ed25519 public key (PEM); one that cannot be read verifies nothing.
  InstallerVerifier(QByteArray publicKeyPem, Log& log);

  // None when the file verifies, else why not (also logged under "UpdateService").
  std::optional<QString> verify(const QString& path, const UpdateInfo& info) const;
  // None when an installer of this offer can verify at all (a SHA-256 digest and a signature of
  // Ed25519's length), else why not: checked before any byte is fetched.
  std::optional<QString> checkOffer(const UpdateInfo& info) const;

 private:
  std::optional<QString> refuse(QString reason) const;
  static QByteArray signatureOf(const UpdateInfo& info);

  QByteArray publicKeyPem_;
  Log& log_;
};

}  // namespace zelvane::client
