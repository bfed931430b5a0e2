// Who calls the local API, and who owns a file, on Windows (under Wine, whose user is an
// administrator).

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/caller_identity.h"
#include "platform/process.h"
#include "support/files.h"
#include "windows/security_identity.h"

namespace zelvane::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class Winsock {
 public:
  Winsock() { ::WSAStartup(MAKEWORD(2, 2), &data_); }
  ~Winsock() { ::WSACleanup(); }

 private:
  WSADATA data_{};
};

// An IPv4 loopback connection inside this process: the accepted end's own address and its peer's.
// (IPv4 only: Wine's IPv6 table names no owning process, 0 for every row; Windows' does.)
struct Connection {
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, accepted = INVALID_SOCKET;
  TcpEndpoint local, remote;

  Connection() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), length);
    accepted = ::accept(listener, nullptr, nullptr);
    // As a client of the API would have: Wine's table learns a socket's process once it is used.
    ::send(client, "x", 1, 0);
    local = Describe(accepted, ::getsockname);
    remote = Describe(accepted, ::getpeername);
  }
  ~Connection() {
    for (SOCKET s : {accepted, client, listener}) ::closesocket(s);
  }

  template <class Query>
  static TcpEndpoint Describe(SOCKET s, Query query) {
    sockaddr_in address{};
    int length = sizeof address;
    query(s, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return {text, ntohs(address.sin_port)};
  }
};

common::UserId OwnUser() {
  const auto token = windows::ProcessToken::Open(::GetCurrentProcessId());
  return token ? token->User().value_or("") : "";
}

TEST(WindowsCallerIdentity, NamesTheUserOfTheProcessAtTheOtherEnd) {
  Winsock winsock;
  const common::UserId self = OwnUser();
  ASSERT_THAT(self, StartsWith("S-1-5-"));
  {
    Connection connection;
    ASSERT_NE(connection.accepted, INVALID_SOCKET);
    EXPECT_EQ(LoopbackPeerUser(connection.local, connection.remote), self) << connection.remote.address;
    auto allowed = CallerPolicy::FromEnvironment().CheckPeer(connection.local, connection.remote);
    ASSERT_TRUE(allowed.Allowed()) << allowed.refusal.Text();
    EXPECT_EQ(allowed.user, self);
  }
  EXPECT_EQ(LoopbackPeerUser({"127.0.0.1", 1}, {"127.0.0.1", 2}), std::nullopt);
  EXPECT_EQ(LoopbackPeerUser({"not an address", 1}, {"127.0.0.1", 2}), std::nullopt);
  auto nobody = CallerPolicy::FromEnvironment().CheckPeer({"127.0.0.1", 1}, {"127.0.0.1", 2});
  ASSERT_FALSE(nobody.Allowed());
  EXPECT_EQ(nobody.user, std::nullopt);
  EXPECT_EQ(nobody.refusal.Text(), "no local process owns the connection from 127.0.0.1:2");
}

TEST(WindowsCallerIdentity, NamedUsersAreAllowedByAccount) {
  const CallerPolicy policy({"S-1-5-18", "S-1-5-21-1-2-3-1001"}, "zelvane");
  EXPECT_TRUE(policy.Allows("S-1-5-18"));
  EXPECT_TRUE(policy.Allows("S-1-5-21-1-2-3-1001"));
  EXPECT_FALSE(policy.Allows("S-1-5-21-1-2-3-1002"));
  EXPECT_FALSE(policy.Allows(""));
}

TEST(WindowsCallerIdentity, TheOwnerOfAFileIsItsSid) {
  testing::TempDir dir;
  const auto path = dir / "ipfilter.enc";
  std::ofstream(path) << "x";
  const auto owner = FileOwner(path);
  ASSERT_TRUE(owner);
  EXPECT_THAT(owner->user, StartsWith("S-1-"));
  EXPECT_FALSE(FileOwner(dir / "missing"));
  // (That a link has no owner cannot be shown here: Wine's CreateSymbolicLinkW makes nothing, and
  // it follows the host's links as if they were the files.)
}

}  // namespace
}  // namespace zelvane::platform
