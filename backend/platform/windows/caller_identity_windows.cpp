// The caller of the local API on Windows: the process that owns the other end of the loopback
// connection (from the TCP table with owning processes), and the account and groups of its token.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/caller_identity.h"
#include "windows/security_identity.h"
#include "windows/windows_error.h"

namespace zelvane::platform {
namespace {

constexpr const char* kLocalSystem = "S-1-5-18";

struct Endpoint {
  bool ipv6 = false;
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;  // host order
};

std::optional<Endpoint> Parse(const TcpEndpoint& endpoint) {
  Endpoint parsed;
  parsed.port = endpoint.port;
  if (::inet_pton(AF_INET, endpoint.address.c_str(), parsed.address.data()) == 1) return parsed;
  if (::inet_pton(AF_INET6, endpoint.address.c_str(), parsed.address.data()) != 1) return std::nullopt;
  parsed.ipv6 = true;
  // An IPv4 peer of a dual-stack socket (::ffff:a.b.c.d) has its own socket in the IPv4 table.
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(parsed.address.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(parsed.address.data(), parsed.address.data() + 12, 4);
    std::fill(parsed.address.begin() + 4, parsed.address.end(), 0);
    parsed.ipv6 = false;
  }
  return parsed;
}

// The table's ports are in network order in the low 16 bits.
bool SamePort(DWORD table_port, std::uint16_t port) { return ::ntohs(static_cast<u_short>(table_port)) == port; }

// The table of TCP connections with their owning processes and the sockets' creation times, for
// one address family.
std::vector<std::byte> OwnerTable(ULONG family) {
  std::vector<std::byte> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                   TCP_TABLE_OWNER_MODULE_CONNECTIONS, 0);
  }
  if (result != NO_ERROR) buffer.clear();
  return buffer;
}

struct SocketOwner {
  DWORD process_id = 0;
  long long created = 0;  // FILETIME ticks of the socket's creation; 0 when the table has none
  bool operator==(const SocketOwner&) const = default;
};

template <class Table, class Matches>
std::optional<SocketOwner> FindRow(const std::vector<std::byte>& buffer, Matches matches) {
  if (buffer.empty()) return std::nullopt;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (matches(table->table[i])) return SocketOwner{table->table[i].dwOwningPid, table->table[i].liCreateTimestamp.QuadPart};
  }
  return std::nullopt;
}

// The owner of the socket whose own address is `peer` and whose peer is `own`, while it is
// connected: a closing or closed row has no process that could be asking.
std::optional<SocketOwner> OwningProcess(const Endpoint& peer, const Endpoint& own) {
  if (peer.ipv6 != own.ipv6) return std::nullopt;
  if (!peer.ipv6) {
    return FindRow<MIB_TCPTABLE_OWNER_MODULE>(OwnerTable(AF_INET), [&](const MIB_TCPROW_OWNER_MODULE& row) {
      return row.dwState == MIB_TCP_STATE_ESTAB && std::memcmp(&row.dwLocalAddr, peer.address.data(), 4) == 0 &&
             SamePort(row.dwLocalPort, peer.port) &&
             std::memcmp(&row.dwRemoteAddr, own.address.data(), 4) == 0 && SamePort(row.dwRemotePort, own.port);
    });
  }
  return FindRow<MIB_TCP6TABLE_OWNER_MODULE>(OwnerTable(AF_INET6), [&](const MIB_TCP6ROW_OWNER_MODULE& row) {
    return row.dwState == MIB_TCP_STATE_ESTAB && std::memcmp(row.ucLocalAddr, peer.address.data(), 16) == 0 &&
           SamePort(row.dwLocalPort, peer.port) &&
           std::memcmp(row.ucRemoteAddr, own.address.data(), 16) == 0 && SamePort(row.dwRemotePort, own.port);
  });
}

