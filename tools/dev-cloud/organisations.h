#pragma once

// The organisations the development cloud serves, read from a JSON file (README.md gives the
// format) and replaced whole through the control API.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace zelvane::devcloud {

struct IpFilter {
  std::string version;
  std::vector<std::string> inclusive;
  std::vector<std::string> exclusive;
};

struct Branding {
  std::string version;
  std::string type;  // the logo's file type as announced ("svg"; others for tests)
  std::string content;
};

struct UpdateOffer {
  std::string version;
  std::string installer;  // the installer's bytes
  std::string notes_en;
  std::string notes_zh;
  bool force = false;
};

struct Organisation {
  std::string domain;  // the complete domain
  std::vector<std::string> short_names;
  std::string type;  // "serverlist", "saas" or "controller"
  std::string app_id;
  std::string address;
  std::string serverlist_version;
  nlohmann::json servers = nlohmann::json::array();  // server objects, handed out as they are
  std::optional<IpFilter> ipfilter;
  std::optional<Branding> branding;
  std::optional<UpdateOffer> update;
};

// The organisation's path segment in the URLs the cloud hands out: the domain with "_", "@", "#"
// and "$" written as "_5f_", "_40_", "_23_", "_24_" (one-to-one, and safe in a URL path).
std::string UrlKey(std::string_view domain);

class Organisations {
 public:
  // Parses a whole organisations file. Installer files are read relative to `base_dir`; without
  // one (a file sent to the control API) they are refused, so callers of the control port cannot
  // make the cloud serve a file of their choosing.
  static common::Result<Organisations> Parse(std::string_view text, const std::optional<std::filesystem::path>& base_dir);
  static common::Result<Organisations> Load(const std::filesystem::path& file);

  // The organisation a typed domain stands for: its complete domain, one of its short names, or
  // a prefix of exactly one complete domain (letters in any case). nullptr when none or several.
  const Organisation* Resolve(std::string_view typed) const;
  const Organisation* FindByUrlKey(std::string_view key) const;
  // The first organisation that offers this update version.
  const Organisation* FindByUpdateVersion(std::string_view version) const;

 private:
  std::vector<Organisation> list_;
};

}  // namespace zelvane::devcloud
