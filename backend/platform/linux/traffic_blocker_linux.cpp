/*
 * Drops the host's outgoing and forwarded traffic through one nftables table, with exceptions for
 * DHCP, the tunnel interface, the local subnets and the given gateways. Block reads the physical
 * interface's subnets, has BlockRuleset turn them and the exceptions into a script, and pipes that
 * to nft; Unblock deletes the table. The rules live in the kernel, so they stay in force after
 * this process ends. Exceptions that cannot be written as a rule are left out and logged, and the
 * block is still loaded.
 */
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "linux/nft_ruleset.h"
#include "platform/network_interface.h"

extern char** environ;

namespace zelvane::platform {
namespace {

using common::IpAddress;
using common::IpNetwork;

// An absolute path, because posix_spawn does not search PATH.
constexpr const char* kNft = "/usr/sbin/nft";

// The name is pasted between quotes in the nft script, so only characters that cannot end the
// string are accepted. The limit of 15 is the kernel's IFNAMSIZ of 16 less the terminating zero.
bool IsInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > 15) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// An inet table sees both IPv4 and IPv6 packets, so each daddr match has to name its family.
std::string Family(const IpAddress& address) { return address.is_v4() ? "ip" : "ip6"; }

std::string ChainBody(const std::vector<std::string>& rules) {
  std::string text;
  for (const std::string& rule : rules) text += "    " + rule + "\n";
  return text;
}

// Runs nft with `args`, `input` on its standard input; the first line of its complaint on failure.
common::Error RunNft(const std::vector<std::string>& args, const std::string& input) {
  int in_pipe[2];
  int err_pipe[2];
  // Close-on-exec leaves the child only the copies made by adddup2 below. If nft inherited the
  // write end of its own input, it would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return common::MakeError(fmt::format("pipe: {}", std::strerror(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return common::MakeError(fmt::format("pipe: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Signal mask and ignored signals survive an exec, so the child is given an empty mask and the
  // default SIGPIPE action whatever the calling thread uses. The attributes copy the set, which is
  // why it can be reused for the second call.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv{const_cast<char*>(kNft)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kNft, &actions, &attributes, argv.data(), environ);
  // The child has its own descriptors by now, and the parent drops its copies of them. With the
  // write end of err_pipe still open here, the read loop below would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    ::close(in_pipe[1]);
    ::close(err_pipe[0]);
    return common::MakeError(fmt::format("{}: {}", kNft, std::strerror(spawned)));
  }
  // The script is small; nft reads all of it before it writes a complaint, so writing first and
  // reading after cannot stall on a full pipe.
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);
  // The pipe is drained before waitpid, since a child stuck writing to a full pipe would never
  // exit.
  std::string complaint;
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t n = ::read(err_pipe[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    complaint.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return common::MakeError(fmt::format("waitpid: {}", std::strerror(errno)));
  }
  // The exit status alone decides success; text on stderr with status 0 is ignored.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return common::Error();
  // Unblock searches the line kept here for the sign of an absent table, so a change to this cut
  // also changes what it recognises.
  if (const auto newline = complaint.find('\n'); newline != std::string::npos) complaint.resize(newline);
  if (complaint.empty()) complaint = fmt::format("exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  // Uses the first argument as the action's name, so `args` must not be empty.
  return common::MakeError(fmt::format("nft {}: {}", args.front(), complaint));
}

// The subnets of the physical interface's own addresses, read from the host now.
std::vector<IpNetwork> LocalNetworks(const common::LoggerPtr& log) {
  // A failed lookup returns this list empty: the block then loads without local network
  // exceptions.
  std::vector<IpNetwork> networks;
  auto physical = GetPhysicalInterfaceInfo(log);
  if (!physical) {
    log->Warn("No physical interface for the traffic block's local network", common::Field{"error", physical.GetError()});
    return networks;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return networks;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // The list has an entry per address, not per interface, and an entry's address may be null.
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || physical->name != entry->ifa_name) continue;
    int prefix = 0;
    IpAddress address;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask);
      address = boost::asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
      prefix = __builtin_popcount(mask->sin_addr.s_addr);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), in->sin6_addr.s6_addr, bytes.size());
      address = boost::asio::ip::address_v6(bytes);
      for (unsigned char byte : mask->sin6_addr.s6_addr) prefix += __builtin_popcount(byte);
    } else {
      continue;
    }
    networks.push_back(IpNetwork{address, prefix}.Network());
  }
  ::freeifaddrs(list);
  return networks;
}

