// The owner of the other end of a loopback connection, read from the kernel's socket tables.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "linux/tcp_socket_rows.h"
#include "platform/caller_identity.h"

namespace zelvane::platform {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kNobody = 65534;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

TcpEndpoint EndpointOf(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    return {text.data(), ntohs(v4.sin_port)};
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
  return {text.data(), ntohs(v6.sin6_port)};
}

// A listener on `listen_address`, a client of family `client_family` connecting to `connect_to`
// from a child process running as `client_uid`; the test looks the peer up while the child holds
// the connection open.
struct Scenario {
  const char* name;
  int listen_family;
  const char* listen_address;
  int client_family;
  const char* connect_to;
};

// A listener of the scenario on a port of the system's choice.
Fd Listen(const Scenario& scenario, std::uint16_t& port) {
  Fd listener(socket(scenario.listen_family, SOCK_STREAM, 0));
  sockaddr_storage bind_address{};
  socklen_t length = 0;
  if (scenario.listen_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(bind_address);
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, scenario.listen_address, &v4.sin_addr);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(bind_address);
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, scenario.listen_address, &v6.sin6_addr);
    int off = 0;
    setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    length = sizeof v6;
  }
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&bind_address), length) != 0 || listen(listener.get(), 1) != 0) {
    ADD_FAILURE() << "cannot listen on " << scenario.listen_address;
    return Fd();
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port = EndpointOf(bound).port;
  return listener;
}

// A client of the scenario connected to `port`; -1 on failure.
int Connect(const Scenario& scenario, std::uint16_t port) {
  const int fd = socket(scenario.client_family, SOCK_STREAM, 0);
  sockaddr_storage target{};
  socklen_t target_length = 0;
  if (scenario.client_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(target);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    inet_pton(AF_INET, scenario.connect_to, &v4.sin_addr);
    target_length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    inet_pton(AF_INET6, scenario.connect_to, &v6.sin6_addr);
    target_length = sizeof v6;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), target_length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The accepted end's own and peer addresses.
std::pair<TcpEndpoint, TcpEndpoint> EndpointsOf(int accepted) {
  sockaddr_storage local{}, remote{};
  socklen_t local_length = sizeof local, remote_length = sizeof remote;
  getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &local_length);
  getpeername(accepted, reinterpret_cast<sockaddr*>(&remote), &remote_length);
  return {EndpointOf(local), EndpointOf(remote)};
}

