#include "linux/dns_linux.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "common/logger.h"
#include "platform/process.h"

namespace zelvane::platform {
namespace {

using common::Error;
using common::Field;
using common::String;

Error SystemError(const std::string& action, int error_number) {
  return common::MakeError(action + ": " + std::strerror(error_number));
}

common::Result<std::string> ReadWhole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("read " + path.string(), errno);
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int saved = errno;
      ::close(fd);
      return SystemError("read " + path.string(), saved);
    }
    if (got == 0) break;
    content.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

// Truncates and rewrites `path` where it is (a bind mount cannot be renamed over) and syncs it.
Error WriteInPlace(const std::filesystem::path& path, const std::string& content, int flags = 0) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | flags, 0644);
  if (fd < 0) return SystemError("write " + path.string(), errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const int saved = errno;
      ::close(fd);
      return SystemError("write " + path.string(), saved);
    }
    done += static_cast<std::size_t>(wrote);
  }
  const int synced = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  return synced == 0 ? Error() : SystemError("sync " + path.string(), saved);
}

// Writes a new file next to `path` and renames it into place, so a crash leaves the old or the new.
Error WriteReplacing(const std::filesystem::path& path, const std::string& content) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const std::filesystem::path temporary = path.string() + ".tmp";
  if (Error error = WriteInPlace(temporary, content, O_CREAT)) return error;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return SystemError("rename " + path.string(), errno);
  return Error();
}

std::string FileIdentity(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return "";
  return "device " + std::to_string(status.st_dev) + " inode " + std::to_string(status.st_ino);
}

// The original's "search" and "options" lines still apply to the tunnel's servers.
std::string KeptLines(const std::string& original) {
  std::istringstream lines(original);
  std::string kept, line;
  while (std::getline(lines, line)) {
    if (line.rfind("search", 0) == 0 || line.rfind("domain", 0) == 0 || line.rfind("options", 0) == 0) {
      kept += line + "\n";
    }
  }
  return kept;
}

// --- systemd-resolved over the system bus ---

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

constexpr const char* kResolve = "org.freedesktop.resolve1";
constexpr const char* kResolvePath = "/org/freedesktop/resolve1";
constexpr const char* kResolveManager = "org.freedesktop.resolve1.Manager";

common::Result<Bus> OpenSystemBus() {
  sd_bus* raw = nullptr;
  if (const int result = sd_bus_open_system(&raw); result < 0) {
    return SystemError("failed to connect to the system bus", -result);
  }
  return Bus(raw);
}

common::Result<Message> NewResolveCall(sd_bus* bus, const char* method) {
  sd_bus_message* raw = nullptr;
  if (const int result = sd_bus_message_new_method_call(bus, &raw, kResolve, kResolvePath, kResolveManager, method);
      result < 0) {
    return SystemError(std::string("failed to build ") + method, -result);
  }
  return Message(raw);
}

Error Call(sd_bus* bus, sd_bus_message* message, const char* method) {
  sd_bus_error failure{};
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(bus, message, 0, &failure, &reply);
  Error error;
  if (result < 0) {
    error = common::MakeError(std::string(method) + " failed: " +
                              (failure.message != nullptr ? failure.message : std::strerror(-result)));
  }
  sd_bus_error_free(&failure);
  sd_bus_message_unref(reply);
  return error;
}

// Appends one step of a message; stops the chain at the first failure.
int Append(int previous, int result) { return previous < 0 ? previous : result; }

