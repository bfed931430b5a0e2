/*
 * Finds the kernel's record of one TCP connection by its exact address pair and returns its state,
 * uid and inode. ParseEndpoint turns each side into network-order address bytes and a host-order
 * port, and the pair then goes either to a netlink diagnostics query or to a scan of the proc text
 * tables. Both lookups answer an empty optional when no socket matches, and only the netlink one
 * can also report an error. Nothing is kept between calls.
 */
#include "linux/tcp_socket_rows.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace zelvane::platform::linux_tcp {
namespace {

std::size_t AddressLength(const Endpoint& endpoint) { return endpoint.family == AF_INET ? 4 : 16; }

// The kernel's table form of an address: the address bytes as 32-bit words in host order, each
// printed as 8 hexadecimal digits, then the port in hexadecimal ("0100007F:1F90").
std::string TableKey(const Endpoint& endpoint) {
  std::string key;
  for (std::size_t offset = 0; offset < AddressLength(endpoint); offset += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, endpoint.address.data() + offset, sizeof word);
    key += fmt::format("{:08X}", word);
  }
  return key + fmt::format(":{:04X}", endpoint.port);
}

}  // namespace

bool SocketRow::Live() const { return state == TCP_ESTABLISHED && inode != 0; }

std::optional<Endpoint> ParseEndpoint(const std::string& address, std::uint16_t port) {
  Endpoint parsed;
  parsed.family = AF_INET;
  parsed.port = port;
  if (inet_pton(AF_INET, address.c_str(), parsed.address.data()) == 1) return parsed;
  if (inet_pton(AF_INET6, address.c_str(), parsed.address.data()) != 1) return std::nullopt;
  parsed.family = AF_INET6;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(parsed.address.data(), kMapped, sizeof kMapped) == 0) {
    std::memmove(parsed.address.data(), parsed.address.data() + 12, 4);
    std::fill(parsed.address.begin() + 4, parsed.address.end(), 0);
    parsed.family = AF_INET;
  }
  return parsed;
}

common::Result<std::optional<SocketRow>> DiagnosticsRow(const Endpoint& own, const Endpoint& peer) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return common::MakeError(fmt::format("socket diagnostics: {}", std::strerror(errno)));
  // The kernel answers at once; should it not, the caller (the API's I/O thread) must not wait long.
  const timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;  // an exact lookup, not a dump
  message.request.sdiag_family = static_cast<std::uint8_t>(own.family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // Every state bit is set, so the request itself rules out no state; Live() judges the state
  // afterwards.
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(own.port);
  message.request.id.idiag_dport = htons(peer.port);
  // The request has a single family, taken from `own`, so both endpoints must share it. An IPv4
  // address fills the first 4 bytes and the rest stays zero from the initialisation.
  std::memcpy(message.request.id.idiag_src, own.address.data(), AddressLength(own));
  std::memcpy(message.request.id.idiag_dst, peer.address.data(), AddressLength(peer));
  // A cookie would tie the lookup to one known socket; this value asks for a match by addresses
  // and ports alone.
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;

  // Stays in place unless the reply holds an error or a complete row.
  common::Result<std::optional<SocketRow>> result = common::MakeError("socket diagnostics: no answer");
  alignas(nlmsghdr) std::array<char, 4096> answer{};
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    result = common::MakeError(fmt::format("socket diagnostics: {}", std::strerror(errno)));
  } else if (const ssize_t length = recv(fd, answer.data(), answer.size(), 0); length < 0) {
    result = common::MakeError(fmt::format("socket diagnostics: {}", std::strerror(errno)));
  } else {
    auto remaining = static_cast<unsigned>(length);
    for (auto* reply = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(reply, remaining);
         reply = NLMSG_NEXT(reply, remaining)) {
      if (reply->nlmsg_type == NLMSG_ERROR) {
        // Netlink carries the errno negated. ENOENT means that no socket has this pair, which is a
        // valid empty answer and not a failure.
        const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
        result = code == ENOENT ? common::Result<std::optional<SocketRow>>(std::nullopt)
                                : common::MakeError(fmt::format("socket diagnostics: {}", std::strerror(code)));
        break;
      }
      if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        result = std::optional<SocketRow>(SocketRow{row->idiag_state, row->idiag_uid, row->idiag_inode});
        break;
      }
    }
  }
  close(fd);
  return result;
}

// Lines: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...".
std::optional<SocketRow> ProcTableRow(const Endpoint& own, const Endpoint& peer) {
  // A table that cannot be opened yields no lines, so it ends in the same empty result as no
  // match.
  std::ifstream file(own.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  const std::string own_key = TableKey(own);
  const std::string peer_key = TableKey(peer);
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, queues, timer, retransmits, timeout;
    SocketRow row;
    // Only the state is hexadecimal ("0A" reads as 10); uid and inode are decimal, hence the
    // switch back. The strings between are read just to step over them, and a line that does not
    // parse is passed over.
    if (!(fields >> slot >> local >> remote >> std::hex >> row.state >> std::dec >> queues >> timer >> retransmits >>
          row.uid >> timeout >> row.inode)) {
      continue;
    }
    if (local == own_key && remote == peer_key) return row;
  }
  return std::nullopt;
}

}  // namespace zelvane::platform::linux_tcp