std::optional<common::UserId> PeerUserSeenBy(const Scenario& scenario, std::uint32_t client_uid,
                                           CallerPolicy* policy = nullptr, common::Error* verdict = nullptr) {
  // `verdict` gets the policy's refusal (empty when the peer is allowed).
  std::uint16_t port = 0;
  Fd listener = Listen(scenario, port);
  if (listener.get() < 0) return std::nullopt;

  int hold[2];
  if (pipe(hold) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(hold[1]);
    if (getuid() != client_uid && setuid(client_uid) != 0) _exit(2);
    if (Connect(scenario, port) < 0) _exit(3);
    char byte;
    (void)!read(hold[0], &byte, 1);  // until the parent is done looking
    _exit(0);
  }
  close(hold[0]);
  Fd accepted(accept(listener.get(), nullptr, nullptr));
  const auto [local, remote] = EndpointsOf(accepted.get());
  const auto user = LoopbackPeerUser(local, remote);
  if (policy != nullptr) *verdict = policy->CheckPeer(local, remote).refusal;
  close(hold[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << scenario.name << ": client failed";
  return user;
}

const Scenario kScenarios[] = {
    {"ipv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
    {"ipv6", AF_INET6, "::1", AF_INET6, "::1"},
    // A dual-stack listener sees an IPv4 client as ::ffff:127.0.0.1.
    {"ipv4 client of a dual-stack listener", AF_INET6, "::", AF_INET, "127.0.0.1"},
};

TEST(LoopbackPeerUserTest, FindsTheUserOfTheClientSocket) {
  for (const Scenario& scenario : kScenarios) {
    EXPECT_EQ(PeerUserSeenBy(scenario, getuid()), std::to_string(getuid())) << scenario.name;
    if (getuid() == 0) {
      EXPECT_EQ(PeerUserSeenBy(scenario, kNobody), std::to_string(kNobody)) << scenario.name;
    }
  }
}

TEST(LoopbackPeerUserTest, NoSocketNoUser) {
  EXPECT_EQ(LoopbackPeerUser({"127.0.0.1", 1}, {"127.0.0.1", 2}), std::nullopt);
  EXPECT_EQ(LoopbackPeerUser({"not an address", 1}, {"127.0.0.1", 2}), std::nullopt);
}

// Both ways of reading the kernel's socket records, for the client's end of an accepted connection.
struct ClientRows {
  common::Result<std::optional<linux_tcp::SocketRow>> diagnostics;
  std::optional<linux_tcp::SocketRow> table;
};
ClientRows RowsOfClient(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const auto own = linux_tcp::ParseEndpoint(remote.address, remote.port);
  const auto peer = linux_tcp::ParseEndpoint(local.address, local.port);
  if (!own || !peer) return {common::MakeError("unparsable endpoint"), std::nullopt};
  return {linux_tcp::DiagnosticsRow(*own, *peer), linux_tcp::ProcTableRow(*own, *peer)};
}

// A client that closes its socket after connecting is listed as closing (FIN_WAIT2, uid 0, no
// inode) or not at all (reset): it must not pass for root, whichever way the records are read.
TEST(LoopbackPeerUserTest, AClosedClientSocketNamesNoOne) {
  for (const Scenario& scenario : kScenarios) {
    for (const bool reset : {false, true}) {
      SCOPED_TRACE(std::string(scenario.name) + (reset ? ", reset" : ", closed"));
      std::uint16_t port = 0;
      Fd listener = Listen(scenario, port);
      const int client = Connect(scenario, port);
      ASSERT_GE(client, 0);
      Fd accepted(accept(listener.get(), nullptr, nullptr));
      const auto [local, remote] = EndpointsOf(accepted.get());

      const ClientRows live = RowsOfClient(local, remote);
      ASSERT_TRUE(live.diagnostics) << live.diagnostics.GetError().Text();
      ASSERT_TRUE(*live.diagnostics && live.table);
      EXPECT_TRUE((*live.diagnostics)->Live());
      EXPECT_TRUE(live.table->Live());
      EXPECT_EQ((*live.diagnostics)->uid, getuid());
      EXPECT_EQ((*live.diagnostics)->inode, live.table->inode);
      EXPECT_EQ(LoopbackPeerUser(local, remote), std::to_string(getuid()));

      if (reset) {
        const linger abort{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      close(client);
      const ClientRows gone = RowsOfClient(local, remote);
      ASSERT_TRUE(gone.diagnostics) << gone.diagnostics.GetError().Text();
      EXPECT_FALSE(*gone.diagnostics && (*gone.diagnostics)->Live());
      EXPECT_FALSE(gone.table && gone.table->Live());
      EXPECT_EQ(LoopbackPeerUser(local, remote), std::nullopt);
      const auto verdict = CallerPolicy({"0", std::to_string(getuid())}, "root").CheckPeer(local, remote);
      EXPECT_FALSE(verdict.Allowed());
      EXPECT_EQ(verdict.user, std::nullopt);
    }
  }
}

TEST(CallerPolicyTest, AllowsListedUsersAndGroupMembers) {
  const CallerPolicy policy({"0", "1234"}, "root");
  EXPECT_TRUE(policy.Allows("0"));
  EXPECT_TRUE(policy.Allows("1234"));
  EXPECT_FALSE(policy.Allows(std::to_string(kNobody)));
  // uid 0's primary group is "root": membership by primary group counts.
  EXPECT_TRUE(CallerPolicy({}, "root").Allows("0"));
  EXPECT_FALSE(CallerPolicy({}, "no-such-group-zv").Allows("0"));
  // Only a whole decimal uid names a user.
  for (const char* odd : {"", "00x", "-0", " 0", "4294967296"}) EXPECT_FALSE(CallerPolicy({}, "root").Allows(odd)) << odd;
}

TEST(CallerPolicyTest, RefusesAnotherUserOverARealConnection) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  CallerPolicy policy({"0"}, "no-such-group-zv");
  common::Error verdict;
  PeerUserSeenBy(kScenarios[0], kNobody, &policy, &verdict);
  ASSERT_TRUE(verdict);
  EXPECT_THAT(verdict.Text(), HasSubstr("user 65534"));
  PeerUserSeenBy(kScenarios[0], 0, &policy, &verdict);
  EXPECT_FALSE(verdict) << verdict.Text();
}

}  // namespace
}  // namespace zelvane::platform