std::string NetworkNamespaceOf(const std::string& process) {
  struct stat status {};
  if (::stat(("/proc/" + process + "/ns/net").c_str(), &status) != 0) return "";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// resolved names links by index, and an index means something only in resolved's own network
// namespace: a process in another namespace (a container, a test bed) must not touch it.
bool ResolvedServesThisNamespace() {
  auto bus = OpenSystemBus();
  if (!bus) return false;
  sd_bus_error failure{};
  sd_bus_message* reply = nullptr;
  std::uint32_t pid = 0;
  const int result = sd_bus_call_method(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetConnectionUnixProcessID", &failure, &reply, "s",
                                        kResolve);
  if (result >= 0) sd_bus_message_read(reply, "u", &pid);
  sd_bus_error_free(&failure);
  sd_bus_message_unref(reply);
  if (pid == 0) return false;
  const std::string ours = NetworkNamespaceOf("thread-self");
  return !ours.empty() && ours == NetworkNamespaceOf(std::to_string(pid));
}

}  // namespace

Error ResolvedDns::SetLinkDns(int index, const std::string& name, const std::vector<common::IpAddress>& servers) {
  auto bus = OpenSystemBus();
  if (!bus) return bus.GetError();
  auto dns = NewResolveCall(bus->get(), "SetLinkDNS");
  if (!dns) return dns.GetError();
  sd_bus_message* message = dns->get();
  int result = sd_bus_message_append(message, "i", index);
  result = Append(result, sd_bus_message_open_container(message, 'a', "(iay)"));
  for (const auto& server : servers) {
    if (!server.is_v4()) continue;
    const auto bytes = server.to_v4().to_bytes();
    result = Append(result, sd_bus_message_open_container(message, 'r', "iay"));
    result = Append(result, sd_bus_message_append(message, "i", AF_INET));
    result = Append(result, sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size()));
    result = Append(result, sd_bus_message_close_container(message));
  }
  result = Append(result, sd_bus_message_close_container(message));
  if (result < 0) return SystemError("failed to build SetLinkDNS", -result);
  if (Error error = Call(bus->get(), message, "SetLinkDNS")) return error;

  // The routing-only domain "." sends every name to this link's servers.
  auto domains = NewResolveCall(bus->get(), "SetLinkDomains");
  if (!domains) return domains.GetError();
  result = sd_bus_message_append(domains->get(), "ia(sb)", index, 1, ".", 1);
  if (result < 0) return SystemError("failed to build SetLinkDomains", -result);
  if (Error error = Call(bus->get(), domains->get(), "SetLinkDomains")) return error;
  log_->Info("DNS servers set through systemd-resolved", String("interface", name), common::Int("count", static_cast<int>(servers.size())));
  return Error();
}

Error ResolvedDns::RevertLink(int index) {
  auto bus = OpenSystemBus();
  if (!bus) return bus.GetError();
  auto revert = NewResolveCall(bus->get(), "RevertLink");
  if (!revert) return revert.GetError();
  if (const int result = sd_bus_message_append(revert->get(), "i", index); result < 0) {
    return SystemError("failed to build RevertLink", -result);
  }
  Error error = Call(bus->get(), revert->get(), "RevertLink");
  // A link that is gone (or was never known) has nothing to revert.
  if (error && error.Text().find("Link") != std::string::npos && error.Text().find("not known") != std::string::npos) {
    return Error();
  }
  return error;
}

ResolvConfDns::ResolvConfDns(std::filesystem::path resolv_conf, std::filesystem::path backup, common::LoggerPtr log)
    : resolv_conf_(std::move(resolv_conf)), backup_(std::move(backup)), log_(std::move(log)) {
  RestoreLeftover();
}

void ResolvConfDns::RestoreLeftover() {
  std::error_code missing;
  if (!std::filesystem::exists(backup_, missing)) return;
  auto saved = ReadWhole(backup_);
  const auto header_end = saved ? saved->find('\n') : std::string::npos;
  auto current = ReadWhole(resolv_conf_);
  if (header_end != std::string::npos && current && saved->substr(0, header_end) == FileIdentity(resolv_conf_) &&
      current->rfind(kMarker, 0) == 0) {
    if (Error error = WriteInPlace(resolv_conf_, saved->substr(header_end + 1))) {
      log_->Error("Failed to restore the host's resolver file", Field{"error", error});
      return;  // keep the backup for the next try
    }
    log_->Warn("Restored the host's resolver file that an earlier run left replaced",
               String("file", resolv_conf_.string()));
  } else {
    log_->Warn("Discarding a resolver backup that no longer matches the host's file",
               String("file", resolv_conf_.string()), String("backup", backup_.string()));
  }
  std::filesystem::remove(backup_, missing);
}

