// The server directory: list handling, probing against real zelvane-gateway processes on loopback,
// the automatic choice, host routes and the reaction to a change of the physical interface.

#include "directory/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "core/engine/engine_fixture.h"
#include "fake/fake_network_interface.h"

namespace zelvane::directory {
namespace {

using namespace std::chrono_literals;
using engine::fixture::Gateway;
using engine::fixture::Ip;
using engine::fixture::Net;
using platform::fake::FakeNetworkInterface;
using platform::fake::FakeRoute;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

Server Entry(const std::string& id, const std::string& host, int port, bool is_auto = true) {
  Server server;
  server.id = id;
  server.name = "server " + id;
  server.server_name = host;
  server.server_port = port;
  server.is_auto = is_auto;
  return server;
}

class FakeProvider final : public Provider {
 public:
  std::string GetDescription() const override { return "fake"; }
  std::string GetName() const override { return "Fake Provider"; }
  common::Result<std::vector<Server>> GetServerList() override {
    std::lock_guard lock(mutex);
    if (failure) return common::MakeError(*failure);
    return servers;
  }
  std::mutex mutex;
  std::vector<Server> servers;
  std::optional<std::string> failure;
};

// A host name as the fake resolver knows it: how long its lookup takes and what it gives (no
// address: the lookup fails).
struct FakeName {
  std::chrono::milliseconds lookup_time{0};
  std::optional<std::string> address;
};

// The host as the directory sees it: a physical interface the test can switch, one fake
// interface per LUID that records the routes put on it, and the names its resolver knows (the
// system resolver when there are none).
struct FakeHost {
  std::mutex mutex;
  std::optional<platform::PhysicalInterfaceInfo> physical =
      platform::PhysicalInterfaceInfo{"eth0", 2, 2, Ip("192.0.2.1"), Ip("192.0.2.20")};
  std::map<std::uint64_t, std::shared_ptr<FakeNetworkInterface>> interfaces;
  std::map<std::string, FakeName> names;

  HostNetwork Network() {
    return HostNetwork{
        [this]() -> common::Result<platform::PhysicalInterfaceInfo> {
          std::lock_guard lock(mutex);
          if (!physical) return common::MakeError("no suitable default route found via API");
          return *physical;
        },
        [this](std::uint64_t luid, const std::string& name) -> std::shared_ptr<platform::NetworkInterface> {
          std::lock_guard lock(mutex);
          auto& slot = interfaces[luid];
          if (!slot) slot = std::make_shared<FakeNetworkInterface>(name, luid);
          return slot;
        },
        names.empty() ? HostNetwork{}.resolve : [this](const std::string& host) -> common::Result<std::vector<common::IpAddress>> {
          FakeName name;
          {
            std::lock_guard lock(mutex);
            if (names.count(host) != 0) name = names[host];
          }
          std::this_thread::sleep_for(name.lookup_time);
          if (!name.address) return common::MakeError("DNS resolution failed: Host not found");
          return std::vector<common::IpAddress>{Ip(name.address->c_str())};
        }};
  }
  void SetName(const std::string& host, FakeName name) {
    std::lock_guard lock(mutex);
    names[host] = std::move(name);
  }
  std::set<FakeRoute> Routes(std::uint64_t luid) {
    std::lock_guard lock(mutex);
    return interfaces.count(luid) ? interfaces[luid]->Routes() : std::set<FakeRoute>{};
  }
};

// A list change starts a round after 100 ms; it counts as in progress from the change on.
void WaitForTheRoundOfAListChange(Manager& directory) {
  EXPECT_TRUE(directory.IsPingInProgress());
  ASSERT_FALSE(directory.WaitForPingCompletion(10s));
}

struct DirectoryFixture {
  zelvane::testing::TempDir dir;
  common::LoggerPtr log = zelvane::testing::FileLogger(dir / "directory.log");
  FakeHost host;
  std::unique_ptr<Manager> directory;

