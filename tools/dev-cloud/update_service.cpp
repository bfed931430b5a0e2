/*
 * Builds the two replies behind a client update: the JSON answer to an update check and the
 * installer bytes themselves. The check resolves the request's domain to an organisation, compares
 * dotted versions and, if the offer is newer, describes the installer with its size, digest and
 * signature. The download URL ends in the offered version, and that version is the key by which
 * the second reply finds the organisation again. A fault kind from the caller selects deliberate
 * deviations; nothing is remembered between calls.
 */
#include "update_service.h"

#include <array>
#include <charconv>
#include <vector>

#include <openssl/evp.h>

#include "json_body.h"
#include "request_signature.h"

namespace zelvane::devcloud {
namespace {

// The parts are views into `version`, so its text must outlive them. There is at least one part:
// "" gives one empty part, and "1..2" gives "1", "" and "2".
std::vector<std::string_view> Parts(std::string_view version) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = version.find('.', start);
    parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The whole part must be digits: "12a" stops before the end, "" has none and a value too large for
// the type reports an error. Each of these gives nullopt, which sends the caller to its text
// comparison.
std::optional<unsigned long long> Number(std::string_view part) {
  unsigned long long value = 0;
  auto [next, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || error != std::errc() || next != part.data() + part.size()) return std::nullopt;
  return value;
}

// Other bytes than the installer's, for the faults that must not verify.
std::string Altered(std::string bytes) {
  // An empty installer has no first byte to flip, so a single byte takes its place and the digest
  // still differs.
  if (bytes.empty()) return std::string(1, '\x01');
  bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
  return bytes;
}

// The digest a client must refuse: MD5 proves nothing against a chosen installer.
std::string Md5Hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The braces append two characters per byte, high half first: 0xAF becomes "af".
  for (unsigned i = 0; i < size; ++i) hex += {kDigits[digest[i] >> 4], kDigits[digest[i] & 0x0f]};
  return hex;
}

}  // namespace

// The first differing part decides: for "1.10.0" against "1.9.2" the leading 1s tie and 10 > 9
// gives true.
bool IsNewerVersion(std::string_view offered, std::string_view installed) {
  const auto a = Parts(offered);
  const auto b = Parts(installed);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // A missing part counts as "0", so "1.2" and "1.2.0" are equal and neither is newer.
    const std::string_view x = i < a.size() ? a[i] : "0";
    const std::string_view y = i < b.size() ? b[i] : "0";
    const auto nx = Number(x);
    const auto ny = Number(y);
    if (nx && ny) {
      if (*nx != *ny) return *nx > *ny;
    } else if (x != y) {
      return x > y;
    }
  }
  return false;
}

CloudReply UpdateCheckReply(const Organisations& organisations, const UpdateSigner& signer,
                            std::string_view base_url, std::string_view body, FaultKind fault) {
  const auto request = ParseJsonBody(body);
  // `value` throws on anything but an object, hence the test for one first. A missing key turns
  // into null, which is not a string.
  if (!request.is_object() || !request.value("version", nlohmann::json()).is_string() ||
      !request.value("domain", nlohmann::json()).is_string()) {
    return ErrorReply(400, 400, "Invalid update request", "expected {\"type\", \"version\", \"domain\"}");
  }
  const Organisation* org = organisations.Resolve(request["domain"].get<std::string>());
  if (!org || !org->update || !IsNewerVersion(org->update->version, request["version"].get<std::string>())) {
    return JsonReply(200, {{"updateAvailable", false}});
  }
  const UpdateOffer& update = *org->update;
  const std::string& installer = update.installer;
  std::string download_url = std::string(base_url) + "/installer/" + update.version;
  // Position 4 is the "s" of "https"; a base URL with another scheme is left as it is.
  if (fault == FaultKind::kHttpUrl && download_url.rfind("https://", 0) == 0) download_url.erase(4, 1);
  nlohmann::json offer = {
      {"updateAvailable", true},
      {"version", update.version},
      {"downloadUrl", download_url},
      {"hash", Sha256Hex(fault == FaultKind::kWrongHash ? Altered(installer) : installer)},
      {"hashType", "SHA-256"},
      {"releaseNotes", {{"en", update.notes_en}, {"zh", update.notes_zh}}},
      {"forceUpdate", update.force},
      {"fileSize", installer.size()},
      {"signature", signer.SignBase64(fault == FaultKind::kWrongSignature ? Altered(installer) : installer)}};
  if (fault == FaultKind::kMd5Only) {
    offer["hash"] = Md5Hex(installer);
    offer["hashType"] = "MD5";
  }
  return JsonReply(200, offer);
}

CloudReply InstallerReply(const Organisations& organisations, std::string_view version, FaultKind fault) {
  const Organisation* org = organisations.FindByUpdateVersion(version);
  // The lookup must return an organisation that has an update, because the reply dereferences
  // `org->update`.
  if (!org) return ErrorReply(404, 404, "No such installer", version);
  const bool altered = fault == FaultKind::kWrongHash || fault == FaultKind::kWrongSignature;
  return {200, "application/octet-stream", altered ? Altered(org->update->installer) : org->update->installer};
}

}  // namespace zelvane::devcloud
