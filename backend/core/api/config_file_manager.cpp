/*
 * Reads an encrypted file named by a request, checks it, decrypts it and hands the plain text to
 * the server directory or the IP-filter rules. The public reload methods log the request and run a
 * private counterpart inside a catch-all, so an exception ends in the same clearing as an ordinary
 * error. The domain and version of the last loaded server list are kept under version_mutex_ and
 * let a repeated request return early. A failed reload of either kind empties the servers, the
 * filter rules and that pair together, so the two kinds are not independent.
 */
#include "api/config_file_manager.h"

#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include "common/panic_logger.h"
#include "config/credential.h"
#include "directory/provider.h"

namespace zelvane::api {
namespace {

namespace fs = std::filesystem;
using common::Any;
using common::Field;
using common::MakeError;
using common::String;
using common::WrapError;

// Only a regular file, named directly: a link could point anywhere, and reading a FIFO or device
// would block or never end.
common::Error CheckFileType(const fs::path& path) {
  // The status is that of the entry itself, not of a link's target, which is what lets the link
  // test below succeed. A missing file is refused as well: through ec, or because its type is not
  // that of a regular file.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) return MakeError("open " + path.string() + ": " + ec.message());
  if (fs::is_symlink(status)) return MakeError("open " + path.string() + ": is a symbolic link");
  if (!fs::is_regular_file(status)) return MakeError("open " + path.string() + ": not a regular file");
  return common::Error();
}

// Shared by the check before the open and the one during the read, so both give the same text. The
// limit is inclusive: 16 * 1024 * 1024 = 16777216 bytes pass, one byte more is refused.
common::Error TooLarge(const fs::path& path) {
  return MakeError("open " + path.string() + ": larger than " + std::to_string(kMaxConfigFileSize) + " bytes");
}

// Base64 never holds whitespace; a line end added by an editor or a shell is not part of the text.
std::string_view TrimAsciiSpace(std::string_view text) {
  // For " QUJD\r\n" the first kept index is 1 and the last is 4, so 4 - 1 + 1 = 4 characters
  // remain. Blank text has to leave early, because substr throws when it starts at npos. The
  // result points into the caller's text and must not outlive it.
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// True only when nothing exists at the path. A dangling link counts as present, and other lookup
// errors give false too; both are then reported by CheckFileType when the file is read.
bool NotFound(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace

// log_ is declared before ip_filter_manager_ and so is ready when the latter is built from it. The
// server manager is not owned and may be null, in which case updates of the directory are skipped.
ConfigFileManager::ConfigFileManager(common::LoggerPtr log, directory::Manager* server_manager, FileOwnerLookup file_owner)
    : log_(log->WithModule("config-file")),
      server_manager_(server_manager),
      file_owner_(std::move(file_owner)),
      ip_filter_manager_(log_) {}

// Without a policy the owner is not even looked up. With one, an owner that cannot be determined
// is refused before the policy is asked, so the policy only ever judges a known user.
common::Error ConfigFileManager::checkOwner(const fs::path& path, const FileOwnerPolicy& owner_allowed) const {
  if (!owner_allowed) return common::Error();
  const std::optional<common::FileOwnership> owner = file_owner_ ? file_owner_(path) : std::nullopt;
  if (!owner) return MakeError("open " + path.string() + ": owner unknown");
  if (!owner_allowed(owner->user)) {
    return MakeError("open " + path.string() + ": owned by user " + owner->user + ", which is not allowed");
  }
  return common::Error();
}

// An Error tests true when it holds a failure, a Result when it holds a value, so the two kinds of
// check in this class read in opposite ways.
common::Result<std::string> ConfigFileManager::readConfigFile(const fs::path& path,
                                                              const FileOwnerPolicy& owner_allowed) const {
  if (common::Error error = CheckFileType(path)) return error;
  if (common::Error error = checkOwner(path, owner_allowed)) return error;
  std::error_code ec;
  // On failure file_size returns the largest possible value, which would look like a huge file.
  // Testing ec after the call keeps such a failure from being reported as a size problem; the open
  // or the later checks deal with it.
  if (fs::file_size(path, ec) > kMaxConfigFileSize && !ec) return TooLarge(path);

  std::ifstream in(path, std::ios::binary);
  if (!in) return MakeError("open " + path.string() + ": cannot be opened");
  // The size is checked again while reading: the file may grow after the check above.
  std::string content;
  char chunk[64 * 1024];
  // The last, short chunk makes read fail, yet gcount still tells how much arrived. A file of
  // 100000 bytes comes as 65536 and then 34464; the next pass gets 0 and ends the loop. Testing
  // read alone would lose the tail.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxConfigFileSize) return TooLarge(path);
  }
  // Reaching the end also leaves the stream in a failed state, so only bad() tells a real read
  // error from a normal finish.
  if (in.bad()) return MakeError("read " + path.string() + ": input/output error");
  // The entry may have been swapped between the checks and the open; what was read only counts
  // when it is still a regular file of an allowed owner.
  if (common::Error error = CheckFileType(path)) return error;
  if (common::Error error = checkOwner(path, owner_allowed)) return error;
  return content;
}

common::Result<std::string> ConfigFileManager::DecryptConfigFile(const std::string& file_path, const std::string& domain,
                                                                 const std::string& service_type,
                                                                 const std::string& version,
                                                                 const std::string& device_uuid,
                                                                 const FileOwnerPolicy& owner_allowed) const {
  // Nothing is cleared here on failure, as this method is const and can be called on its own; the
  // reload methods do the clearing.
  auto text = readConfigFile(file_path, owner_allowed);
  if (!text) return WrapError("failed to read file", text.GetError());
  auto plain = config::DecryptConfigText(TrimAsciiSpace(*text), domain, service_type, version, device_uuid);
  if (!plain) {
    // The decoder names the offending byte's position, which tells something of the file; the
    // answer goes to the caller, so only the log keeps it.
    log_->Warn("Config file is not valid base64", String("file_path", file_path), Field{"error", plain.GetError()});
    return MakeError("failed to decode base64: invalid encoding");
  }
  return plain;
}

common::Error ConfigFileManager::ReloadServerList(const std::string& domain, const std::string& version,
                                                  const std::string& file_path, const std::string& device_uuid,
                                                  const std::string& service_type, const FileOwnerPolicy& owner_allowed) {
  log_->Info("Received serverlist reload request", String("domain", domain), String("version", version),
             String("file_path", file_path), String("service_type", service_type));
  // Unwinding has released any lock on version_mutex_ before the handler runs, so the clearing can
  // take it again without deadlock. It also undoes a reload that stopped halfway, for example
  // after the directory was updated but before the version was recorded.
  try {
    return reloadServerList(domain, version, file_path, device_uuid, service_type, owner_allowed);
  } catch (...) {
    log_->Error("PANIC during serverlist reload", String("panic", common::DescribeException(std::current_exception())));
    clearServerListOnFailure();
    // The list is gone now, so the caller must not be told that the reload worked.
    return MakeError("failed to reload serverlist: internal error");
  }
}

common::Error ConfigFileManager::reloadServerList(const std::string& domain, const std::string& version,
                                                  const std::string& file_path, const std::string& device_uuid,
                                                  const std::string& service_type, const FileOwnerPolicy& owner_allowed) {
  {
    // The comparison comes before any look at the file or the device UUID, so repeating the loaded
    // pair succeeds even if the file has since been removed. Both parts must match: the same
    // version under another domain is loaded anew.
    std::shared_lock lock(version_mutex_);
    if (domain == current_domain_ && version == current_server_list_version_) {
      log_->Info("ServerList version unchanged, skipping reload", String("domain", domain), String("version", version));
      return common::Error();
    }
  }
  // From here on each error return clears first, so an old list does not stay in use after a
  // failed reload.
  if (NotFound(file_path)) {
    clearServerListOnFailure();
    return MakeError("serverlist config file not found: " + file_path);
  }
  if (device_uuid.empty()) {
    clearServerListOnFailure();
    return MakeError("device UUID is required in request");
  }
  // The type is an input of the decryption, not just a label: an empty one becomes "serverlist",
  // any other is passed on as given.
  const std::string type = service_type.empty() ? "serverlist" : service_type;
  auto plain = DecryptConfigFile(file_path, domain, type, version, device_uuid, owner_allowed);
  if (!plain) {
    clearServerListOnFailure();
    return WrapError("failed to decrypt serverlist config file", plain.GetError());
  }
  // The file's own port is kept, 0 included.
  auto document = directory::ParseServerList(*plain, 0);
  if (!document) {
    // Only the size: with a wrong key the bytes are noise, and with the right one they are the
    // content of a file the caller named, which is not ours to echo.
    log_->Error("Failed to parse serverlist JSON", String("domain", domain), String("version", version),
                Any("data_length", plain->size()), Field{"error", document.GetError()});
    clearServerListOnFailure();
    return WrapError("failed to reload serverlist", WrapError("failed to parse server list", document.GetError()));
  }
  // Counted now because the next statement moves the servers away.
  const std::size_t count = document->servers.size();
  if (server_manager_ != nullptr) server_manager_->UpdateServersFromConfig(std::move(document->servers), domain, version);
  {
    // Recorded only after the directory has been given the list; the other way round, a parallel
    // request could see the new version and skip while the old servers were still in place. One
    // exclusive lock covers both strings, so a reader cannot pair a new domain with an old
    // version.
    std::unique_lock lock(version_mutex_);
    current_domain_ = domain;
    current_server_list_version_ = version;
  }
  log_->Info("ServerList reloaded successfully", String("domain", domain), String("version", version),
             Any("server_count", count));
  return common::Error();
}

common::Error ConfigFileManager::ReloadIpFilter(const std::string& domain, const std::string& version,
                                                const std::string& file_path, const std::string& device_uuid,
                                                bool clear_cache, const FileOwnerPolicy& owner_allowed) {
  log_->Info("Reloading ipfilter config", String("domain", domain), String("version", version),
             String("file_path", file_path), Any("clear_cache", clear_cache));
  try {
    return reloadIpFilter(domain, version, file_path, device_uuid, owner_allowed);
  } catch (...) {
    log_->Error("PANIC during ipfilter reload", String("panic", common::DescribeException(std::current_exception())));
    clearServerListOnFailure();
    return MakeError("failed to reload ipfilter: internal error");
  }
}

// There is no version comparison here, so the same version is read and applied again on request.
// The service type used for decryption is fixed.
common::Error ConfigFileManager::reloadIpFilter(const std::string& domain, const std::string& version,
                                                const std::string& file_path, const std::string& device_uuid,
                                                const FileOwnerPolicy& owner_allowed) {
  if (NotFound(file_path)) {
    clearServerListOnFailure();
    return MakeError("ipfilter config file not found: " + file_path);
  }
  if (device_uuid.empty()) {
    clearServerListOnFailure();
    return MakeError("device UUID is required in request");
  }
  auto plain = DecryptConfigFile(file_path, domain, "ipfilter", version, device_uuid, owner_allowed);
  if (!plain) {
    clearServerListOnFailure();
    return WrapError("failed to decrypt ipfilter config file", plain.GetError());
  }
  // The rule manager receives the decrypted text as it is and judges its content; a refusal there
  // clears the server list as well.
  if (common::Error error = ip_filter_manager_.ReloadIpFilter(*plain, domain, version)) {
    clearServerListOnFailure();
    return WrapError("failed to reload ipfilter", WrapError("failed to reload IP filter via manager", error));
  }
  log_->Info("IP filter reloaded successfully via manager", String("domain", domain), String("version", version));
  return common::Error();
}

// Unlike the clearing after a failure, this leaves the servers and the recorded version alone. The
// domain only goes to the log, since ClearRules takes none.
common::Error ConfigFileManager::ClearIpFilterCache(const std::string& domain) {
  log_->Info("Clearing IP filter cache", String("domain", domain));
  ip_filter_manager_.ClearRules();
  log_->Info("IP filter cache cleared successfully via manager", String("domain", domain));
  return common::Error();
}

// The version pair goes first, so a request for the old version arriving meanwhile is not skipped
// as unchanged while the list is being emptied. The lock ends before the directory and the rule
// manager are called, so it is not held during their work.
void ConfigFileManager::clearServerListOnFailure() {
  log_->Info("Clearing server list and version tracking due to reload failure");
  {
    std::unique_lock lock(version_mutex_);
    current_server_list_version_.clear();
    current_domain_.clear();
  }
  if (server_manager_ != nullptr) server_manager_->UpdateServersFromConfig({}, "", "");
  ip_filter_manager_.ClearRules();
  log_->Info("Server list, IP filter and version tracking cleared due to reload failure");
}

}  // namespace zelvane::api
