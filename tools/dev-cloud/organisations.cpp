/*
 * Turns an organisations document into checked Organisation records and finds them by typed name,
 * URL key or update version. Load passes a file's text and directory to Parse, which hands each
 * array item to ParseOrganisation; the small readers below it fill one field each and return an
 * Error that tests true on failure. The first error ends the parse, so a caller gets the complete
 * list or none of it. The lookups return pointers into that list, which must not be used after the
 * Organisations object is replaced or destroyed.
 */
#include "organisations.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "json_body.h"

namespace zelvane::devcloud {
namespace {

using nlohmann::json;

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

common::Result<std::string> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return common::MakeError("cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads the key as a text; `required` makes a missing key an error.
common::Error Text(const json& object, const char* key, std::string& out, bool required) {
  const auto found = object.find(key);
  // A missing optional key leaves `out` untouched, so callers set a default by assigning it
  // beforehand.
  if (found == object.end()) return required ? common::MakeError(std::string("\"") + key + "\" is required") : common::Error();
  if (!found->is_string()) return common::MakeError(std::string("\"") + key + "\" must be a text");
  out = found->get<std::string>();
  return {};
}

// A missing key is no error and adds nothing. Items are appended, so `out` should start empty.
common::Error Texts(const json& object, const char* key, std::vector<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end()) return {};
  if (!found->is_array()) return common::MakeError(std::string("\"") + key + "\" must be an array of texts");
  for (const auto& item : *found) {
    if (!item.is_string()) return common::MakeError(std::string("\"") + key + "\" must be an array of texts");
    out.push_back(item.get<std::string>());
  }
  return {};
}

// Tells three cases apart: a missing key gives no error and a null `out`, a value of another type
// gives an error, and an object gives a pointer into `object`, valid only while that document is
// left unchanged.
common::Error ObjectAt(const json& object, const char* key, const json*& out) {
  const auto found = object.find(key);
  out = nullptr;
  if (found == object.end()) return {};
  if (!found->is_object()) return common::MakeError(std::string("\"") + key + "\" must be an object");
  out = &*found;
  return {};
}

common::Error ParseUpdate(const json& object, const std::optional<std::filesystem::path>& base_dir, UpdateOffer& update) {
  if (auto error = Text(object, "version", update.version, true)) return error;
  std::string file;
  if (auto error = Text(object, "installer_text", update.installer, false)) return error;
  if (auto error = Text(object, "installer_file", file, false)) return error;
  // Equal answers mean both keys are present or neither is. Testing presence and not content lets
  // an empty "installer_text" count as given.
  if (object.contains("installer_text") == object.contains("installer_file")) {
    return common::MakeError("give exactly one of \"installer_text\" and \"installer_file\"");
  }
  if (object.contains("installer_file")) {
    if (!base_dir) return common::MakeError("\"installer_file\" is read only from the file given at start");
    // A relative name is taken from the directory of the organisations file: "setup.bin" beside
    // conf/orgs.json is read as conf/setup.bin, whatever the working directory.
    auto bytes = ReadFile(std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : *base_dir / file);
    if (!bytes) return bytes.GetError();
    update.installer = std::move(*bytes);
  }
  const json* notes = nullptr;
  if (auto error = ObjectAt(object, "release_notes", notes)) return error;
  if (notes) {
    if (auto error = Text(*notes, "en", update.notes_en, false)) return error;
    if (auto error = Text(*notes, "zh", update.notes_zh, false)) return error;
  }
  // The presence test must come first, since operator[] on a const json object requires the key to
  // exist.
  if (object.contains("force")) {
    if (!object["force"].is_boolean()) return common::MakeError("\"force\" must be true or false");
    update.force = object["force"].get<bool>();
  }
  return {};
}

// Takes the server list out of `object`; the rest of it is only read.
common::Error ParseOrganisation(json& object, const std::optional<std::filesystem::path>& base_dir, Organisation& org) {
  // Built once and kept, as compiling a regex is slow. It admits no slash, space or percent sign,
  // so UrlKey has only four characters to rewrite.
  static const std::regex kDomain("^[A-Za-z0-9.\\-@#$_]{1,128}$");
  if (!object.is_object()) return common::MakeError("each organisation must be an object");
  if (auto error = Text(object, "domain", org.domain, true)) return error;
  if (!std::regex_match(org.domain, kDomain)) return common::MakeError("\"domain\" holds characters a domain cannot");
  if (auto error = Texts(object, "short_names", org.short_names)) return error;
  if (auto error = Text(object, "type", org.type, true)) return error;
  if (org.type != "serverlist" && org.type != "saas" && org.type != "controller") {
    return common::MakeError("\"type\" must be \"serverlist\", \"saas\" or \"controller\"");
  }
  // A "serverlist" organisation may leave the id out; the other two types must have one.
  if (auto error = Text(object, "app_id", org.app_id, org.type != "serverlist")) return error;
  // The default when "address" is absent: the Text call below overwrites it only if the key
  // exists.
  org.address = org.domain;
  if (auto error = Text(object, "address", org.address, false)) return error;

  const json* list = nullptr;
  if (auto error = ObjectAt(object, "serverlist", list)) return error;
  if (!list) return common::MakeError("\"serverlist\" is required");
  if (auto error = Text(*list, "version", org.serverlist_version, true)) return error;
  if (!list->contains("servers") || !(*list)["servers"].is_array()) {
    return common::MakeError("\"serverlist\".\"servers\" must be an array");
  }
  // Moves the array out instead of copying it, which is why `object` is not const. It goes through
  // `object` because `list` is a pointer to const; nothing reads "servers" from the document after
  // this.
  org.servers = std::move(object["serverlist"]["servers"]);

  const json* section = nullptr;
  if (auto error = ObjectAt(object, "ipfilter", section)) return error;
  if (section) {
    // emplace() makes the section present even when its lists are empty, so an empty filter stays
    // distinct from no filter.
    IpFilter& filter = org.ipfilter.emplace();
    if (auto error = Text(*section, "version", filter.version, true)) return error;
    if (auto error = Texts(*section, "inclusive", filter.inclusive)) return error;
    if (auto error = Texts(*section, "exclusive", filter.exclusive)) return error;
  }
  if (auto error = ObjectAt(object, "branding", section)) return error;
  if (section) {
    Branding& branding = org.branding.emplace();
    if (auto error = Text(*section, "version", branding.version, true)) return error;
    branding.type = "svg";
    if (auto error = Text(*section, "type", branding.type, false)) return error;
    if (auto error = Text(*section, "svg", branding.content, true)) return error;
  }
  // Checked after both sections are read, so a malformed section is reported before this mismatch.
  if ((org.ipfilter || org.branding) && org.type == "serverlist") {
    return common::MakeError("\"ipfilter\" and \"branding\" need type \"saas\" or \"controller\"");
  }
  if (auto error = ObjectAt(object, "update", section)) return error;
  if (section) {
    // The offer exists before it is filled, but an error makes Parse drop the whole organisation,
    // so a half-read offer is not kept.
    if (auto error = ParseUpdate(*section, base_dir, org.update.emplace())) return common::WrapError("\"update\"", error);
  }
  return {};
}

}  // namespace

// The underscore is escaped as well, which keeps the results distinct: "a@b" gives "a_40_b", while
// a domain really spelled "a_40_b" gives "a_5f_40_5f_b". Letter case is kept.
std::string UrlKey(std::string_view domain) {
  std::string key;
  for (char c : domain) {
    switch (c) {
      case '_': key += "_5f_"; break;
      case '@': key += "_40_"; break;
      case '#': key += "_23_"; break;
      case '$': key += "_24_"; break;
      default: key += c;
    }
  }
  return key;
}

common::Result<Organisations> Organisations::Parse(std::string_view text, const std::optional<std::filesystem::path>& base_dir) {
  json document = ParseJsonBody(text);
  if (document.is_discarded()) {
    return common::MakeError("organisations: not JSON, or nested deeper than " + std::to_string(kMaxJsonBodyDepth) +
                             " levels");
  }
  if (!document.is_object() || !document.contains("organisations") || !document["organisations"].is_array()) {
    return common::MakeError("organisations: expected {\"organisations\": [...]}");
  }
  Organisations result;
  std::set<std::string> names;  // complete domains and short names, lower case: each names one
  for (auto& item : document["organisations"]) {
    Organisation org;
    if (auto error = ParseOrganisation(item, base_dir, org)) {
      // Names the organisation by its domain if that is readable, otherwise by position. Parsing
      // stops at the first error, so the list holds exactly the items before this one: with two
      // accepted, the third is "#3".
      const std::string which = item.is_object() && item.contains("domain") && item["domain"].is_string()
                                    ? item["domain"].get<std::string>()
                                    : "#" + std::to_string(result.list_.size() + 1);
      return common::WrapError("organisation " + which, error);
    }
    std::vector<std::string> own = org.short_names;
    own.push_back(org.domain);
    for (const auto& name : own) {
      // Compares in lower case, as Resolve does, so names that differ only in case collide here. A
      // short name that repeats the organisation's own domain is refused too.
      if (!names.insert(Lower(name)).second) return common::MakeError("organisations: \"" + name + "\" names two");
    }
    result.list_.push_back(std::move(org));
  }
  return result;
}

common::Result<Organisations> Organisations::Load(const std::filesystem::path& file) {
  auto text = ReadFile(file);
  if (!text) return text.GetError();
  // A bare file name has an empty parent path, so "." stands for the working directory.
  return Parse(*text, file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
}

const Organisation* Organisations::Resolve(std::string_view typed) const {
  const std::string wanted = Lower(typed);
  // Every domain starts with the empty string, so without this an empty input would match a sole
  // organisation as a prefix.
  if (wanted.empty()) return nullptr;
  for (const auto& org : list_) {
    if (Lower(org.domain) == wanted) return &org;
  }
  // Exact names are tried across the whole list before prefixes, so a short name "acme" wins even
  // if another organisation's domain begins with "acme".
  for (const auto& org : list_) {
    for (const auto& name : org.short_names) {
      if (Lower(name) == wanted) return &org;
    }
  }
  const Organisation* match = nullptr;
  for (const auto& org : list_) {
    if (Lower(org.domain).starts_with(wanted)) {
      // A second match makes the prefix ambiguous. With alpha.example and alpine.example, "alp"
      // finds nothing and "alph" finds the first.
      if (match) return nullptr;
      match = &org;
    }
  }
  return match;
}

const Organisation* Organisations::FindByUrlKey(std::string_view key) const {
  for (const auto& org : list_) {
    // Compares the encoded forms, so no decoder is needed. Unlike Resolve, this is sensitive to
    // case.
    if (UrlKey(org.domain) == key) return &org;
  }
  return nullptr;
}

const Organisation* Organisations::FindByUpdateVersion(std::string_view version) const {
  for (const auto& org : list_) {
    if (org.update && org.update->version == version) return &org;
  }
  return nullptr;
}

}  // namespace zelvane::devcloud
