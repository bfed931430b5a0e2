#include "services/platform/linux/sock_diag_listener_owner_check.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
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
#include <optional>
#include <vector>

#include <QFile>

namespace zelvane::client {
namespace {

struct Listener {
  int family = AF_INET;
  // Network byte order; an IPv4 address fills the first 4 bytes and leaves the rest zero.
  std::array<unsigned char, 16> address{};
  quint32 uid = 0;
  std::optional<bool> v6only;  // unknown from the text tables
};

using Listeners = std::vector<Listener>;

constexpr std::array<unsigned char, 4> kLoopbackV4{127, 0, 0, 1};
constexpr std::array<unsigned char, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Whether a listener with this address takes connections to 127.0.0.1.
bool reachesLoopbackV4(const Listener& listener) {
  const auto* bytes = listener.address.data();
  const auto isLoopbackOrAny = [](const unsigned char* v4) {
    return std::memcmp(v4, kLoopbackV4.data(), 4) == 0 || (v4[0] | v4[1] | v4[2] | v4[3]) == 0;
  };
  if (listener.family == AF_INET) return isLoopbackOrAny(bytes);
  if (std::memcmp(bytes, kMappedPrefix.data(), kMappedPrefix.size()) == 0) return isLoopbackOrAny(bytes + 12);
  const bool unspecified =
      std::all_of(listener.address.begin(), listener.address.end(), [](unsigned char byte) { return byte == 0; });
  // A listener on :: also takes IPv4 unless it is IPv6-only; an unknown flag counts as taking it.
  // A listener on ::1 is left out.
  return unspecified && !listener.v6only.value_or(false);
}

ListenerOwner verdictOf(const Listeners& listeners) {
  ListenerOwner owner{ListenerOwner::Verdict::NoListener, 0, {}};
  for (const Listener& listener : listeners) {
    if (!reachesLoopbackV4(listener)) continue;
    // One listener not owned by root settles the verdict, whatever the order: root together with
    // uid 1000 gives OtherUser with 1000.
    if (listener.uid != 0) return {ListenerOwner::Verdict::OtherUser, listener.uid, {}};
    owner.verdict = ListenerOwner::Verdict::System;
  }
  return owner;
}

QString errnoText(const char* what) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The LISTEN sockets of `family` on `port`, or the reason they could not be asked.
std::optional<QString> dumpListeners(int family, quint16 port, Listeners& out) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return errnoText("socket diagnostics");
  // Each recv waits at most one second; a silent kernel then counts as a failure and leads to the
  // tables instead of blocking the caller for good.
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = static_cast<quint8>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // The field is a bit mask over TCP states: TCP_LISTEN is 10, so this is 0x400.
  message.request.idiag_states = 1u << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;

  std::optional<QString> failure;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    failure = errnoText("socket diagnostics");
  }
  // Aligned because the netlink headers are read in place from this buffer.
  alignas(nlmsghdr) std::array<char, 16384> answer{};
  bool done = failure.has_value();
  while (!done) {
    const ssize_t length = ::recv(fd, answer.data(), answer.size(), 0);
    if (length <= 0) {
      failure = errnoText("socket diagnostics");
      break;
    }
    auto remaining = static_cast<unsigned>(length);
    // One datagram can carry several replies, and a dump can span several datagrams, so only
    // NLMSG_DONE or an error ends the outer loop.
    for (auto* reply = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(reply, remaining);
         reply = NLMSG_NEXT(reply, remaining)) {
      if (reply->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (reply->nlmsg_type == NLMSG_ERROR) {
        // Netlink sends the error as a negative errno; it is stored in errno because errnoText()
        // reads its cause from there.
        errno = -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error;
        failure = errnoText("socket diagnostics");
        done = true;
        break;
      }
      // The length check must come before the cast below, which reads a full inet_diag_msg.
      if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
      // The request names no port, so the dump lists listeners on all ports and they are filtered
      // here. The kernel gives the port in network byte order.
      if (ntohs(row->id.idiag_sport) != port) continue;
      Listener listener;
      listener.family = row->idiag_family;
      listener.uid = row->idiag_uid;
      std::memcpy(listener.address.data(), row->id.idiag_src, family == AF_INET ? 4 : 16);
      if (family == AF_INET6) {
        // Stays false unless the attribute says otherwise; the attributes follow directly after
        // the fixed part of the row.
        listener.v6only = false;
        auto attributesLength = static_cast<int>(reply->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
        for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(row) + 1);
             RTA_OK(attribute, attributesLength); attribute = RTA_NEXT(attribute, attributesLength)) {
          if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1) {
            listener.v6only = *static_cast<const unsigned char*>(RTA_DATA(attribute)) != 0;
          }
        }
      }
      out.push_back(listener);
    }
  }
  ::close(fd);
  return failure;
}

// Lines: "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...", the
// address as 32-bit words in host order, 8 hexadecimal digits each, then ":" and the port.
std::optional<QString> readTable(int family, quint16 port, Listeners& out) {
  QFile file(family == AF_INET ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
  const QList<QByteArray> lines = file.readAll().split('\n');
  // An IPv4 address is one word (8 digits), an IPv6 address four (32 digits).
  const int words = family == AF_INET ? 1 : 4;
  // Starts at 1 to skip the heading line; the empty piece after the last newline fails the field
  // count below.
  for (qsizetype index = 1; index < lines.size(); ++index) {
    const QList<QByteArray> fields = lines[index].simplified().split(' ');
    // The state is hexadecimal: 0A is 10, TCP_LISTEN.
    if (fields.size() < 8 || fields[3] != "0A") continue;
    const QList<QByteArray> local = fields[1].split(':');
    bool portOk = false;
    bool uidOk = false;
    // The port is hexadecimal too: 1F90 is 8080. portOk is needed because a failed parse returns
    // 0, which would match port 0.
    if (local.size() != 2 || local[0].size() != 8 * words || local[1].toUShort(&portOk, 16) != port || !portOk) {
      continue;
    }
    Listener listener;
    listener.family = family;
    listener.uid = fields[7].toUInt(&uidOk);
    if (!uidOk) continue;
    for (int word = 0; word < words; ++word) {
      const quint32 value = local[0].mid(word * 8, 8).toUInt(nullptr, 16);
      // Copying the word in host order restores the network order: on a little-endian machine
      // 0100007F becomes the bytes 7F 00 00 01, which is 127.0.0.1.
      std::memcpy(listener.address.data() + word * 4, &value, 4);
    }
    out.push_back(listener);
  }
  return std::nullopt;
}

}  // namespace

ListenerOwner SockDiagListenerOwnerCheck::loopbackListenerOwner(quint16 port) const {
  Listeners listeners;
  std::optional<QString> failure;
  if (source_ == Source::DiagnosticsThenTables) {
    failure = dumpListeners(AF_INET, port, listeners);
    if (!failure) failure = dumpListeners(AF_INET6, port, listeners);
  }
  if (source_ == Source::TablesOnly || failure) {
    // Drops rows from a dump that failed partway, so the tables alone decide.
    listeners.clear();
    // Kept because `failure` is reused for the tables; if they fail as well, both causes are
    // reported.
    const std::optional<QString> diagnostics = failure;
    failure = readTable(AF_INET, port, listeners);
    if (!failure) failure = readTable(AF_INET6, port, listeners);
    if (failure && diagnostics) failure = *diagnostics + QStringLiteral("; ") + *failure;
  }
  if (failure) return {ListenerOwner::Verdict::Unknown, 0, *failure};
  return verdictOf(listeners);
}

}  // namespace zelvane::client