// Process 0 is the system's idle process, never a client: the table names it when it knows no owner.
std::optional<SocketOwner> PeerProcess(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const auto own = Parse(local);
  const auto peer = Parse(remote);
  const auto owner = own && peer ? OwningProcess(*peer, *own) : std::nullopt;
  if (!owner || owner->process_id == 0) return std::nullopt;
  return owner;
}

// Whether `process` was started after the socket was made: then it is not the socket's maker but
// a process that took the id after the maker ended (the socket living on in a child it passed to).
bool StartedAfter(HANDLE process, const SocketOwner& owner) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (owner.created == 0 || !::GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  const long long started = static_cast<long long>((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                                                   created.dwLowDateTime);
  return started > owner.created;
}

// The token of the process owning the peer's socket. The process is opened before the table is
// read again: an open handle keeps its id from being reused, so the token read is that of the
// socket's owner and not of a process that took the id after the owner ended — unless the owner
// had ended before the first read, which the socket's creation time (younger than the process
// that made it) tells.
common::Result<windows::ProcessToken> PeerToken(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const std::string peer = fmt::format("{}:{}", remote.address, remote.port);
  const auto owner = PeerProcess(local, remote);
  if (!owner) return common::MakeError(fmt::format("no local process owns the connection from {}", peer));
  const std::string context = fmt::format("cannot read the owner of process {} at {}", owner->process_id, peer);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner->process_id);
  if (process == nullptr) return common::WrapError(context, windows::LastWindowsError());
  const bool same_owner = PeerProcess(local, remote) == owner && !StartedAfter(process, *owner);
  common::Result<windows::ProcessToken> token =
      same_owner ? windows::ProcessToken::OfProcess(process)
                 : common::Result<windows::ProcessToken>(common::MakeError("the connection changed hands"));
  ::CloseHandle(process);
  if (!token) return common::WrapError(context, token.GetError());
  return token;
}

// An elevated caller (Administrators enabled in its token) or a member of the named local group.
bool HasAllowedGroup(const windows::ProcessToken& token, const std::string& group_name) {
  auto administrators = windows::WellKnownSid(WinBuiltinAdministratorsSid);
  if (administrators && token.HasEnabledGroup(administrators->get())) return true;
  auto group = windows::LocalGroupSid(group_name);
  return group && token.HasEnabledGroup(group->get());
}

}  // namespace

std::optional<common::UserId> LoopbackPeerUser(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const auto token = PeerToken(local, remote);
  return token ? token->User() : std::nullopt;
}

std::vector<common::UserId> SystemAndServiceUsers() {
  std::vector<common::UserId> users{kLocalSystem};
  const auto self = windows::ProcessToken::Open(::GetCurrentProcessId());
  if (auto user = self ? self->User() : std::nullopt) users.push_back(*user);
  return users;
}

CallerPolicy::CallerPolicy(std::vector<common::UserId> allowed_users, std::string group_name)
    : allowed_users_(std::move(allowed_users)), group_name_(std::move(group_name)) {}

CallerPolicy CallerPolicy::FromEnvironment() { return CallerPolicy(SystemAndServiceUsers(), "zelvane"); }

bool CallerPolicy::Allows(const common::UserId& user) const {
  return std::find(allowed_users_.begin(), allowed_users_.end(), user) != allowed_users_.end();
}

common::CallerVerdict CallerPolicy::CheckPeer(const TcpEndpoint& local, const TcpEndpoint& remote) const {
  const auto token = PeerToken(local, remote);
  if (!token) return {std::nullopt, token.GetError()};
  const std::string peer = fmt::format("{}:{}", remote.address, remote.port);
  const auto user = token->User();
  if (!user) return {std::nullopt, common::MakeError(fmt::format("cannot read the user of the process at {}", peer))};
  if (Allows(*user) || HasAllowedGroup(*token, group_name_)) return {user, common::Error()};
  const std::string name = windows::AccountName(*user);
  return {user, common::MakeError(fmt::format("user {}{} at {} may not command the backend", *user,
                                              name.empty() ? std::string() : " (" + name + ")", peer))};
}

}  // namespace zelvane::platform
