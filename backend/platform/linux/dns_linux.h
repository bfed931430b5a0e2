#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/ip_network.h"
#include "common/logger.h"

namespace zelvane::platform {

// The host's DNS as the tunnel sees it: the servers of one link answer every name while it is
// configured; reverting the link gives the host its own DNS back.
class DnsConfigurator {
 public:
  virtual ~DnsConfigurator() = default;
  virtual common::Error SetLinkDns(int index, const std::string& name,
                                   const std::vector<common::IpAddress>& servers) = 0;
  // Nothing to do (and no error) when the link set nothing.
  virtual common::Error RevertLink(int index) = 0;
};

// Through systemd-resolved on the system bus: per-link servers with the routing domain "." so that
// they answer every name; reverting hands the link back to resolved.
class ResolvedDns final : public DnsConfigurator {
 public:
  explicit ResolvedDns(common::LoggerPtr log) : log_(std::move(log)) {}
  common::Error SetLinkDns(int index, const std::string& name, const std::vector<common::IpAddress>& servers) override;
  common::Error RevertLink(int index) override;

 private:
  common::LoggerPtr log_;
};

// By replacing the resolver file. Its original content is kept in a backup file first, so that it
// can be restored on revert, and on the next start when the process died with the file replaced.
// The file is rewritten in place, never renamed over: in a network namespace it is a bind mount.
class ResolvConfDns final : public DnsConfigurator {
 public:
  // Restores a backup that a process before this one left behind (see RestoreLeftover).
  ResolvConfDns(std::filesystem::path resolv_conf, std::filesystem::path backup, common::LoggerPtr log);
  common::Error SetLinkDns(int index, const std::string& name, const std::vector<common::IpAddress>& servers) override;
  common::Error RevertLink(int index) override;

  // The first line of every file this class writes.
  static constexpr const char* kMarker = "# Written by zelvane-service";

 private:
  // A leftover backup is restored only onto the very file it was taken from, and only while that
  // file still holds what this service wrote; otherwise someone has changed the host's DNS since
  // and the backup is stale.
  void RestoreLeftover();
  common::Error Restore();

  const std::filesystem::path resolv_conf_;
  const std::filesystem::path backup_;
  common::LoggerPtr log_;
  std::mutex mutex_;
  std::optional<int> owner_;  // the link whose servers are in the file
  std::string original_;      // the host's file as it was before
};

// The process's DNS configurator: systemd-resolved when it manages the host's resolver file,
// otherwise the file itself, with its backup in `state_directory`.
std::shared_ptr<DnsConfigurator> HostDnsConfigurator(const std::filesystem::path& state_directory,
                                                     const common::LoggerPtr& log);

// The process's one configurator, chosen on first use; the resolver backup lives in "state" beside
// the executable, so a restart after a crash finds it.
std::shared_ptr<DnsConfigurator> SharedDnsConfigurator(const common::LoggerPtr& log);

}  // namespace zelvane::platform
