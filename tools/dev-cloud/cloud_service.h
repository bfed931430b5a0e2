#pragma once

// The organisation's cloud as the UI sees it: which endpoint a request is for, whether its
// signature holds, and the answer. Transport faults (down, slow, oversize, html, ...) are the
// server's; only the content faults (wrong-hash, wrong-signature) come in here.

#include <optional>
#include <string>
#include <string_view>

#include "cloud_reply.h"
#include "fault_table.h"
#include "organisations.h"
#include "request_signature.h"
#include "update_signer.h"

namespace zelvane::devcloud {

struct CloudRequest {
  std::string method;
  std::string path;  // the request target without its query
  std::string body;
  AuthHeaders auth;
};

// Which endpoint a path is for (kUnknown when none).
Endpoint ClassifyPath(std::string_view path);

class CloudService {
 public:
  // `base_url` ("https://H:P") starts every URL the cloud hands out.
  CloudService(std::string base_url, Organisations organisations, UpdateSigner signer);

  void ReplaceOrganisations(Organisations organisations) { organisations_ = std::move(organisations); }
  const std::string& BaseUrl() const { return base_url_; }

  struct Outcome {
    std::optional<bool> signature_ok;  // none: the request is not signed, or for no organisation
    CloudReply reply;
  };
  Outcome Handle(Endpoint endpoint, const CloudRequest& request, FaultKind content_fault) const;

 private:
  Outcome Lookup(const CloudRequest& request, FaultKind fault) const;
  Outcome SignedDownload(Endpoint endpoint, const CloudRequest& request, FaultKind fault) const;
  CloudReply ServerList(std::string_view path) const;
  CloudReply Logo(std::string_view path) const;
  nlohmann::json LookupData(const Organisation& org) const;

  std::string base_url_;
  Organisations organisations_;
  UpdateSigner signer_;
};

}  // namespace zelvane::devcloud
