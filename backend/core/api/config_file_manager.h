#pragma once

// The encrypted server-list and IP-filter files that the UI downloads and stores, read on request:
// decrypted, loaded into the server directory or the IP-filter rule set, and everything cleared
// when a reload fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "api/ip_filter_manager.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/user_id.h"
#include "directory/manager.h"

namespace zelvane::api {

// The owner of a file (the link itself, not its target), or none when unknown. The app passes
// platform::FileOwner; the portable core cannot ask the OS.
using FileOwnerLookup = std::function<std::optional<common::FileOwnership>(const std::filesystem::path&)>;
// Whether a file owned by `owner` may be read for this request. Files of the system get no
// exemption: the API allows each caller only its own (root's files thus only to root).
using FileOwnerPolicy = std::function<bool(const common::UserId& owner)>;

// The request names the file by path, so only a regular file (not a link, directory, device or
// FIFO) of at most this size is read, and only when its owner passes the request's policy.
inline constexpr std::uintmax_t kMaxConfigFileSize = 16 * 1024 * 1024;

class ConfigFileManager {
 public:
  ConfigFileManager(common::LoggerPtr log, directory::Manager* server_manager, FileOwnerLookup file_owner = {});

  IpFilterManager& GetIpFilterManager() { return ip_filter_manager_; }

  // Each may be called from any thread. An empty `owner_allowed` accepts any owner; a non-empty
  // one refuses every file when the manager has no FileOwnerLookup. Error texts quote neither the
  // decoded bytes nor positions inside the file.
  common::Error ReloadServerList(const std::string& domain, const std::string& version, const std::string& file_path,
                                 const std::string& device_uuid, const std::string& service_type,
                                 const FileOwnerPolicy& owner_allowed = {});
  common::Error ReloadIpFilter(const std::string& domain, const std::string& version, const std::string& file_path,
                               const std::string& device_uuid, bool clear_cache,
                               const FileOwnerPolicy& owner_allowed = {});
  common::Error ClearIpFilterCache(const std::string& domain);
  common::Result<std::string> DecryptConfigFile(const std::string& file_path, const std::string& domain,
                                                const std::string& service_type, const std::string& version,
                                                const std::string& device_uuid,
                                                const FileOwnerPolicy& owner_allowed = {}) const;

 private:
  common::Result<std::string> readConfigFile(const std::filesystem::path& path, const FileOwnerPolicy& owner_allowed) const;
  common::Error checkOwner(const std::filesystem::path& path, const FileOwnerPolicy& owner_allowed) const;
  common::Error reloadServerList(const std::string& domain, const std::string& version, const std::string& file_path,
                                 const std::string& device_uuid, const std::string& service_type,
                                 const FileOwnerPolicy& owner_allowed);
  common::Error reloadIpFilter(const std::string& domain, const std::string& version, const std::string& file_path,
                               const std::string& device_uuid, const FileOwnerPolicy& owner_allowed);
  void clearServerListOnFailure();

  common::LoggerPtr log_;
  directory::Manager* server_manager_;
  FileOwnerLookup file_owner_;
  IpFilterManager ip_filter_manager_;
  mutable std::shared_mutex version_mutex_;
  std::string current_domain_;
  std::string current_server_list_version_;
};

}  // namespace zelvane::api
