#include "platform/caller_identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "linux/tcp_socket_rows.h"

namespace zelvane::platform {
namespace {

// The socket whose own address is `remote` and whose peer is `local` (both seen from our side).
std::optional<linux_tcp::SocketRow> PeerSocket(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const auto own = linux_tcp::ParseEndpoint(remote.address, remote.port);
  const auto peer = linux_tcp::ParseEndpoint(local.address, local.port);
  if (!own || !peer || own->family != peer->family) return std::nullopt;
  auto row = linux_tcp::DiagnosticsRow(*own, *peer);
  if (row) return *row;
  return linux_tcp::ProcTableRow(*own, *peer);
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
  const auto row = PeerSocket(local, remote);
  if (!row || !row->Live()) return std::nullopt;
  return std::to_string(row->uid);
}

std::vector<common::UserId> SystemAndServiceUsers() { return {"0", std::to_string(geteuid())}; }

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

common::CallerVerdict CallerPolicy::CheckPeer(const TcpEndpoint& local, const TcpEndpoint& remote) const {
  const auto user = LoopbackPeerUser(local, remote);
  const std::string peer = fmt::format("{}:{}", remote.address, remote.port);
  if (!user) return {std::nullopt, common::MakeError(fmt::format("no local process owns the connection from {}", peer))};
  if (Allows(*user)) return {user, common::Error()};
  const auto uid = ParseUid(user->c_str());
  const std::string name = uid ? UserName(*uid) : std::string();
  return {user, common::MakeError(fmt::format("user {}{} at {} may not command the backend", *user,
                                              name.empty() ? std::string() : " (" + name + ")", peer))};
}

}  // namespace zelvane::platform
