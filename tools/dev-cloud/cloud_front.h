#pragma once

// The HTTPS side of the cloud: logs each request, takes the endpoint's fault and turns the
// service's answer into what is sent (or not sent).

#include "cloud_service.h"
#include "fault_table.h"
#include "http_server.h"

namespace zelvane::devcloud {

// The size of an "oversize" body: larger than any cap of the UI (4 MiB at most).
inline constexpr std::uint64_t kOversizeBytes = 100ull * 1024 * 1024;

class CloudFront {
 public:
  CloudFront(CloudService& service, FaultTable& faults, RequestLog& log)
      : service_(service), faults_(faults), log_(log) {}

  Answer Handle(const HttpRequest& request);

 private:
  CloudService& service_;
  FaultTable& faults_;
  RequestLog& log_;
};

}  // namespace zelvane::devcloud
