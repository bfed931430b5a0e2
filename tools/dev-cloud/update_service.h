#pragma once

// The update service: POST .../update/check answers whether an organisation offers a newer
// client, with the installer's digest and Ed25519 signature; GET /installer/<version> serves it.

#include <string>
#include <string_view>

#include "cloud_reply.h"
#include "fault_table.h"
#include "organisations.h"
#include "update_signer.h"

namespace zelvane::devcloud {

// True when dotted version `offered` is newer than `installed` ("1.10.0" > "1.9.2"; parts that
// are not numbers compare as texts).
bool IsNewerVersion(std::string_view offered, std::string_view installed);

// `body` is {"type", "version", "domain"}. kWrongHash and kWrongSignature make the answer's
// "hash" or "signature" those of other bytes; kMd5Only gives the MD5 digest (hash type "MD5");
// kHttpUrl an http:// download address.
CloudReply UpdateCheckReply(const Organisations& organisations, const UpdateSigner& signer,
                            std::string_view base_url, std::string_view body, FaultKind fault);

// kWrongHash and kWrongSignature serve the installer with its first byte changed.
CloudReply InstallerReply(const Organisations& organisations, std::string_view version, FaultKind fault);

}  // namespace zelvane::devcloud