Error ResolvConfDns::SetLinkDns(int index, const std::string& name, const std::vector<common::IpAddress>& servers) {
  std::lock_guard lock(mutex_);
  std::string nameservers;
  for (const auto& server : servers) {
    if (server.is_v4()) nameservers += "nameserver " + server.to_string() + "\n";
  }
  // No server of ours to set: the host's own DNS applies again.
  if (nameservers.empty()) return owner_ == index ? Restore() : Error();
  if (!owner_) {
    auto read = ReadWhole(resolv_conf_);
    if (!read) return common::WrapError("failed to read the host's resolver file", read.GetError());
    if (Error error = WriteReplacing(backup_, FileIdentity(resolv_conf_) + "\n" + *read)) {
      return common::WrapError("failed to back up the host's resolver file", error);
    }
    original_ = *read;
  }
  owner_ = index;
  const std::string content = std::string(kMarker) + " for " + name + "; the host's own file returns when the tunnel closes\n" +
                              nameservers + KeptLines(original_);
  if (Error error = WriteInPlace(resolv_conf_, content)) {
    Restore();
    return error;
  }
  log_->Info("DNS servers written to the resolver file", String("file", resolv_conf_.string()), String("interface", name));
  return Error();
}

Error ResolvConfDns::RevertLink(int index) {
  std::lock_guard lock(mutex_);
  if (owner_ != index) return Error();
  return Restore();
}

Error ResolvConfDns::Restore() {
  auto saved = ReadWhole(backup_);
  if (!saved) return common::WrapError("failed to read the resolver backup", saved.GetError());
  const auto header_end = saved->find('\n');
  if (header_end == std::string::npos) return common::MakeError("the resolver backup is damaged");
  std::error_code ignored;
  // Someone else (a network manager, the administrator) rewrote the file during the session:
  // theirs is newer than our backup and stays.
  auto current = ReadWhole(resolv_conf_);
  if (current && current->rfind(kMarker, 0) != 0) {
    log_->Warn("The resolver file was changed by someone else during the session; leaving it as it is",
               String("file", resolv_conf_.string()));
  } else if (Error error = WriteInPlace(resolv_conf_, saved->substr(header_end + 1))) {
    return common::WrapError("failed to restore the host's resolver file", error);
  } else {
    log_->Info("Host resolver file restored", String("file", resolv_conf_.string()));
  }
  std::filesystem::remove(backup_, ignored);
  owner_.reset();
  return Error();
}

std::shared_ptr<DnsConfigurator> HostDnsConfigurator(const std::filesystem::path& state_directory,
                                                     const common::LoggerPtr& log) {
  const std::filesystem::path resolv_conf = "/etc/resolv.conf";
  std::error_code unresolved;
  const std::string target = std::filesystem::canonical(resolv_conf, unresolved).string();
  if (!unresolved && target.rfind("/run/systemd/resolve/", 0) == 0 && ResolvedServesThisNamespace()) {
    log->Info("DNS goes through systemd-resolved");
    return std::make_shared<ResolvedDns>(log);
  }
  log->Info("DNS goes through the resolver file", String("file", resolv_conf.string()));
  return std::make_shared<ResolvConfDns>(resolv_conf, state_directory / "resolv.conf.backup", log);
}

std::shared_ptr<DnsConfigurator> SharedDnsConfigurator(const common::LoggerPtr& log) {
  static std::mutex mutex;
  static std::shared_ptr<DnsConfigurator> shared;
  std::lock_guard lock(mutex);
  if (!shared) {
    shared = HostDnsConfigurator(StateDirectory(), log->WithModule("dns"));
  }
  return shared;
}

}  // namespace zelvane::platform
