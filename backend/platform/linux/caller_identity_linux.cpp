#include "platform/caller_identity.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace zelvane::platform {
namespace {

// The kernel's table form of an address: the address bytes as 32-bit words in host order, each
// printed as 8 hexadecimal digits, then the port in hexadecimal ("0100007F:1F90").
struct TableKey {
  bool ipv6 = false;
  std::string text;
};

std::optional<TableKey> ToTableKey(const TcpEndpoint& endpoint) {
  std::array<unsigned char, 16> bytes{};
  TableKey key;
  std::size_t length = 0;
  if (inet_pton(AF_INET, endpoint.address.c_str(), bytes.data()) == 1) {
    length = 4;
  } else if (inet_pton(AF_INET6, endpoint.address.c_str(), bytes.data()) == 1) {
    length = 16;
    key.ipv6 = true;
  } else {
    return std::nullopt;
  }
  for (std::size_t offset = 0; offset < length; offset += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    key.text += fmt::format("{:08X}", word);
  }
  key.text += fmt::format(":{:04X}", endpoint.port);
  return key;
}

// An IPv4 peer seen through a dual-stack socket appears as ::ffff:a.b.c.d; its own socket may be
// an IPv4 one, listed in the IPv4 table.
std::optional<TcpEndpoint> UnmappedIpv4(const TcpEndpoint& endpoint) {
  constexpr std::string_view prefix = "::ffff:";
  if (endpoint.address.size() <= prefix.size()) return std::nullopt;
  std::string lower = endpoint.address;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!lower.starts_with(prefix) || lower.find('.') == std::string::npos) return std::nullopt;
  return TcpEndpoint{endpoint.address.substr(prefix.size()), endpoint.port};
}

// Lines of /proc/net/tcp[6]: "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...".
std::optional<std::uint32_t> FindOwner(const char* table, const std::string& own, const std::string& peer) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    std::uint32_t uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local == own && remote == peer) return uid;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> LookUp(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const auto own = ToTableKey(remote);
  const auto peer = ToTableKey(local);
  if (!own || !peer || own->ipv6 != peer->ipv6) return std::nullopt;
  return FindOwner(own->ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", own->text, peer->text);
}

std::optional<std::uint32_t> ParseUid(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || uid > 0xFFFFFFFEul) return std::nullopt;
  return static_cast<std::uint32_t>(uid);
}

std::string UserName(std::uint32_t uid) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return {};
}

bool InGroup(std::uint32_t uid, const std::string& group_name) {
  if (group_name.empty()) return false;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(group_name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  std::array<char, 4096> user_buffer{};
  passwd user{};
  passwd* user_found = nullptr;
  if (getpwuid_r(uid, &user, user_buffer.data(), user_buffer.size(), &user_found) != 0 || user_found == nullptr) {
    return false;
  }
  if (user_found->pw_gid == found->gr_gid) return true;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    if (std::strcmp(*member, user_found->pw_name) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<common::UserId> LoopbackPeerUser(const TcpEndpoint& local, const TcpEndpoint& remote) {
  auto uid = LookUp(local, remote);
  const auto local_v4 = UnmappedIpv4(local);
  const auto remote_v4 = UnmappedIpv4(remote);
  if (!uid && local_v4 && remote_v4) uid = LookUp(*local_v4, *remote_v4);
  if (!uid) return std::nullopt;
  return std::to_string(*uid);
}

CallerPolicy::CallerPolicy(std::vector<common::UserId> allowed_users, std::string group_name)
    : allowed_users_(std::move(allowed_users)), group_name_(std::move(group_name)) {}

CallerPolicy CallerPolicy::FromEnvironment() {
  std::vector<common::UserId> users{"0"};
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    if (auto uid = ParseUid(std::getenv(name))) users.push_back(std::to_string(*uid));
  }
  return CallerPolicy(std::move(users), "zelvane");
}

bool CallerPolicy::Allows(const common::UserId& user) const {
  if (std::find(allowed_users_.begin(), allowed_users_.end(), user) != allowed_users_.end()) return true;
  const auto uid = ParseUid(user.c_str());
  return uid && InGroup(*uid, group_name_);
}

common::Result<common::UserId> CallerPolicy::CheckPeer(const TcpEndpoint& local, const TcpEndpoint& remote) const {
  const auto user = LoopbackPeerUser(local, remote);
  const std::string peer = fmt::format("{}:{}", remote.address, remote.port);
  if (!user) return common::MakeError(fmt::format("no local process owns the connection from {}", peer));
  if (Allows(*user)) return *user;
  const auto uid = ParseUid(user->c_str());
  const std::string name = uid ? UserName(*uid) : std::string();
  return common::MakeError(fmt::format("user {}{} at {} may not command the backend", *user,
                                       name.empty() ? std::string() : " (" + name + ")", peer));
}

}  // namespace zelvane::platform
