// Reloading the encrypted server-list and IP-filter files: what a reload loads into the server
// directory and the rule set, the version skip, which files are refused (to which caller), what a
// failed reload's answer tells, and that every failure leaves no servers, no rules and no version
// tracking behind.

#include "api/config_file_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "api/api_handlers.h"
#include "config/credential.h"
#include "fake/fake_network_interface.h"
#include "platform/process.h"
#include "support/file_logger.h"
#include "support/test_support.h"

namespace zelvane::api {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using zelvane::testing::ReadFile;
using zelvane::testing::TempDir;
using zelvane::testing::WriteFile;

// Write encrypts with this domain, and the reloads must pass the same one. A reload that names
// example.com while version 1 is loaded is treated as a new configuration, not as a repeat.
constexpr const char* kDomain = "example.org";
// The device UUID goes into the encryption as well as into the request, so a file written with
// another UUID cannot be loaded with this one.
constexpr const char* kUuid = "3f2b8c1e-9a4d-4e7f-8b21-6c5d4e3f2a10";
// Put into documents that must fail; it must reach neither an error text nor the log.
constexpr const char* kMarker = "PLAINTEXT-MARKER";

// The ids are numbers here, but the directory hands them out as text, so 7 is compared with "7".
// Port 0 on the second entry is deliberate: a test checks that it is kept and the entry is not
// dropped.
const char* const kServerList = R"({"version":"1","service_type":"serverlist","serverlist":[
  {"id":7,"isauto":true,"name":"Zürich","name_en":"Zurich","serverName":"127.0.0.1","serverPort":9},
  {"id":8,"isauto":false,"name":"Basel","name_en":"Basel","serverName":"127.0.0.2","serverPort":0}]})";
// One rule in each list, so HasRules is true after a load and a clearing shows as a change.
const char* const kIpFilter = R"({"version":"1","updated":true,"inclusive":["203.0.113.0/24"],"exclusive":["198.51.100.0/24"]})";

// Member order matters. The manager holds a raw pointer to the directory, and both use the log,
// whose file lies in `dir`. Members are destroyed in reverse, so the manager goes first and the
// folder last. Build one Fixture per test or case, because the loaded version carries over between
// reloads.
struct Fixture {
  TempDir dir;
  common::LoggerPtr log = zelvane::testing::FileLogger(dir / "config.log");
  // Reports user 1000 as the owner of whatever path is asked for, so ownership cases need no root.
  // Tests assign another function to this field to simulate an unknown owner, a throwing lookup or
  // the host's real answer.
  std::function<std::optional<common::FileOwnership>(const fs::path&)> owner_lookup = [](const fs::path&) {
    return std::optional<common::FileOwnership>({.user = "1000"});
  };
  std::unique_ptr<directory::Manager> directory;
  std::unique_ptr<ConfigFileManager> manager;

  Fixture() {
    // The host is faked so the directory needs no real network adapter: a fixed physical interface
    // on documentation addresses, and a factory that builds a fake interface from the name and
    // LUID it is given.
    directory::HostNetwork host{
        []() -> common::Result<platform::PhysicalInterfaceInfo> {
          return platform::PhysicalInterfaceInfo{"eth0", 2, 2, *common::ParseIpAddress("192.0.2.1"),
                                                 *common::ParseIpAddress("192.0.2.20")};
        },
        [](std::uint64_t luid, const std::string& name) -> std::shared_ptr<platform::NetworkInterface> {
          return std::make_shared<platform::fake::FakeNetworkInterface>(name, luid);
        }};
    directory = std::make_unique<directory::Manager>(log, directory::DirectoryConfig{}, host);
    // The lambda looks up `owner_lookup` at call time instead of copying it, so a test can replace
    // the function after construction. It holds `this`, so a Fixture must stay where it was built.
    manager = std::make_unique<ConfigFileManager>(log, directory.get(),
                                                  [this](const fs::path& path) { return owner_lookup(path); });
  }

  // A file as the UI stores it.
  std::string Write(const std::string& name, const std::string& plain, const std::string& type,
                    const std::string& version = "1", const std::string& uuid = kUuid) const {
    const fs::path path = dir / name;
    // Domain, type, version and UUID all take part in the encryption. Cases that need an
    // undecodable file pass a type or UUID here that differs from what the reload will use. The
    // defaults match a reload of version 1 from this device.
    WriteFile(path, config::EncryptConfigText(plain, kDomain, type, version, uuid));
    return path.string();
  }

