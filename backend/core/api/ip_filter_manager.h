#pragma once

// The IP-filter rule set of the organisation, held in memory and served to the routing code.

#include <shared_mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "engine/engine_types.h"

namespace zelvane::api {

class IpFilterManager final : public engine::IpFilterProvider {
 public:
  explicit IpFilterManager(common::LoggerPtr log);

  engine::IpFilterRules GetCurrentRules() const override;
  bool HasRules() const override;

  // Loads a rule set from the decrypted JSON document unless `domain` and `version` are those in
  // memory. An invalid CIDR rule rejects the whole set and changes nothing.
  common::Error ReloadIpFilter(const std::string& data, const std::string& domain, const std::string& version);
  void ClearRules();

 private:
  common::LoggerPtr log_;
  mutable std::shared_mutex mutex_;
  std::string current_domain_;
  std::string current_version_;
  std::vector<std::string> inclusive_rules_;
  std::vector<std::string> exclusive_rules_;
};

}  // namespace zelvane::api
