#pragma once

// One answer of the lookup service, as read from its JSON:
//   {"success": true, "data": {"type", "address", "domain", "serverlistaddress", "timestamp",
//    "latency", "saas_info": {"url": {"serverlist", ...}, "app_id", ...}, "controller_info": {...}}}
//   {"success": false, "error": {"code", "message", "detail", "field"}}
// The server list URL comes from "saas_info"/"controller_info" ."url"."serverlist" for those types
// and from "serverlistaddress" otherwise. Missing texts are empty, a missing latency 0.

#include <optional>
#include <stdexcept>

#include <QJsonObject>
#include <QString>

#include "services/cloud/lookup_error.h"

namespace zelvane::client {

struct LookupResponse {
  // A key that holds a value of another kind than its own (a number for a text, a list for an
  // object): the answer is not of the lookup's shape.
  class FormatError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  bool success = false;
  QString type;
  QString address;
  QString domain;
  QString serverListUrl;
  QString timestamp;
  qint64 latency = 0;
  std::optional<LookupError> error;
  std::optional<QJsonObject> saasInfo;
  std::optional<QJsonObject> controllerInfo;

  // Throws ApiException 1003 "invalid_response" when "data" (successful answer) or "error"
  // (unsuccessful one) is not an object, and FormatError for a value of the wrong kind.
  static LookupResponse fromJson(const QJsonObject& json);

  // Successful, with a type, an address and a domain.
  bool isValid() const;
  // The type compared without regard to case.
  bool isServerListType() const;
  bool isSaasType() const;
  bool isControllerType() const;
};

}  // namespace zelvane::client