// Both operations can be repeated: Block replaces the table an earlier call loaded, and Unblock
// accepts that there is none.
class NftTrafficBlocker final : public TrafficBlocker {
 public:
  explicit NftTrafficBlocker(common::LoggerPtr log) : log_(log->WithModule("killswitch")) {}

  common::Error Block(const BlockExceptions& exceptions) override {
    std::vector<std::string> skipped;
    // The subnets are read on each call, so an address gained later is covered only after another
    // Block.
    const std::string script = BlockRuleset(exceptions, LocalNetworks(log_), &skipped);
    for (const std::string& entry : skipped) {
      log_->Warn("Gateway left out of the traffic block's exceptions", common::String("gateway", entry));
    }
    if (common::Error error = RunNft({"-f", "-"}, script)) {
      return common::WrapError("failed to load the traffic block", error);
    }
    return common::Error();
  }

  common::Error Unblock() override {
    common::Error error = RunNft({"delete", "table", "inet", std::string(kBlockTable)}, "");
    if (!error) return error;
    // Absent already: what we wanted.
    if (error.Text().find("No such file or directory") != std::string::npos) return common::Error();
    return common::WrapError("failed to remove the traffic block", error);
  }

 private:
  common::LoggerPtr log_;
};

}  // namespace

std::string BlockRuleset(const BlockExceptions& exceptions, const std::vector<IpNetwork>& local_networks,
                         std::vector<std::string>* skipped) {
  // These rules go into both chains. The DHCP ports stay open so that the host can still obtain or
  // renew its lease under the drop policy.
  std::vector<std::string> common_rules{"udp dport { 67, 68 } accept"};
  if (IsInterfaceName(exceptions.tunnel_interface)) {
    common_rules.push_back(fmt::format("oifname \"{}\" accept", exceptions.tunnel_interface));
  } else if (!exceptions.tunnel_interface.empty() && skipped != nullptr) {
    skipped->push_back("interface " + exceptions.tunnel_interface);
  }
  // Duplicates are found by rule text, so a gateway listed twice adds one line.
  std::set<std::string> seen;
  for (const IpNetwork& network : local_networks) {
    const IpNetwork masked = network.Network();
    const std::string rule = fmt::format("{} daddr {} accept", Family(masked.address), masked.ToString());
    if (seen.insert(rule).second) common_rules.push_back(rule);
  }
  for (const GatewayEndpoint& gateway : exceptions.gateways) {
    // The rule is written from the parsed address, so the gateway's raw text does not reach the
    // script.
    const auto address = common::ParseIpAddress(gateway.address);
    if (!address || gateway.port < 1 || gateway.port > 65535) {
      if (skipped != nullptr) skipped->push_back(fmt::format("{}:{}", gateway.address, gateway.port));
      continue;
    }
    // Only UDP to this one port is let through; other traffic to the gateway still meets the drop
    // policy.
    const std::string rule =
        fmt::format("{} daddr {} udp dport {} accept", Family(*address), address->to_string(), gateway.port);
    if (seen.insert(rule).second) common_rules.push_back(rule);
  }
  std::vector<std::string> output_rules{"oifname \"lo\" accept"};
  output_rules.insert(output_rules.end(), common_rules.begin(), common_rules.end());
  const std::string table = fmt::format("inet {}", kBlockTable);
  // Declaring the table first keeps the delete from failing when there is none yet. nft applies
  // the script as one transaction, so a reload leaves no moment without rules, and a rejected
  // script leaves the earlier table in place. Doubled braces are fmt's escape for single ones.
  return fmt::format(
      "table {0}\n"
      "delete table {0}\n"
      "table {0} {{\n"
      "  chain output {{\n"
      "    type filter hook output priority 0; policy drop;\n"
      "{1}"
      "  }}\n"
      "  chain forward {{\n"
      "    type filter hook forward priority 0; policy drop;\n"
      "{2}"
      "  }}\n"
      "}}\n",
      table, ChainBody(output_rules), ChainBody(common_rules));
}

// The constructor derives its own logger from `log`, which therefore must not be null.
std::unique_ptr<TrafficBlocker> NewTrafficBlocker(const common::LoggerPtr& log) {
  return std::make_unique<NftTrafficBlocker>(log);
}

}  // namespace zelvane::platform