  explicit DirectoryFixture(DirectoryConfig config = Quick()) {
    directory = std::make_unique<Manager>(log, config, host.Network());
  }
  static DirectoryConfig Quick() {
    DirectoryConfig config;
    config.ping_timeout = 300ms;  // probe deadline 2.3 s
    return config;
  }
  std::string Log() const { return zelvane::testing::ReadFile(dir / "directory.log"); }
};

// Answers every datagram at once, from a thread of the test.
class InstantResponder {
 public:
  InstantResponder() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    timeval wait{.tv_sec = 0, .tv_usec = 50'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] {
      std::array<char, 1500> buffer{};
      while (!stop_) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (got > 0 && ::sendto(fd_, buffer.data(), 1, 0, reinterpret_cast<sockaddr*>(&peer), length) == 1) ++answered_;
      }
    });
  }
  ~InstantResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  int Answered() const { return answered_.load(); }

 private:
  std::atomic<int> answered_{0};
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(DirectoryProbingTest, MeasuresGatewaysAndOrdersTheList) {
  zelvane::testing::TempDir fast_dir, slow_dir, silent_dir;
  Gateway fast(fast_dir, {"--probe-delay-ms", "5"});
  Gateway slow(slow_dir, {"--probe-delay-ms", "60"});
  Gateway silent(silent_dir);
  silent.Control("silent on");
  DirectoryFixture fixture;
  // The callbacks are process-wide and stay registered: what they touch must live on.
  struct Reported {
    std::mutex mutex;
    std::vector<Server> servers;
  };
  auto reported = std::make_shared<Reported>();
  RegisterPingResultsCallback([reported](const std::vector<Server>& servers) {
    std::lock_guard lock(reported->mutex);
    reported->servers = servers;
  });
  fixture.directory->UpdateServersFromConfig(
      {Entry("1", "127.0.0.1", silent.Port()), Entry("2", "127.0.0.1", slow.Port()), Entry("3", "127.0.0.1", fast.Port())},
      "example.org", "1");
  // The round started by the list change, then one of our own once it is over.
  WaitForTheRoundOfAListChange(*fixture.directory);
  ASSERT_FALSE(fixture.directory->PingServersAndWait(10s));

  const auto servers = fixture.directory->GetServers();
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].id, "3");
  EXPECT_EQ(servers[0].status, "online");
  EXPECT_GE(servers[0].ping, 5);
  EXPECT_NE(servers[0].last_check, std::chrono::system_clock::time_point{});
  EXPECT_EQ(servers[1].id, "2");
  EXPECT_GE(servers[1].ping, 60);
  EXPECT_EQ(servers[2].id, "1");
  EXPECT_EQ(servers[2].status, "offline");
  EXPECT_EQ(servers[2].ping, 0);
  for (int i = 0; i < 100; ++i) {
    std::lock_guard lock(reported->mutex);
    if (!reported->servers.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(reported->mutex);
  ASSERT_EQ(reported->servers.size(), 3u);
  EXPECT_EQ(reported->servers[0].id, "3");
}

TEST(DirectoryProbingTest, AnAnswerWithinAMillisecondCountsAsNone) {
  InstantResponder responder;
  DirectoryFixture fixture;
  fixture.directory->UpdateServersFromConfig({Entry("1", "127.0.0.1", responder.Port())}, "example.org", "1");
  WaitForTheRoundOfAListChange(*fixture.directory);
  // Loopback answers in microseconds; a busy machine may stretch one round past a millisecond, so
  // the rule must show in at least one of a few rounds.
  bool counted_as_none = false;
  for (int round = 0; round < 5 && !counted_as_none; ++round) {
    ASSERT_FALSE(fixture.directory->PingServersAndWait(10s));
    const Server server = *fixture.directory->GetServer("1");
    counted_as_none = server.status == "offline" && server.ping == 0;
  }
  EXPECT_TRUE(counted_as_none);
  EXPECT_GT(responder.Answered(), 0);  // the probes were answered, and the answers did not count
}

TEST(DirectoryProbingTest, AWholeRoundOfFiftyServersEndsByTheProbeDeadlineAndRoundsDoNotOverlap) {
  std::vector<std::unique_ptr<zelvane::testing::TempDir>> dirs;
  std::vector<std::unique_ptr<Gateway>> gateways;
  for (int i = 0; i < 5; ++i) {
    dirs.push_back(std::make_unique<zelvane::testing::TempDir>());
    gateways.push_back(std::make_unique<Gateway>(*dirs.back(), std::vector<std::string>{"--probe-delay-ms", "3"}));
  }
  // Every fifth server is a gateway that has gone silent: its probes wait for the whole deadline.
  gateways[4]->Control("silent on");
  std::vector<Server> servers;
  for (int i = 0; i < 50; ++i) servers.push_back(Entry(std::to_string(i + 1), "127.0.0.1", gateways[i % 5]->Port()));
  DirectoryFixture fixture;
  fixture.directory->UpdateServersFromConfig(servers, "example.org", "1");
  WaitForTheRoundOfAListChange(*fixture.directory);

  std::atomic<bool> second_found_round_running{false};
  const auto started = std::chrono::steady_clock::now();
  std::thread first([&] { (void)fixture.directory->PingServers(); });
  while (!fixture.directory->IsPingInProgress()) std::this_thread::sleep_for(1ms);
  // A second request while the round runs returns at once and starts nothing.
  const auto second_started = std::chrono::steady_clock::now();
  ASSERT_FALSE(fixture.directory->PingServers());
  second_found_round_running = std::chrono::steady_clock::now() - second_started < 1s;
  first.join();
  const auto round = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(second_found_round_running);
  // The probe deadline is 2.3 s: the silent servers are waited for that long, all at once (one
  // after another would take 10 x 2.3 s).
  EXPECT_GE(round, 2s);
  EXPECT_LT(round, 5s);
  int online = 0;
  for (const Server& server : fixture.directory->GetServers()) online += server.status == "online";
  EXPECT_EQ(online, 40);
}

TEST(DirectoryProbingTest, ASlowNameOrASlowGatewayHoldsUpOnlyItsOwnProbe) {
  zelvane::testing::TempDir fast_dir, other_fast_dir, slow_dir;
  Gateway fast(fast_dir, {"--probe-delay-ms", "5"});
  Gateway other_fast(other_fast_dir, {"--probe-delay-ms", "5"});
  Gateway slow(slow_dir, {"--probe-delay-ms", "3000"});  // beyond the probe deadline of 2.3 s
  FakeHost host;
  host.SetName("fast.gw.test", {0ms, "127.0.0.1"});
  host.SetName("slow.gw.test", {0ms, "127.0.0.1"});
  host.SetName("dead-name.gw.test", {0ms, std::nullopt});
  zelvane::testing::TempDir dir;
  Manager directory(zelvane::testing::FileLogger(dir / "directory.log"), DirectoryFixture::Quick(), host.Network());
  // Listed first, so that a directory that looks names up one by one meets it before the others.
  directory.UpdateServersFromConfig({Entry("dead", "dead-name.gw.test", 9), Entry("slow", "slow.gw.test", slow.Port()),
                                     Entry("fast", "fast.gw.test", fast.Port()), Entry("fast-ip", "127.0.0.1", other_fast.Port())},
                                    "example.org", "1");
  WaitForTheRoundOfAListChange(directory);

  // Now the dead name takes 3 s to fail, at each lookup: the directory's own and the one of the
  // probe's fallback to the name itself.
  host.SetName("dead-name.gw.test", {3s, std::nullopt});
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(directory.PingServers());
  const auto round = std::chrono::steady_clock::now() - started;
  std::cout << "round with a 3 s dead name and a 3 s gateway: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(round).count() << " ms\n";

  std::map<std::string, Server> by_id;
  for (const Server& server : directory.GetServers()) by_id[server.id] = server;
  for (const std::string id : {"fast", "fast-ip"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(by_id[id].status, "online");
    EXPECT_GE(by_id[id].ping, 5);
    EXPECT_LT(by_id[id].ping, 1000);
  }
  for (const std::string id : {"slow", "dead"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(by_id[id].status, "offline");
    EXPECT_EQ(by_id[id].ping, 0);
  }
  // The round lasts as long as its slowest server alone: the dead name's two lookups (its probe
  // has no address and ends at once). The others ran alongside; had any probe waited for the dead
  // name, or its deadline started after it, the round would be a probe deadline (2.3 s) longer.
  EXPECT_GE(round, 6s);
  EXPECT_LT(round, 7s);
}

TEST(DirectorySelectionTest, TheBestAutomaticServerIsOnlineWithTheLowestMeasuredPing) {
  struct Case {
    std::vector<std::tuple<std::string, std::string, int>> servers;  // id, status, ping
    std::string best;
  };
  const Case cases[] = {
      {{{"A", "offline", 0}, {"B", "online", 80}, {"C", "online", 0}}, "B"},
      {{{"A", "online", 0}, {"B", "online", 9000}}, "B"},
      {{{"A", "offline", 5}, {"B", "unknown", 0}}, "A"},
  };
  for (const Case& test : cases) {
    DirectoryFixture fixture;
    std::vector<Server> servers;
    for (const auto& [id, status, ping] : test.servers) {
      Server server = Entry(id, "127.0.0.1", 9);
      server.status = status;
      server.ping = ping;
      servers.push_back(server);
    }
    auto provider = std::make_shared<FakeProvider>();
    provider->servers = servers;
    fixture.directory->AddProvider(provider);
    ASSERT_FALSE(fixture.directory->UpdateServerList());
    // The list keeps what it was given until a round measures it: select before any round ends.
    auto best = fixture.directory->SelectBestAutoServer();
    ASSERT_TRUE(best);
    EXPECT_EQ(best->id, test.best);
    EXPECT_EQ(fixture.directory->GetDefaultServer()->id, test.best);
    (void)fixture.directory->WaitForPingCompletion(10s);
  }
  DirectoryFixture fixture;
  fixture.directory->UpdateServersFromConfig({Entry("1", "127.0.0.1", 9, false)}, "example.org", "1");
  EXPECT_EQ(fixture.directory->SelectBestAutoServer().GetError().Text(), "no auto servers found");
  EXPECT_EQ(fixture.directory->GetDefaultServer().GetError().Text(), "no default server set");
  (void)fixture.directory->WaitForPingCompletion(10s);
}

TEST(DirectoryListTest, ProvidersKeepAnEarlierListAndCarryMeasurementsOver) {
  DirectoryFixture fixture;
  EXPECT_EQ(fixture.directory->UpdateServerList().Text(), "no server list providers available");
  auto provider = std::make_shared<FakeProvider>();
  fixture.directory->AddProvider(provider);
  provider->failure = "server returned non-OK status: 404";
  EXPECT_EQ(fixture.directory->UpdateServerList().Text(), "failed to update server list from any provider");

  std::atomic<int> updates{0};
  fixture.directory->RegisterUpdateCallback([&](const std::vector<Server>&) { ++updates; });
  Server measured = Entry("17", "127.0.0.1", 9);
  provider->failure.reset();
  provider->servers = {measured};
  ASSERT_FALSE(fixture.directory->UpdateServerList());
  WaitForTheRoundOfAListChange(*fixture.directory);
  EXPECT_EQ(fixture.directory->GetServer("17")->status, "offline");

  // A failing provider keeps the list; a new list keeps the known server's measurements.
  provider->failure = "timeout";
  EXPECT_FALSE(fixture.directory->UpdateServerList());
  EXPECT_EQ(fixture.directory->GetServers().size(), 1u);
  provider->failure.reset();
  provider->servers = {Entry("17", "127.0.0.1", 9), Entry("18", "127.0.0.1", 9)};
  ASSERT_FALSE(fixture.directory->UpdateServerList());
  EXPECT_EQ(fixture.directory->GetServer("17")->status, "offline");
  EXPECT_EQ(fixture.directory->GetServer("18")->status, "unknown");
  EXPECT_EQ(fixture.directory->GetServer("19").GetError().Text(), "server not found: 19");
  ASSERT_FALSE(fixture.directory->WaitForPingCompletion(10s));

  fixture.directory->UpdateServersFromConfig({}, "example.org", "2");
  EXPECT_THAT(fixture.directory->GetServers(), IsEmpty());
  for (int i = 0; i < 100 && updates < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(updates.load(), 3);
}

// A URL change takes effect only once the new URL gave a list; until then the old URL, its
// provider and its list stay.
TEST(DirectoryListTest, ANewListUrlReplacesTheListOnlyOnceItGivesOne) {
  zelvane::testing::TempDir dir;
  FakeHost host;
  std::vector<std::string> made;
  std::map<std::string, std::shared_ptr<FakeProvider>> by_url;
  auto providers = [&](const std::string& url, bool) -> std::shared_ptr<Provider> {
    made.push_back(url);
    auto provider = std::make_shared<FakeProvider>();
    if (url.ends_with("/a")) provider->servers = {Entry("1", "127.0.0.1", 9)};
    if (url.ends_with("/b")) provider->servers = {Entry("2", "127.0.0.1", 9)};
    if (url.ends_with("/down")) provider->failure = "server returned non-OK status: 502";
    by_url[url] = provider;
    return provider;
  };
  Manager directory(zelvane::testing::FileLogger(dir / "directory.log"), DirectoryFixture::Quick(), host.Network(), providers);
  const auto ids = [&directory] {
    std::vector<std::string> found;
    for (const Server& server : directory.GetServers()) found.push_back(server.id);
    return found;
  };
  EXPECT_EQ(directory.SetServerListURL("").Text(), "empty server list URL provided from frontend");
  ASSERT_FALSE(directory.SetServerListURL("https://list.example/a"));
  EXPECT_THAT(ids(), ElementsAre("1"));

  const struct {
    const char* url;
    const char* error;
  } failing[] = {
      {"", "empty server list URL provided from frontend"},
      {"https://list.example/down", "failed to update server list: failed to update server list from any provider"},
      {"https://list.example/empty", "failed to update server list: failed to update server list from any provider"},
  };
  for (const auto& change : failing) {
    SCOPED_TRACE(change.url);
    EXPECT_EQ(directory.SetServerListURL(change.url).Text(), change.error);
    EXPECT_THAT(ids(), ElementsAre("1"));
  }
  // Still the old URL with a list: asking for it again fetches nothing, and updates come from its provider.
  made.clear();
  ASSERT_FALSE(directory.SetServerListURL("https://list.example/a"));
  EXPECT_THAT(made, IsEmpty());
  by_url["https://list.example/a"]->servers.push_back(Entry("3", "127.0.0.1", 9));
  ASSERT_FALSE(directory.UpdateServerList());
  EXPECT_THAT(ids(), UnorderedElementsAre("1", "3"));

  ASSERT_FALSE(directory.SetServerListURL("https://list.example/b"));
  EXPECT_THAT(ids(), ElementsAre("2"));
  // Updates now come from the new URL's provider alone.
  by_url["https://list.example/b"]->servers.push_back(Entry("4", "127.0.0.1", 9));
  ASSERT_FALSE(directory.UpdateServerList());
  EXPECT_THAT(ids(), UnorderedElementsAre("2", "4"));
  (void)directory.WaitForPingCompletion(10s);
}

TEST(DirectoryRoutesTest, GatewaysGetHostRoutesThatFollowThePhysicalInterface) {
  DirectoryFixture fixture;
  std::atomic<int> changes{0};
  fixture.directory->RegisterNetworkChangeCallback([&] { ++changes; });
  ASSERT_FALSE(fixture.directory->Start());
  const std::vector<Server> list = {Entry("1", "198.51.100.7", 4433), Entry("2", "localhost", 4433),
                                    Entry("3", "::1", 4433), Entry("4", "203.0.113.9", 4434)};
  fixture.directory->UpdateServersFromConfig(list, "example.org", "1");
  const auto expected_on = [](const char* gateway) {
    return std::set<FakeRoute>{{Net("198.51.100.7/32"), Ip(gateway), 5}, {Net("127.0.0.1/32"), Ip(gateway), 5},
                               {Net("203.0.113.9/32"), Ip(gateway), 5}};
  };
  EXPECT_EQ(fixture.host.Routes(2), expected_on("192.0.2.1"));
  EXPECT_THAT(fixture.Log(), HasSubstr("No IPv4 addresses found for server"));
  // The same list again: the same routes, removed and added anew.
  fixture.directory->UpdateServersFromConfig(list, "example.org", "1");
  EXPECT_EQ(fixture.host.Routes(2), expected_on("192.0.2.1"));

  // Another network: the routes move to the new interface and the engine is told once.
  {
    std::lock_guard lock(fixture.host.mutex);
    fixture.host.physical = platform::PhysicalInterfaceInfo{"wlan0", 3, 3, Ip("203.0.113.1"), Ip("203.0.113.5")};
  }
  ASSERT_FALSE(fixture.directory->checkNetworkChanges());
  EXPECT_THAT(fixture.host.Routes(2), IsEmpty());
  EXPECT_EQ(fixture.host.Routes(3), expected_on("203.0.113.1"));
  ASSERT_FALSE(fixture.directory->checkNetworkChanges());
  for (int i = 0; i < 100 && changes == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(changes.load(), 1);

  // Exclusive routes tolerate repeats; Stop takes the host routes away.
  ASSERT_FALSE(fixture.directory->AddExclusiveRoute(Net("198.19.20.128/25"), Ip("203.0.113.1")));
  ASSERT_FALSE(fixture.directory->AddExclusiveRoute(Net("198.19.20.128/25"), Ip("203.0.113.1")));
  ASSERT_FALSE(fixture.directory->RemoveExclusiveRoute(Net("198.19.20.128/25"), Ip("203.0.113.1")));
  ASSERT_FALSE(fixture.directory->RemoveExclusiveRoute(Net("198.19.20.128/25"), Ip("203.0.113.1")));
  ASSERT_FALSE(fixture.directory->WaitForPingCompletion(10s));
  ASSERT_FALSE(fixture.directory->Stop());
  EXPECT_THAT(fixture.host.Routes(3), IsEmpty());
  EXPECT_EQ(fixture.directory->ResolveServerIP("203.0.113.9"), "203.0.113.9");
  EXPECT_EQ(fixture.directory->GetCachedServerIP("203.0.113.9"), "203.0.113.9");
  EXPECT_EQ(fixture.directory->ResolveServerIP("no-such-host.invalid"), "");
}

TEST(DirectoryRoutesTest, AnInterfaceFoundLaterIsBoundAndRouted) {
  DirectoryFixture fixture;
  fixture.host.physical.reset();
  ASSERT_FALSE(fixture.directory->Start());
  fixture.directory->UpdateServersFromConfig({Entry("1", "198.51.100.7", 4433)}, "example.org", "1");
  EXPECT_THAT(fixture.Log(), HasSubstr("Physical interface not initialized, cannot add server routes"));
  {
    std::lock_guard lock(fixture.host.mutex);
    fixture.host.physical = platform::PhysicalInterfaceInfo{"eth0", 2, 2, Ip("192.0.2.1"), Ip("192.0.2.20")};
  }
  ASSERT_FALSE(fixture.directory->checkNetworkChanges());
  EXPECT_THAT(fixture.host.Routes(2), ElementsAre(FakeRoute{Net("198.51.100.7/32"), Ip("192.0.2.1"), 5}));
  ASSERT_FALSE(fixture.directory->WaitForPingCompletion(10s));
  ASSERT_FALSE(fixture.directory->Stop());
}

}  // namespace
}  // namespace zelvane::directory
