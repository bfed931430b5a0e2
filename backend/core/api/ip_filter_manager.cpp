/*
 * Holds one set of inclusive and exclusive CIDR rules with the domain and version it was loaded
 * for, and replaces it as a whole. A reload compares domain and version, parses the JSON, checks
 * the rules, and only then takes the exclusive lock to swap everything in. Readers share the lock,
 * so they see either the old set or the new one. A failed reload returns its error before the swap
 * and leaves the set in force.
 */
#include "api/ip_filter_manager.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "common/ip_network.h"

namespace zelvane::api {
namespace {

using common::Int;
using common::String;

// The text elements of an array, in order; anything else gives none.
std::vector<std::string> TextElements(const nlohmann::json& document, const char* key) {
  std::vector<std::string> texts;
  const auto found = document.find(key);
  if (found == document.end() || !found->is_array()) return texts;
  for (const nlohmann::json& element : *found) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

// Stops at the first rule that does not parse. The index counts the text elements only: for [5,
// "x"] the bad rule has index 0.
common::Error CheckRules(const std::vector<std::string>& rules, const char* kind) {
  for (std::size_t index = 0; index < rules.size(); ++index) {
    if (!common::ParseIpNetwork(rules[index])) {
      return common::MakeError("invalid " + std::string(kind) + " CIDR rule at index " + std::to_string(index) + ": " +
                               rules[index]);
    }
  }
  return common::Error();
}

}  // namespace

IpFilterManager::IpFilterManager(common::LoggerPtr log) : log_(std::move(log)) {}

engine::IpFilterRules IpFilterManager::GetCurrentRules() const {
  std::shared_lock lock(mutex_);
  // Lists and version are read under one lock, so the version belongs to the rules beside it.
  return engine::IpFilterRules{inclusive_rules_, exclusive_rules_, current_version_};
}

bool IpFilterManager::HasRules() const {
  std::shared_lock lock(mutex_);
  return !inclusive_rules_.empty() || !exclusive_rules_.empty();
}

common::Error IpFilterManager::ReloadIpFilter(const std::string& data, const std::string& domain,
                                              const std::string& version) {
  {
    std::shared_lock lock(mutex_);
    // Both must match: the same version under another domain is loaded. The shared lock ends
    // before parsing starts, so a long document holds up no writer.
    if (domain == current_domain_ && version == current_version_) {
      log_->Info("IP filter version unchanged, skipping reload", String("domain", domain), String("version", version));
      return common::Error();
    }
  }

  // The parser's own messages quote the text around the fault, and even its position tells
  // something of the file: the answer says only that the JSON is invalid, the log where.
  nlohmann::json document;
  // parse_error derives from the library's exception class, so its handler has to come first to be
  // reached.
  try {
    document = nlohmann::json::parse(data);
  } catch (const nlohmann::json::parse_error& error) {
    log_->Error("Failed to parse IP filter JSON", String("domain", domain), String("version", version),
                common::Any("data_length", data.size()), common::Any("byte", error.byte));
    return common::WrapError("failed to parse IP filter raw data", common::MakeError("invalid JSON"));
  } catch (const nlohmann::json::exception&) {
    // The parser's other failure: a number beyond what a double holds.
    return common::WrapError("failed to parse IP filter raw data", common::MakeError("invalid JSON: number out of range"));
  }
  // On an array such as [], find would give end() and the load would go on to replace the rules
  // with empty lists.
  if (!document.is_object()) {
    return common::WrapError("failed to parse IP filter raw data", common::MakeError("the document is not a JSON object"));
  }

  std::string file_version;
  if (const auto found = document.find("version"); found != document.end() && found->is_string()) {
    file_version = found->get<std::string>();
  }
  const auto updated_field = document.find("updated");
  const bool updated = updated_field != document.end() && updated_field->is_boolean() && updated_field->get<bool>();
  std::vector<std::string> inclusive = TextElements(document, "inclusive");
  std::vector<std::string> exclusive = TextElements(document, "exclusive");

  // A mismatch is only logged. The requested version is the one stored, since the next reload is
  // compared with it.
  if (file_version != version) {
    log_->Warn("IP filter version mismatch", String("request_version", version), String("file_version", file_version));
  }

  common::Error invalid = CheckRules(inclusive, "inclusive");
  if (!invalid) invalid = CheckRules(exclusive, "exclusive");
  if (invalid) return common::WrapError("invalid CIDR rules", invalid);

  // Counted before the moves below, after which the sizes of these vectors say nothing.
  const auto inclusive_count = static_cast<std::int64_t>(inclusive.size());
  const auto exclusive_count = static_cast<std::int64_t>(exclusive.size());
  std::size_t old_inclusive_count = 0;
  std::size_t old_exclusive_count = 0;
  {
    std::unique_lock lock(mutex_);
    old_inclusive_count = inclusive_rules_.size();
    old_exclusive_count = exclusive_rules_.size();
    current_domain_ = domain;
    current_version_ = version;
    inclusive_rules_ = std::move(inclusive);
    exclusive_rules_ = std::move(exclusive);
  }
  log_->Info("IP filter configuration loaded to memory", String("domain", domain), String("version", version),
             Int("inclusive_count", inclusive_count), Int("exclusive_count", exclusive_count),
             common::Any("updated", updated));
  // Compares sizes only, so three rules replaced by three others log no change.
  if (static_cast<std::int64_t>(old_inclusive_count) != inclusive_count ||
      static_cast<std::int64_t>(old_exclusive_count) != exclusive_count) {
    log_->Info("IP filter rules changed in memory", Int("old_inclusive_count", static_cast<std::int64_t>(old_inclusive_count)),
               Int("new_inclusive_count", inclusive_count),
               Int("old_exclusive_count", static_cast<std::int64_t>(old_exclusive_count)),
               Int("new_exclusive_count", exclusive_count));
  }
  return common::Error();
}

void IpFilterManager::ClearRules() {
  {
    std::unique_lock lock(mutex_);
    // Domain and version go too; otherwise a reload of the same version would be skipped and the
    // rules would stay empty.
    current_domain_.clear();
    current_version_.clear();
    inclusive_rules_.clear();
    exclusive_rules_.clear();
  }
  log_->Info("IP filter rules cleared");
}

}  // namespace zelvane::api
