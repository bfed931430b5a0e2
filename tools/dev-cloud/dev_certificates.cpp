/*
 * Makes a throwaway CA and a server certificate and writes them as PEM files.
 * MakeDevelopmentCertificates calls Issue first for the CA, which signs itself, and then for the
 * server with the CA as issuer. Both exist in memory before WritePem touches the disk, so a
 * failure in OpenSSL leaves earlier files as they were.
 */
#include "dev_certificates.h"

#include <functional>
#include <memory>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace zelvane::devcloud {
namespace {

struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

constexpr long kValiditySeconds = 30L * 24 * 3600;

common::Error OpenSslError(const std::string& action) { return common::MakeError("failed to " + action + " (OpenSSL)"); }

// The context tells OpenSSL where to take key identifiers from: "hash" uses the subject's public
// key, "keyid" the issuer's identifier. X509_add_ext stores a copy, so the extension is freed here
// whether or not adding worked.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself when null) and signed
// with `issuer_key`; `extensions` are {nid, value} pairs added in order.
Cert Issue(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
           std::initializer_list<std::pair<int, std::string>> extensions) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // The top bit is the sign in DER, so a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;  // a positive serial
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  // Writes into the serial the certificate already owns, so only the BIGNUM needs freeing, and
  // BN_free accepts null.
  const bool serial_set = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version numbers count from 0, so 2 means X.509 v3, which extensions require. The start lies an
  // hour back so that a client whose clock is slightly behind still accepts the certificate.
  if (!serial_set || X509_set_version(cert.get(), 2) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  // Runs after the public key is set, because "hash" is computed from it. For a self-signed
  // certificate the subject key identifier must also precede the authority one, which is read back
  // from the same certificate.
  for (const auto& [nid, value] : extensions) {
    if (!AddExtension(cert.get(), issuer ? issuer : cert.get(), nid, value.c_str())) return nullptr;
  }
  // Signing comes last since the signature covers all the fields above. X509_sign returns the
  // signature's size, and 0 on failure.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Opening with "w" empties an existing file, and the directory must already exist. `write` follows
// the PEM_write_bio functions, where 1 means success.
common::Error WritePem(const std::filesystem::path& file, const std::function<int(BIO*)>& write, bool private_file) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(file.c_str(), "w"));
  if (!bio) return common::MakeError("failed to write " + file.string());
  // The mode is changed while the file is still empty, ahead of the key being written.
  if (private_file) {
    std::error_code ignored;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ignored);
  }
  if (write(bio.get()) != 1) return common::MakeError("failed to write " + file.string());
  return {};
}

}  // namespace

common::Result<CertificateFiles> MakeDevelopmentCertificates(const std::filesystem::path& dir,
                                                             const std::string& listen_ip) {
  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return OpenSslError("make keys");
  // pathlen:0 lets this CA issue end certificates but no further CAs.
  Cert ca = Issue(ca_key.get(), "Zelvane development CA", nullptr, ca_key.get(),
                  {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                   {NID_subject_key_identifier, "hash"},
                   {NID_authority_key_identifier, "keyid:always"}});
  if (!ca) return OpenSslError("make the CA certificate");
  Cert server = Issue(server_key.get(), "zelvane-dev-cloud", ca.get(), ca_key.get(),
                      {{NID_basic_constraints, "critical,CA:FALSE"},
                       {NID_key_usage, "critical,digitalSignature"},
                       {NID_ext_key_usage, "serverAuth"},
                       {NID_subject_alt_name, "IP:" + listen_ip + ",DNS:localhost"},
                       {NID_subject_key_identifier, "hash"},
                       {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return OpenSslError("make the server certificate");

  CertificateFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  // The files are written one after another, so a failure can leave the earlier ones in place
  // without the rest.
  if (auto error = WritePem(files.ca, [&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); }, false)) return error;
  if (auto error = WritePem(files.cert, [&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); }, false)) {
    return error;
  }
  if (auto error = WritePem(
          files.key,
          [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); },
          true)) {
    return error;
  }
  return files;
}

}  // namespace zelvane::devcloud