  // Servers v1 and rules v1, both loaded.
  void LoadBoth() {
    // A returned error converts to true, so ASSERT_FALSE means the reload succeeded. The files
    // servers.enc and ipfilter.enc stay in the folder, and the failure test later reloads
    // servers.enc under its first version.
    ASSERT_FALSE(manager->ReloadServerList(kDomain, "1", Write("servers.enc", kServerList, "serverlist"), kUuid, ""));
    ASSERT_FALSE(manager->ReloadIpFilter(kDomain, "1", Write("ipfilter.enc", kIpFilter, "ipfilter"), kUuid, false));
    ASSERT_EQ(directory->GetServers().size(), 2u);
    ASSERT_TRUE(manager->GetIpFilterManager().HasRules());
  }

  std::string Log() const { return ReadFile(dir / "config.log"); }
};

// Two things are checked: the fields arrive in the directory unchanged, and a second reload of the
// same domain and version succeeds without touching the file.
TEST(ConfigFileManagerTest, LoadsTheServerListAsGivenAndSkipsTheSameVersionEvenWithoutTheFile) {
  Fixture fixture;
  const std::string path = fixture.Write("servers.enc", kServerList, "serverlist");
  ASSERT_FALSE(fixture.manager->ReloadServerList(kDomain, "1", path, kUuid, ""));
  auto servers = fixture.directory->GetServers();
  ASSERT_EQ(servers.size(), 2u);
  // Sorted by id so that the checks below do not depend on the order in which the directory
  // returns its servers. The ids are compared as text, which is enough for "7" and "8".
  std::sort(servers.begin(), servers.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(servers[0].id, "7");
  EXPECT_EQ(servers[0].name, "Zürich");
  EXPECT_EQ(servers[0].server_port, 9);
  EXPECT_TRUE(servers[0].is_auto);
  EXPECT_EQ(servers[1].server_name, "127.0.0.2");
  EXPECT_EQ(servers[1].server_port, 0);  // kept as in the file

  // With the file gone, a reload that tried to open it would fail. The success that follows can
  // therefore come only from the version check, which has to run before the file is looked for.
  fs::remove(path);
  EXPECT_FALSE(fixture.manager->ReloadServerList(kDomain, "1", path, kUuid, ""));
  EXPECT_EQ(fixture.directory->GetServers().size(), 2u);
  EXPECT_THAT(fixture.Log(), HasSubstr("ServerList version unchanged, skipping reload"));

  // Another domain with the same version is not skipped.
  EXPECT_EQ(fixture.manager->ReloadServerList("example.com", "1", path, kUuid, "").Text(),
            "serverlist config file not found: " + path);
  // The failed reload for the other domain also dropped the two servers that were loaded, so a
  // failure does not leave the old list in use.
  EXPECT_THAT(fixture.directory->GetServers(), IsEmpty());
}

// An empty array is a valid list, not a failure. That is why the IP filter rules survive here,
// while a failed reload would have cleared them too.
TEST(ConfigFileManagerTest, AnEmptyServerArrayEmptiesTheDirectory) {
  Fixture fixture;
  fixture.LoadBoth();
  // Version 2 is needed because LoadBoth has already loaded version 1 for this domain. With the
  // same version the reload would be skipped and the two servers would remain.
  const std::string path = fixture.Write("empty.enc", R"({"version":"2","serverlist":[]})", "serverlist", "2");
  ASSERT_FALSE(fixture.manager->ReloadServerList(kDomain, "2", path, kUuid, "serverlist"));
  EXPECT_THAT(fixture.directory->GetServers(), IsEmpty());
  EXPECT_TRUE(fixture.manager->GetIpFilterManager().HasRules());
}

// Each failure, of either reload, clears servers, rules and the version tracking: reloading the
// first server list afterwards reads the file again instead of skipping it.
TEST(ConfigFileManagerTest, EveryFailureClearsServersRulesAndVersions) {
  using Reload = std::function<common::Error(Fixture&)>;
  // The error text must start with `prefix` and contain `also`. The two are separate because the
  // temporary path often stands between them. An empty `also` matches every text.
  struct Case {
    const char* name;
    Reload reload;
    std::string prefix;
    std::string also;  // another part of the text, or empty
  };
  // Accepts the owner that the fixture reports by default, so the cases that use it fail because
  // of the replaced lookup and not because the user is refused.
  const FileOwnerPolicy only_1000 = [](const common::UserId& user) { return user == "1000"; };
  // Builds a reload of version 2, so the version 1 loaded by LoadBoth cannot cause a skip. The
  // path comes from a function, since the fixture whose folder holds the file does not exist until
  // the case runs.
  auto servers_from = [](std::function<std::string(Fixture&)> make_path, std::string type = "",
                         FileOwnerPolicy policy = {}) -> Reload {
    return [=](Fixture& f) { return f.manager->ReloadServerList(kDomain, "2", make_path(f), kUuid, type, policy); };
  };
  // The same for the rules. The UUID here is the one in the request, so a case can leave it empty
  // or let it differ from the UUID the file was encrypted with.
  auto rules_from = [](std::function<std::string(Fixture&)> make_path, std::string uuid = kUuid) -> Reload {
    return [=](Fixture& f) { return f.manager->ReloadIpFilter(kDomain, "2", make_path(f), uuid, false); };
  };
  // Returns a function that writes the file once the fixture exists. The captures are copies, so
  // the texts built for a case remain valid until the loop runs it.
  auto file = [](const char* name, std::string plain, std::string type, std::string uuid = kUuid) {
    return [=](Fixture& f) { return f.Write(name, plain, type, "2", uuid); };
  };
  // A valid list with one server. Cases that use it fail for the reason they name, not for bad
  // content, and if one were loaded by mistake the directory would hold server 9 instead of being
  // empty.
  const std::string servers2 = R"({"version":"2","serverlist":[{"id":9,"serverName":"127.0.0.3","serverPort":9}]})";
  // Refusals made while opening the file share this beginning. The path follows it, then the
  // reason, which the cases put into `also`.
  const std::string read_failure = "failed to decrypt serverlist config file: failed to read file: open ";
  const std::string bad_rules =
      "failed to reload ipfilter: failed to reload IP filter via manager: invalid CIDR rules: ";

  // The lambdas that capture by reference use `servers2` and `only_1000` from this function, which
  // live until the loop below has ended. The cases run from the file itself, through its owner, to
  // its decoding and its content.
  const std::vector<Case> cases = {
      {"server list file missing", servers_from([](Fixture& f) { return (f.dir / "none.enc").string(); }),
       "serverlist config file not found: ", "none.enc"},
      {"server list without device UUID",
       [&](Fixture& f) { return f.manager->ReloadServerList(kDomain, "2", f.Write("s.enc", servers2, "serverlist", "2"), "", ""); },
       "device UUID is required in request", ""},
      {"saas file reloaded as serverlist", servers_from(file("saas.enc", servers2, "saas")),
       "failed to reload serverlist: failed to parse server list: ", ""},
      {"server list of another device", servers_from(file("s.enc", servers2, "serverlist", "00000000-0000-4000-8000-000000000000")),
       "failed to reload serverlist: failed to parse server list: ", ""},
      {"server list of the wrong shape",
       servers_from(file("s.enc", std::string(R"({"version":"2","serverlist":")") + kMarker + "\"}", "serverlist")),
       "failed to reload serverlist: failed to parse server list: ", ""},
      {"server list not base64",
       servers_from([](Fixture& f) {
         // The text starts with a brace, which is not a base64 character, so decoding stops before
         // any decryption. The marker stands in the file to show that the error does not quote its
         // content.
         WriteFile(f.dir / "plain.json", std::string(R"({"serverlist":[],"x":")") + kMarker + "\"}");
         return (f.dir / "plain.json").string();
       }),
       "failed to decrypt serverlist config file: failed to decode base64: ", ""},
      {"server list through a symbolic link",
       servers_from([&](Fixture& f) {
         // The target is a correctly encrypted file that would load by its own path. The refusal
         // is therefore due to the link alone.
         const std::string target = f.Write("target.enc", servers2, "serverlist", "2");
         fs::create_symlink(target, f.dir / "link.enc");
         return (f.dir / "link.enc").string();
       }),
       read_failure, "is a symbolic link"},
      {"server list that is a directory", servers_from([](Fixture& f) {
         // The name looks like a configuration file, but it is a folder: it exists, so the answer
         // is a read failure and not the "not found" text.
         fs::create_directory(f.dir / "folder.enc");
         return (f.dir / "folder.enc").string();
       }),
       read_failure, "not a regular file"},
      {"server list that is a FIFO", servers_from([](Fixture& f) {
         // Nobody opens this FIFO for writing. An ordinary blocking open for reading would wait
         // for a writer and hang the test, so the file type has to be found out without such a
         // wait.
         const fs::path fifo = f.dir / "fifo.enc";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo.string();
       }),
       read_failure, "not a regular file"},
      {"server list larger than the limit", servers_from([&](Fixture& f) {
         const std::string path = f.Write("big.enc", servers2, "serverlist", "2");
         // One byte over the limit: 16777216 + 1 = 16777217. The file begins with valid encrypted
         // text, so its size is what gets it refused.
         fs::resize_file(path, kMaxConfigFileSize + 1);  // sparse
         return path;
       }),
       read_failure, "larger than 16777216 bytes"},
      {"server list of a refused owner", servers_from(file("s.enc", servers2, "serverlist"), "",
                                                      [](const common::UserId& user) { return user == "2000"; }),
       read_failure, "owned by user 1000, which is not allowed"},
      {"server list whose owner is unknown",
       [&](Fixture& f) {
         // No owner can be found, although a policy is given. The reload must then refuse the file
         // and not treat a missing owner as permission.
         f.owner_lookup = [](const fs::path&) { return std::optional<common::FileOwnership>(); };
         return f.manager->ReloadServerList(kDomain, "2", f.Write("s.enc", servers2, "serverlist", "2"), kUuid, "", only_1000);
       },
       read_failure, "owner unknown"},
      {"crash during a server-list reload",
       [&](Fixture& f) {
         // An exception from inside the reload must come back as an ordinary error with the fixed
         // text "internal error", and it must clear the same state as the other failures.
         f.owner_lookup = [](const fs::path&) -> std::optional<common::FileOwnership> { throw std::runtime_error("lookup broke"); };
         return f.manager->ReloadServerList(kDomain, "2", f.Write("s.enc", servers2, "serverlist", "2"), kUuid, "", only_1000);
       },
       "failed to reload serverlist: internal error", ""},
      {"rules file missing", rules_from([](Fixture& f) { return (f.dir / "none.enc").string(); }),
       "ipfilter config file not found: ", "none.enc"},
      {"rules without device UUID", rules_from(file("r.enc", kIpFilter, "ipfilter"), ""),
       "device UUID is required in request", ""},
      {"rules with a /33 network", rules_from(file("r.enc", R"({"version":"2","inclusive":["203.0.113.0/33"]})", "ipfilter")),
       bad_rules + "invalid inclusive CIDR rule at index 0: 203.0.113.0/33", ""},
      {"rules with a plain address",
       rules_from(file("r.enc", R"({"inclusive":["203.0.113.0/24"],"exclusive":["fd00::/8","192.0.2.1"]})", "ipfilter")),
       bad_rules + "invalid exclusive CIDR rule at index 1: 192.0.2.1", ""},
      {"rules of another device", rules_from(file("r.enc", kIpFilter, "ipfilter"), "00000000-0000-4000-8000-000000000000"),
       "failed to reload ipfilter: failed to reload IP filter via manager: failed to parse IP filter raw data: ", ""},
      {"rules that are not JSON", rules_from(file("r.enc", std::string(R"({"inclusive": )") + kMarker, "ipfilter")),
       "failed to reload ipfilter: failed to reload IP filter via manager: failed to parse IP filter raw data: ", ""},
      {"rules file stored as serverlist", rules_from(file("r.enc", kIpFilter, "serverlist")),
       "failed to reload ipfilter: failed to reload IP filter via manager: failed to parse IP filter raw data: ", ""},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, with servers and rules loaded, so the empty state checked below
    // is the work of this case's reload and not left over from the one before.
    Fixture fixture;
    fixture.LoadBoth();
    // The reload runs once and its text is kept, since a second call would start from the state
    // that the first one has cleared.
    const std::string text = c.reload(fixture).Text();
    EXPECT_THAT(text, StartsWith(c.prefix));
    EXPECT_THAT(text, HasSubstr(c.also));
    EXPECT_THAT(text, Not(HasSubstr(kMarker)));
    EXPECT_THAT(fixture.directory->GetServers(), IsEmpty());
    EXPECT_FALSE(fixture.manager->GetIpFilterManager().HasRules());
    // An empty version means that nothing is loaded. If the old version stayed, a later reload of
    // it would be skipped and the rules would remain missing.
    EXPECT_EQ(fixture.manager->GetIpFilterManager().GetCurrentRules().version, "");
    const std::string log = fixture.Log();
    EXPECT_THAT(log, HasSubstr("Server list, IP filter and version tracking cleared due to reload failure"));
    EXPECT_THAT(log, Not(HasSubstr(kMarker)));

    // Some cases have replaced the lookup with one that throws or knows no owner. The default
    // comes back so the reload below is not disturbed by it.
    fixture.owner_lookup = [](const fs::path&) { return std::optional<common::FileOwnership>({.user = "1000"}); };
    // Uses the file and version that LoadBoth loaded first. If the failure had left the version
    // tracking in place, this call would still succeed, but as a skip, and the directory would
    // stay empty instead of holding 2 servers.
    ASSERT_FALSE(fixture.manager->ReloadServerList(kDomain, "1", (fixture.dir / "servers.enc").string(), kUuid, ""));
    EXPECT_EQ(fixture.directory->GetServers().size(), 2u);
  }
}

TEST(ConfigFileManagerTest, ACrashIsLoggedAsPanic) {
  Fixture fixture;
  fixture.owner_lookup = [](const fs::path&) -> std::optional<common::FileOwnership> { throw std::runtime_error("lookup broke"); };
  // The policy accepts whoever owns the file, so the error below can come only from the throwing
  // lookup and not from a refusal.
  const FileOwnerPolicy any = [](const common::UserId&) { return true; };
  const std::string path = fixture.Write("r.enc", kIpFilter, "ipfilter");
  EXPECT_EQ(fixture.manager->ReloadIpFilter(kDomain, "1", path, kUuid, false, any).Text(),
            "failed to reload ipfilter: internal error");
  // The exception's own text goes to the log, while the answer above carries just the fixed
  // "internal error".
  EXPECT_THAT(fixture.Log(), HasSubstr("PANIC during ipfilter reload"));
  EXPECT_THAT(fixture.Log(), HasSubstr("lookup broke"));
}

// The reload routes as the HTTP server hands them a request of `caller`.
struct ReloadRoutes {
  ApiHandlers handlers;
  // The handlers are called directly, without a socket or the server's middleware. They keep
  // pointers into the fixture, so the fixture must outlive this object.
  explicit ReloadRoutes(Fixture& fixture) : handlers(fixture.log, nullptr) {
    // The first dependency, the connection manager, is null: the reload routes work without it and
    // need just the directory and the file manager.
    handlers.SetDependencies(nullptr, fixture.directory.get(), fixture.manager.get());
  }
  // The status and the answer.
  std::pair<unsigned, nlohmann::json> Post(const std::string& path, const nlohmann::json& body,
                                           std::optional<common::UserId> caller = std::nullopt) {
    const ApiRoute* route = nullptr;
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and this function has
    // to return a pair. A path that is not found therefore marks the test as failed but does not
    // stop it here.
    EXPECT_EQ(handlers.Find("POST", path, &route), RouteMatch::Found);
    // `caller` stands in for what the server learns about the connection. With nullopt the request
    // comes from a server that does not check its callers, and then the file's owner does not
    // matter.
    const ApiReply reply =
        handlers.Call(*route, ApiRequest{.method = "POST", .path = path, .body = body.dump(), .caller = caller});
    return {reply.status, nlohmann::json::parse(reply.body)};
  }
  // Asks for version 2, so a list of version 1 that is already loaded does not turn the request
  // into a skip.
  std::pair<unsigned, nlohmann::json> ReloadServers(const std::string& path, std::optional<common::UserId> caller = std::nullopt) {
    return Post("/api/serverlist/reload",
                {{"domain", kDomain}, {"version", "2"}, {"file_path", path}, {"device_uuid", kUuid}}, caller);
  }
};

// Files given to users with chown, owners read back from the host: each caller may name only its
// own files, root's included.
TEST(ConfigFileReloadRouteTest, ACallerMayNameOnlyFilesItOwns) {
  // Changing a file's owner to another user is a privileged operation, so without root the test is
  // skipped and not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // `caller` is the user who sends the request, `owner` the user who gets the file, and `read`
  // tells whether the reload is expected to go through. Without a caller, a file of user 4243 is
  // read.
  struct Case {
    const char* name;
    std::optional<common::UserId> caller;
    uid_t owner;
    bool read;
  };
  const std::vector<Case> cases = {
      {"root, its own file", "0", 0, true},
      {"root, a user's file", "0", 4242, false},
      {"a user, its own file", "4242", 4242, true},
      {"a user, root's file", "4242", 0, false},
      {"a user, another user's file", "4242", 4243, false},
      {"a server without caller check, a user's file", std::nullopt, 4243, true},
  };
  const std::string servers2 = R"({"version":"2","serverlist":[{"id":9,"serverName":"127.0.0.3","serverPort":9}]})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    // The real lookup replaces the fixture's fixed answer, so the owner set with chown below is
    // what the reload sees.
    fixture.owner_lookup = platform::FileOwner;
    fixture.LoadBoth();
    ReloadRoutes routes(fixture);
    const std::string path = fixture.Write("s.enc", servers2, "serverlist", "2");
    // A group of -1 tells chown to leave the group as it is, so just the owner changes.
    ASSERT_EQ(::chown(path.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    // Checks the lookup on its own first. If it reported the wrong owner, the cases below would
    // pass or fail for the wrong reason. Only user 0 counts as a system owner.
    const auto reported = platform::FileOwner(path);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->user, std::to_string(c.owner));
    EXPECT_EQ(reported->system, c.owner == 0);

    const auto [status, answer] = routes.ReloadServers(path, c.caller);
    if (c.read) {
      EXPECT_EQ(status, 200u) << answer;
      // The single server 9 has replaced the two loaded before, which proves that the file was
      // read. The rules belong to the other file and stay.
      ASSERT_EQ(fixture.directory->GetServers().size(), 1u);
      EXPECT_EQ(fixture.directory->GetServers()[0].id, "9");
      EXPECT_TRUE(fixture.manager->GetIpFilterManager().HasRules());
    } else {
      // A refused file is a failed reload like the others, so it answers 500 and leaves neither
      // servers nor rules. The message names the file's owner, not the caller.
      EXPECT_EQ(status, 500u);
      EXPECT_EQ(answer["error"]["error_type"], "reload_failed");
      EXPECT_EQ(answer["error"]["message"],
                "Failed to reload serverlist: failed to decrypt serverlist config file: failed to read file: open " +
                    path + ": owned by user " + std::to_string(c.owner) + ", which is not allowed");
      EXPECT_THAT(fixture.directory->GetServers(), IsEmpty());
      EXPECT_FALSE(fixture.manager->GetIpFilterManager().HasRules());
    }
  }
  // A path that does not exist gives no owner at all, as opposed to an owner with an empty name.
  EXPECT_FALSE(platform::FileOwner(TempDir() / "missing"));
}

// A file that does not decode or parse: the answer says so in a fixed text, without the byte
// position or anything of the file; only the log says where.
TEST(ConfigFileReloadRouteTest, AFailedDecodeOrParseAnswersAFixedText) {
  // `message` is compared as a whole, so a position or a piece of the file that slipped into the
  // answer would fail the case. `logged` is searched for in the log, and an empty one matches.
  struct Case {
    const char* name;
    const char* route;
    std::function<std::string(Fixture&)> file;
    std::string message;
    std::string logged;  // part of the log, or empty
  };
  const auto encrypted = [](std::string plain, std::string type) {
    return [=](Fixture& f) { return f.Write("f.enc", plain, type, "2"); };
  };
  const std::string servers = "Failed to reload serverlist: ";
  const std::string rules = "Failed to reload IP filter: failed to reload ipfilter: failed to reload IP filter via manager: ";
  // The log details can be counted from the inputs. The text before the marker in the broken IP
  // filter is 14 bytes long, so the parser stops at byte 15, counted from 1. The bracket and the
  // 16 characters of the marker make a data length of 17.
  const std::vector<Case> cases = {
      {"not base64", "/api/serverlist/reload",
       [](Fixture& f) {
         // The prefix has 8 valid base64 characters and the marker has 9 letters before its
         // hyphen, so the first illegal character has the zero-based index 8 + 9 = 17.
         WriteFile(f.dir / "f.enc", std::string("QUJDRAAA") + kMarker);  // '-' at byte 17
         return (f.dir / "f.enc").string();
       },
       servers + "failed to decrypt serverlist config file: failed to decode base64: invalid encoding",
       "illegal base64 data at input byte 17"},
      {"IP filter not JSON", "/api/ipfilter/reload", encrypted(std::string(R"({"inclusive": )") + kMarker, "ipfilter"),
       rules + "failed to parse IP filter raw data: invalid JSON", R"("byte":15)"},
      {"server list not JSON", "/api/serverlist/reload", encrypted(std::string("[") + kMarker, "serverlist"),
       servers + "failed to reload serverlist: failed to parse server list: invalid JSON", R"("data_length":17)"},
      {"server list with a value of the wrong type", "/api/serverlist/reload",
       encrypted(std::string(R"({"serverlist":[{"id":")") + kMarker + R"("}]})", "serverlist"),
       servers + "failed to reload serverlist: failed to parse server list: a value has the wrong type", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;  // its files are reported as owned by user 1000, the caller here
    ReloadRoutes routes(fixture);
    // The caller is the same user 1000 that the fixture reports as owner, so the ownership check
    // passes and the failure comes from decoding or parsing.
    const auto [status, answer] = routes.Post(
        c.route, {{"domain", kDomain}, {"version", "2"}, {"file_path", c.file(fixture)}, {"device_uuid", kUuid}}, "1000");
    EXPECT_EQ(status, 500u);
    EXPECT_EQ(answer["error"]["message"], c.message);
    const std::string log = fixture.Log();
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, Not(HasSubstr(kMarker)));
  }
}

TEST(IpFilterManagerTest, TakesTheTextRulesOfEitherList) {
  struct Case {
    const char* name;
    const char* document;
    std::vector<std::string> inclusive;
    std::vector<std::string> exclusive;
  };
  const std::vector<Case> cases = {
      {"a number among the rules is dropped", R"({"version":"3","inclusive":["203.0.113.0/24",5,"198.18.0.0/15"]})",
       {"203.0.113.0/24", "198.18.0.0/15"}, {}},
      {"both lists empty", R"({"version":"3","inclusive":[],"exclusive":[]})", {}, {}},
      {"lists that are not arrays", R"({"inclusive":"203.0.113.0/24","exclusive":{"a":"203.0.113.0/24"}})", {}, {}},
      {"IPv6 and host bits", R"({"inclusive":["fd00::/8","192.0.2.3/24"],"exclusive":["0.0.0.0/0"],"updated":"yes"})",
       {"fd00::/8", "192.0.2.3/24"}, {"0.0.0.0/0"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager per case, because all of them load domain example.org with version 3 and a
    // shared manager would skip the second one.
    IpFilterManager rules(zelvane::testing::FileLogger(dir / "rules.log"));
    ASSERT_FALSE(rules.ReloadIpFilter(c.document, kDomain, "3"));
    const engine::IpFilterRules current = rules.GetCurrentRules();
    EXPECT_EQ(current.inclusive, c.inclusive);
    EXPECT_EQ(current.exclusive, c.exclusive);
    // The version comes from the request. Two of the documents have none of their own and still
    // end up as version 3.
    EXPECT_EQ(current.version, "3");
    // One rule in either list is enough. A successful load of two empty lists leaves the manager
    // without rules.
    EXPECT_EQ(rules.HasRules(), !c.inclusive.empty() || !c.exclusive.empty());
  }
}

TEST(IpFilterManagerTest, SkipsTheLoadedVersionAndKeepsTheRulesOnAnInvalidSet) {
  TempDir dir;
  IpFilterManager rules(zelvane::testing::FileLogger(dir / "rules.log"));
  ASSERT_FALSE(rules.ReloadIpFilter(R"({"version":"1","inclusive":["203.0.113.0/24"]})", kDomain, "1"));
  // Same domain and version: not even parsed.
  EXPECT_FALSE(rules.ReloadIpFilter("not json", kDomain, "1"));
  // The invalid text was not parsed, so the first rules are still there and the call reported
  // success.
  EXPECT_THAT(rules.GetCurrentRules().inclusive, ElementsAre("203.0.113.0/24"));

  EXPECT_EQ(rules.ReloadIpFilter(R"({"exclusive":["203.0.113.0/24","bad"]})", kDomain, "2").Text(),
            "invalid CIDR rules: invalid exclusive CIDR rule at index 1: bad");
  // The parser reports an overflowing number apart from its syntax errors.
  EXPECT_EQ(rules.ReloadIpFilter(R"({"inclusive":["203.0.113.0/24"],"n":1e999})", kDomain, "2").Text(),
            "failed to parse IP filter raw data: invalid JSON: number out of range");
  // Used directly, this manager keeps the last good rules when a new set is invalid. The clearing
  // after a failed reload is done by ConfigFileManager around it, so the two behave differently on
  // purpose.
  EXPECT_THAT(rules.GetCurrentRules().inclusive, ElementsAre("203.0.113.0/24"));
  EXPECT_EQ(rules.GetCurrentRules().version, "1");

  // The file's own version only draws a warning; the request's version is kept.
  ASSERT_FALSE(rules.ReloadIpFilter(R"({"version":"9","exclusive":["203.0.113.0/24"]})", "example.com", "1"));
  // The reload was not skipped although version 1 was already loaded, because the domain changed
  // to example.com. The version is now 1 and not the 9 written in the document.
  EXPECT_EQ(rules.GetCurrentRules().version, "1");
  EXPECT_THAT(rules.GetCurrentRules().exclusive, ElementsAre("203.0.113.0/24"));
  EXPECT_THAT(ReadFile(dir / "rules.log"), HasSubstr("IP filter version mismatch"));

  // Clearing has to forget the loaded domain and version as well as the rules. Otherwise the
  // reload below would be taken for a repeat and leave the manager empty.
  rules.ClearRules();
  EXPECT_FALSE(rules.HasRules());
  // After a clearing the same version loads again.
  ASSERT_FALSE(rules.ReloadIpFilter(R"({"inclusive":["203.0.113.0/24"]})", "example.com", "1"));
  EXPECT_TRUE(rules.HasRules());
}

// Unlike a failed reload, clearing the filter on request must not touch the server list.
TEST(ConfigFileManagerTest, ClearIpFilterCacheEmptiesOnlyTheRules) {
  Fixture fixture;
  fixture.LoadBoth();
  EXPECT_FALSE(fixture.manager->ClearIpFilterCache(kDomain));
  EXPECT_FALSE(fixture.manager->GetIpFilterManager().HasRules());
  EXPECT_EQ(fixture.directory->GetServers().size(), 2u);
}

// The command-line tool writes files as the UI does and reads them back.
TEST(ConfigFileToolTest, EncryptsDecryptsAndEncodesPasswords) {
  Fixture fixture;
  const fs::path plain = fixture.dir / "ipfilter.json";
  const fs::path encrypted = fixture.dir / "ipfilter.enc";
  const fs::path back = fixture.dir / "back.json";
  WriteFile(plain, kIpFilter);
  // The path of the tool comes from a macro that the build has to define. The tool runs as a
  // separate process through the shell.
  const std::string tool = ZELVANE_CONFIG_FILE_BINARY;
  // The same domain, type, version and UUID that the fixture uses for its rules, so the tool's
  // file can be compared with the library's output and loaded by the manager.
  const std::string key_options = std::string(" --domain ") + kDomain + " --type ipfilter --version 1 --device-uuid " + kUuid;
  ASSERT_EQ(std::system((tool + " encrypt" + key_options + " --in " + plain.string() + " --out " + encrypted.string()).c_str()), 0);
  // A comparison byte for byte works because encrypting the same text with the same inputs gives
  // the same result each time.
  EXPECT_EQ(ReadFile(encrypted), config::EncryptConfigText(kIpFilter, kDomain, "ipfilter", "1", kUuid));
  ASSERT_FALSE(fixture.manager->ReloadIpFilter(kDomain, "1", encrypted.string(), kUuid, false));
  EXPECT_TRUE(fixture.manager->GetIpFilterManager().HasRules());

  // Encrypting used --in and --out. Decrypting goes through standard input and output, so both
  // ways of passing files are covered.
  ASSERT_EQ(std::system((tool + " decrypt" + key_options + " < " + encrypted.string() + " > " + back.string()).c_str()), 0);
  EXPECT_EQ(ReadFile(back), kIpFilter);

  const fs::path password = fixture.dir / "password";
  const fs::path encoded = fixture.dir / "encoded";
  // The file ends with a line break, as an editor or echo would leave it. The tool must not take
  // it for a part of the password, and it ends its own output with one.
  WriteFile(password, "pässwört\n");
  ASSERT_EQ(std::system((tool + " encode-password < " + password.string() + " > " + encoded.string()).c_str()), 0);
  EXPECT_EQ(ReadFile(encoded), config::SimpleEncryptCredential("pässwört") + "\n");

  // Most of the key options are missing, so the tool must exit with a failure. Its output is
  // discarded to keep the test log short.
  EXPECT_NE(std::system((tool + " decrypt --domain x > /dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace zelvane::api
