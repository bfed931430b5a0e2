// The local HTTP control API over a real socket on loopback: every route's error answers, the
// events the handlers push and their order, the caller checks, the middleware, and login, connect
// and disconnect against a real zelvane-gateway.

#include "api/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <future>

#include <fmt/format.h>

#include "api/listener_guard.h"
#include "api/request_bodies.h"
#include "config/credential.h"
#include "core/engine/engine_fixture.h"
#include "fake/fake_network_interface.h"
#include "fake/fake_traffic_blocker.h"

namespace zelvane::api {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using engine::fixture::EngineFixture;
using engine::fixture::Gateway;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Reply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  // Throws when the body is not JSON, which also ends the test. Answers without a body, such as
  // the router's 404, are therefore checked through `body` and not through this.
  json Json() const { return json::parse(body); }
};

// One kept-alive connection to the API.
class Client {
 public:
  // From `source` (a loopback address: tests tell callers apart by it).
  explicit Client(std::uint16_t port, const char* source = "127.0.0.1") : port_(port), socket_(io_) {
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(net::ip::make_address(source), 0));
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }

  // Host is 127.0.0.1:<port> and POST bodies are JSON unless `headers` says otherwise; a header
  // given an empty value is left out.
  Reply Send(http::verb method, const std::string& target, const std::string& body = {},
             std::map<std::string, std::string> headers = {}) {
    // The number 11 stands for HTTP/1.1, where a connection stays open unless one side says
    // otherwise. This lets one Client send several requests.
    http::request<http::string_body> request{method, target, 11};
    // try_emplace does not overwrite, so a header given by the test wins over the default. A test
    // that passes an empty Host keeps the empty entry here, and the loop below then leaves the
    // header out.
    headers.try_emplace("Host", "127.0.0.1:" + std::to_string(port_));
    if (method == http::verb::post) headers.try_emplace("Content-Type", "application/json");
    for (const auto& [name, value] : headers) {
      if (!value.empty()) request.set(name, value);
    }
    request.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    http::write(socket_, request);
    return Read();
  }
  // Writes `text` as it is and reads one answer.
  Reply SendRaw(const std::string& text) {
    // Nothing is added or corrected, so a test can announce a body that it never sends. The text
    // has to be complete enough for the server to answer, or the read waits.
    net::write(socket_, net::buffer(text));
    return Read();
  }
  // True when the server has closed the connection (no answer to read).
  bool ClosedByServer() {
    // Blocks until the server sends something or closes. It reads one byte past the HTTP buffer,
    // so call it only when no answer is expected. A reset counts as closed, because the system may
    // send one if unread data was left.
    beast::error_code error;
    char byte = 0;
    socket_.read_some(net::buffer(&byte, 1), error);
    return error == net::error::eof || error == net::error::connection_reset;
  }

 private:
  // The buffer belongs to the connection and not to this call, since a read may take in bytes that
  // belong to the next answer. Each answer is also checked for headers that start with the 14
  // characters of "Access-Control".
  Reply Read() {
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    for (const auto& field : response.base()) {
      EXPECT_FALSE(beast::iequals(field.name_string().substr(0, 14), "Access-Control")) << "no cross-origin grant";
    }
    return Reply{response.result_int(), std::string(response[http::field::content_type]), response.body()};
  }

  std::uint16_t port_;
  // Must stand before the socket, which is built on it and has to be destroyed first.
  net::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Stands in for the WebSocket side: the server's threads push events while the test reads them.
// Events, the wait and the name to throw on share one mutex.
class RecordingBroadcaster final : public EventBroadcaster {
 public:
  void Broadcast(WebSocketEvent event) override {
    std::lock_guard lock(mutex_);
    // Throws before the event is stored, so a simulated crash leaves no event behind. The lock is
    // released as the exception leaves.
    if (event.event == throw_on) throw std::runtime_error("broadcast queue broken");
    // The event goes through its text form, so tests compare what a client would read and can use
    // ordinary json values.
    events_.push_back(json::parse(ToJson(event).dump()));
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so the caller can look through it while further events
  // arrive.
  std::vector<json> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const json& event : Events()) names.push_back(event["event"]);
    return names;
  }
  // Waits until `count` events have arrived.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = 15s) {
    // Returns false after the timeout. More events than `count` also satisfy it, so tests check
    // the exact list afterwards.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  // The next event of this name makes Broadcast throw. An empty name switches this off again, as
  // no event has one.
  void ThrowOn(std::string name) {
    std::lock_guard lock(mutex_);
    throw_on = std::move(name);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> events_;
  std::string throw_on;
};

json StatusEvent(json data) { return json{{"event", "status"}, {"data", std::move(data)}}; }

// Every entry points to loopback, so a probe stays on this machine. Without a name it gets "server
// <id>", for example "server 1", and "Server 1" in English.
directory::Server Entry(const std::string& id, int port, bool is_auto = true, std::string name = "") {
  directory::Server server;
  server.id = id;
  server.name = name.empty() ? "server " + id : std::move(name);
  server.name_en = "Server " + id;
  server.server_name = "127.0.0.1";
  server.server_port = port;
  server.is_auto = is_auto;
  return server;
}

// The server directory over an in-memory host; probing is real (UDP on loopback).
struct Directory {
  // One interface is shared by every request for one, whatever name or LUID is asked for. It is
  // declared before the manager, so it is still there while the manager is destroyed.
  std::shared_ptr<platform::fake::FakeNetworkInterface> physical =
      std::make_shared<platform::fake::FakeNetworkInterface>("eth0", 2);
  std::unique_ptr<directory::Manager> manager;

  explicit Directory(const common::LoggerPtr& log) {
    directory::DirectoryConfig config;
    // Bounds how long a server that does not answer can hold up a round. The tests with a silent
    // gateway wait this out.
    config.ping_timeout = 300ms;
    directory::HostNetwork host{
        [] {
          return common::Result<platform::PhysicalInterfaceInfo>(platform::PhysicalInterfaceInfo{
              "eth0", 2, 2, *common::ParseIpAddress("192.0.2.1"), *common::ParseIpAddress("192.0.2.20")});
        },
        [this](std::uint64_t, const std::string&) -> std::shared_ptr<platform::NetworkInterface> { return physical; }};
    manager = std::make_unique<directory::Manager>(log, config, host);
  }
  // A probing round may still run when a test ends. Waiting for it keeps the round from using the
  // interface and this object after they are gone.
  ~Directory() { (void)manager->WaitForPingCompletion(10s); }
  // Takes the list and lets the round that a list change starts end.
  void SetServers(std::vector<directory::Server> servers) {
    // Tests call this before their own steps. Without the wait that follows, the round started by
    // the new list could overlap with them, and a ping request would be told that one is already
    // running.
    manager->UpdateServersFromConfig(std::move(servers), "example.org", "1");
    (void)manager->WaitForPingCompletion(10s);
  }
};

// The API on an ephemeral loopback port, with the components a test gives it.
struct Api {
  // The server is the last member, so it is destroyed before the events, the log and the folder it
  // uses.
  zelvane::testing::TempDir dir;
  common::LoggerPtr log = zelvane::testing::FileLogger(dir / "http.log");
  RecordingBroadcaster events;
  std::unique_ptr<HttpServer> server;

  explicit Api(HttpServerConfig config = Local()) {
    server = std::make_unique<HttpServer>(std::move(config), log, &events);
  }
  // A test that changes the server, for example its caller check or its hooks, does so before this
  // call. The port is known only afterwards.
  void Start() { ASSERT_FALSE(server->Start()); }
  static HttpServerConfig Local() {
    HttpServerConfig config;
    config.host = "127.0.0.1";
    // With port 0 the system picks a free one, so tests running side by side do not collide.
    // Port() returns the real number.
    config.port = 0;
    return config;
  }
  Reply Get(const std::string& path, std::map<std::string, std::string> headers = {}) {
    // Opens a new connection for the request and closes it with the statement. Tests that depend
    // on a connection staying open create a Client of their own.
    return Client(server->Port()).Send(http::verb::get, path, "", std::move(headers));
  }
  Reply Post(const std::string& path, const std::string& body = "", std::map<std::string, std::string> headers = {}) {
    return Client(server->Port()).Send(http::verb::post, path, body, std::move(headers));
  }
  std::string Log() const { return zelvane::testing::ReadFile(dir / "http.log"); }
};

// The API with a connection manager (over the fake adapter), a directory and the file manager.
struct FullApi : Api {
  // The members are built from the base class's log and from each other, so their order is part of
  // the setup: the file manager needs the directory, and the kill switch needs the blocker.
  EngineFixture engine;
  Directory directory{log};
  ConfigFileManager files{log, directory.manager.get()};
  platform::FakeTrafficBlocker blocker;
  engine::KillSwitch kill_switch{engine::KillSwitchDependencies{.log = log, .blocker = &blocker}};

  // Without an argument the engine gets a free UDP port on which no gateway was started. Tests
  // that need a session pass the port of a real one.
  explicit FullApi(int gateway_port = engine::fixture::FreeUdpPort()) : engine(gateway_port) {
    server->SetDependencies(engine.manager.get(), directory.manager.get(), &files);
    server->SetKillSwitch(&kill_switch);
  }
  // Members of this class are destroyed before those of its base, where the server lives. Without
  // the explicit reset the server would outlive the managers it points to.
  ~FullApi() { server.reset(); }  // its tasks use the components
};

// Checks the common form of a failure. `top` is the outer message where it differs from the one
// inside "error"; left empty, both must be equal. The error object is compared as a whole, so an
// additional field would fail too.
void ExpectFailure(const Reply& reply, unsigned status, int code, const std::string& type, const std::string& message,
                   const std::string& top = "") {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.content_type, "application/json");
  ASSERT_FALSE(reply.body.empty());
  EXPECT_EQ(reply.body.back(), '\n');
  const json body = reply.Json();
  EXPECT_EQ(body["success"], false);
  EXPECT_EQ(body["message"], top.empty() ? message : top);
  EXPECT_EQ(body["error"], (json{{"error_code", code}, {"error_type", type}, {"message", message}}));
}

// --- router ---

TEST(HttpRouterTest, UnknownPathsAndUnlistedMethodsAreAnsweredWithoutBodyOrMiddleware) {
  // A path must match exactly: a trailing slash makes it unknown. A known path with another method
  // gives 405, and HEAD is not derived from GET.
  Api api;
  api.Start();
  const struct {
    http::verb method;
    std::string path;
    unsigned status;
  } cases[] = {
      {http::verb::get, "/api/unknown", 404},       {http::verb::get, "/api/status/", 404},
      {http::verb::get, "/status", 404},            {http::verb::get, "/api/login", 405},
      {http::verb::options, "/api/status", 405},    {http::verb::delete_, "/api/servers", 405},
      {http::verb::head, "/api/health", 405},
  };
  Client client(api.server->Port());  // one kept-alive connection for all of them
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    const Reply reply = client.Send(test.method, test.path);
    EXPECT_EQ(reply.status, test.status);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.content_type, "");
  }
  // The request log is written by the middleware, which must not run for requests that match no
  // route.
  EXPECT_THAT(api.Log(), Not(HasSubstr("HTTP request")));
}

// --- answers without components ---

TEST(HttpServerTest, EveryRouteAnswersItsOwnErrorWhenItsComponentIsMissing) {
  // Nothing is injected, so each route has to notice the missing component itself and not crash.
  // The bodies are valid where the route reads them first, since otherwise the answer would be a
  // complaint about the request.
  Api api;
  api.Start();
  const std::string login = R"({"username":"u","password":"p"})";
  const struct {
    http::verb method;
    std::string path;
    std::string body;
    unsigned status;
    int code;
    std::string message;
    std::string top;
  } cases[] = {
      {http::verb::post, "/api/login", login, 500, 1, "Internal server error", ""},
      {http::verb::get, "/api/servers", "", 500, 1, "Internal server error", ""},
      {http::verb::post, "/api/servers/ping", "", 500, 1, "Internal server error", ""},
      {http::verb::post, "/api/connect", "{}", 500, 7002, "Connection manager not initialized", "Internal server error"},
      {http::verb::post, "/api/disconnect", "", 500, 7002, "Connection manager not initialized", "Internal server error"},
      {http::verb::get, "/api/status", "", 500, 7002, "Connection manager not initialized", "Internal server error"},
      {http::verb::get, "/api/interface", "", 500, 7002, "Connection manager not initialized", "Internal server error"},
      {http::verb::get, "/api/settings/routing", "", 500, 7002, "Connection manager not initialized",
       "Internal server error"},
      {http::verb::post, "/api/settings/routing", "{}", 500, 7002, "Connection manager not initialized",
       "Internal server error"},
      {http::verb::post, "/api/servers/provider", "{}", 500, 7002, "Server manager not initialized",
       "Internal server error"},
      {http::verb::get, "/api/settings/killswitch", "", 500, 7002, "Kill switch not initialized", ""},
      {http::verb::post, "/api/settings/killswitch", R"({"enabled":true})", 500, 7002, "Kill switch not initialized",
       ""},
      {http::verb::post, "/api/serverlist/reload", "{}", 500, 1, "Configuration manager not initialized", ""},
      {http::verb::post, "/api/ipfilter/reload", "{}", 500, 1, "Configuration manager not initialized", ""},
      {http::verb::post, "/api/shutdown", "", 500, 7002, "Internal server error", ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    // A connection of its own for each case, so an answer does not depend on what the previous
    // route did with the connection.
    const Reply reply = Client(api.server->Port()).Send(test.method, test.path, test.body);
    ExpectFailure(reply, test.status, test.code, "internal_error", test.message, test.top);
  }
  EXPECT_THAT(api.events.Events(), IsEmpty());
}

// The server runs inside the test process, so a change of the environment is seen by the next
// request: the version is read per request and not once at the start. An empty value counts as
// unset. Without a connection manager the state is reported as disconnected.
TEST(HttpServerTest, HealthAnswersWithoutComponentsAndReadsTheVersionFromTheEnvironment) {
  Api api;
  api.Start();
  ::unsetenv("APP_VERSION");
  EXPECT_EQ(api.Get("/api/health").Json(),
            (json{{"success", true}, {"data", {{"status", "ok"}, {"version", "1.0.1"}, {"vpn_status", "disconnected"}}}}));
  ::setenv("APP_VERSION", "", 1);
  EXPECT_EQ(api.Get("/api/health").Json()["data"]["version"], "1.0.1");
  ::setenv("APP_VERSION", "2.3.4-test", 1);
  EXPECT_EQ(api.Get("/api/health").Json()["data"]["version"], "2.3.4-test");
  ::unsetenv("APP_VERSION");
}

// --- request validation before the components ---

TEST(HttpServerTest, MalformedRequestsNeverReachTheComponents) {
  // The components are present here, so a request that slipped through the validation would leave
  // a trace in them. The checks after the loop look for such traces.
  FullApi api;
  api.directory.SetServers({Entry("1", 9)});
  api.Start();
  // The case with the unknown server needs a password that decodes. Otherwise it could fail on the
  // password and hide whether the server was looked up.
  const std::string valid_password = config::SimpleEncryptCredential("pw");
  const struct {
    std::string name;
    std::string path;
    std::string body;
    unsigned status;
    int code;
    std::string type;
    std::string message;  // for login: a part of the error text
  } cases[] = {
      {"login: user only", "/api/login", R"({"username":"u"})", 200, 2, "invalid_request",
       "Username and password are required"},
      {"login: not JSON", "/api/login", "username=u", 200, 2, "invalid_request", "Invalid request body"},
      {"login: empty body", "/api/login", "", 200, 2, "invalid_request", "Invalid request body"},
      {"login: not an object", "/api/login", R"(["u","p"])", 200, 2, "invalid_request", "Invalid request body"},
      {"login: wrong type", "/api/login", R"({"username":7,"password":"p"})", 200, 2, "invalid_request",
       "Invalid request body"},
      {"connect: bad body", "/api/connect", "{", 400, 7000, "invalid_request", "Invalid request body"},
      {"connect: no server", "/api/connect", R"({"username":"u","password":"p","extra":1})", 400, 7000,
       "invalid_request", "Server ID is required"},
      {"connect: no user", "/api/connect", R"({"server_id":"1","password":"p"})", 400, 7000, "invalid_request",
       "Username is required"},
      {"connect: no password", "/api/connect", R"({"server_id":"1","username":"u","password":null})", 400, 7000,
       "invalid_request", "Password is required"},
      {"connect: unknown server", "/api/connect", R"({"server_id":"42","username":"u","password":")" +
       valid_password + "\"}", 400, 8, "server_not_found", "Server not found"},
      {"routing: bad body", "/api/settings/routing", R"({"mode":1})", 400, 7000, "invalid_request",
       "Invalid routing settings"},
      {"routing: mode in capitals", "/api/settings/routing", R"({"mode":"ALL"})", 400, 7000, "invalid_request",
       "Invalid routing mode"},
      {"routing: no mode", "/api/settings/routing", "{}", 400, 7000, "invalid_request", "Invalid routing mode"},
      {"killswitch: no key", "/api/settings/killswitch", "{}", 400, 7000, "invalid_request",
       "Invalid kill switch settings"},
      {"killswitch: null", "/api/settings/killswitch", R"({"enabled":null})", 400, 7000, "invalid_request",
       "Invalid kill switch settings"},
      {"killswitch: text", "/api/settings/killswitch", R"({"enabled":"true"})", 400, 7000, "invalid_request",
       "Invalid kill switch settings"},
      {"killswitch: number", "/api/settings/killswitch", R"({"enabled":1})", 400, 7000, "invalid_request",
       "Invalid kill switch settings"},
      {"killswitch: not an object", "/api/settings/killswitch", "[true]", 400, 7000, "invalid_request",
       "Invalid kill switch settings"},
      {"killswitch: two documents", "/api/settings/killswitch", R"({"enabled":true}{})", 400, 7000,
       "invalid_request", "Invalid kill switch settings"},
      {"serverlist: bad body", "/api/serverlist/reload", "nope", 400, 2, "invalid_request", "Invalid request body"},
      {"serverlist: no file", "/api/serverlist/reload", R"({"domain":"d","version":"1","device_uuid":"u"})", 400, 2,
       "missing_parameters", "All parameters are required"},
      {"ipfilter: bad body", "/api/ipfilter/reload", R"({"domain":"d","clear_cache":"yes"})", 400, 2,
       "invalid_request", "Invalid request body"},
      {"ipfilter: version without file", "/api/ipfilter/reload",
       R"({"domain":"d","device_uuid":"u","version":"3","clear_cache":false})", 400, 2, "missing_parameters",
       "Version and file path are required for reload operation"},
      {"ipfilter: no device", "/api/ipfilter/reload",
       R"({"domain":"d","version":"3","file_path":"/tmp/x","clear_cache":false})", 400, 2, "missing_parameters",
       "Domain and device UUID are required"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Reply reply = api.Post(test.path, test.body);
    EXPECT_EQ(reply.status, test.status);
    const json body = reply.Json();
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["error"]["error_code"], test.code);
    EXPECT_EQ(body["error"]["error_type"], test.type);
    // Only a part is compared, because a login error may say more. The outer and the inner message
    // must still be the same text.
    EXPECT_THAT(body["error"]["message"].get<std::string>(), HasSubstr(test.message));
    EXPECT_EQ(body["message"], body["error"]["message"]);
  }
  EXPECT_THAT(api.events.Events(), IsEmpty());
  // The mode "all" is the starting value, so the rejected routing bodies have changed nothing.
  EXPECT_EQ(api.engine.manager->GetRoutingSettings().mode, "all");
  EXPECT_FALSE(api.engine.manager->GetStatus().server.has_value()) << "no connect reached the engine";
  EXPECT_EQ(api.directory.manager->GetServers().size(), 1u) << "no reload cleared the list";
}

// The old list must survive every failed change. This differs from a failed reload of the
// encrypted file, which clears the list.
TEST(HttpServerTest, AProviderChangeThatCannotTakePlaceKeepsTheListAndSaysWhy) {
  FullApi api;
  api.directory.SetServers({Entry("1", 9)});
  api.Start();
  const std::string failed = "Failed to set server list URL";
  const struct {
    std::string name;
    std::string body;
    unsigned status;
    int code;
    std::string type;
    std::string message;
    std::string top;
  } cases[] = {
      {"not an object", "[]", 400, 7000, "invalid_request", "Invalid server provider request", ""},
      {"url not a text", R"({"url":7})", 400, 7000, "invalid_request", "Invalid server provider request", ""},
      {"no url", "{}", 500, 7002, "internal_error", failed + ": empty server list URL provided from frontend", failed},
      {"empty url", R"({"url":""})", 500, 7002, "internal_error",
       failed + ": empty server list URL provided from frontend", failed},
      {"null url", R"({"url":null})", 500, 7002, "internal_error",
       failed + ": empty server list URL provided from frontend", failed},
      // This directory has no provider factory: no URL can give it a list.
      {"url without a list", R"({"url":"http://127.0.0.1:9/servers.json"})", 500, 7002, "internal_error",
       failed + ": failed to update server list: no server list providers available", failed},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A body of the wrong form is answered 400 with one message. A failed change is answered 500
    // with a short outer message and the cause in the error, which is why `top` is filled for
    // those cases.
    ExpectFailure(api.Post("/api/servers/provider", test.body), test.status, test.code, test.type, test.message, test.top);
    const auto servers = api.directory.manager->GetServers();
    ASSERT_EQ(servers.size(), 1u) << "the list is kept";
    EXPECT_EQ(servers[0].id, "1");
  }
  EXPECT_THAT(api.events.Events(), IsEmpty());
}

// A routing body setting mode "all", `depth` levels deep in all: its "n" holds the other levels.
std::string RoutingBodyOfDepth(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string body = R"({"mode":"all","n":)";
  // The surrounding object is level 1, so the loops start at 1 and add depth - 1 brackets on each
  // side. A depth of 3 gives "n":[[0]].
  for (std::size_t level = 1; level < depth; ++level) body += open;
  body += '0';
  for (std::size_t level = 1; level < depth; ++level) body += close;
  return body + '}';
}

// The bytes of a literal that holds NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the NUL that ends the literal, so N - 1 keeps the written bytes. For "a\0b" N is 4
  // and the string has 3 bytes, where a string built from the plain pointer would stop after the
  // first.
  return std::string(text, N - 1);
}

// Bodies that are one JSON document of bounded depth and nothing else, and near misses.
const struct StrictBodyCase {
  std::string name;
  std::string body;
  // The table serves the parser test and the route test, so both must agree on what is accepted.
  // The limit lies between 32 and 33 levels, counted alike for arrays and objects. A raw NUL byte
  // is refused anywhere, while its escaped form inside a string is ordinary JSON.
  bool strict;
} kStrictBodyCases[] = {
    {"arrays 32 deep", RoutingBodyOfDepth(32), true},
    {"arrays 33 deep", RoutingBodyOfDepth(33), false},
    {"arrays 100,000 deep", RoutingBodyOfDepth(100'000), false},
    {"objects 32 deep", RoutingBodyOfDepth(32, R"({"a":)", "}"), true},
    {"objects 33 deep", RoutingBodyOfDepth(33, R"({"a":)", "}"), false},
    {"trailing whitespace", "{\"mode\":\"all\"}  \n", true},
    {"NUL then garbage", Bytes("{\"mode\":\"all\"}\0garbage"), false},
    {"trailing NUL", Bytes("{\"mode\":\"all\"}\0"), false},
    {"NUL in a string", Bytes("{\"mode\":\"all\",\"n\":\"a\0b\"}"), false},
    {"escaped NUL in a string", R"({"mode":"all","n":"a\u0000b"})", true},
    {"a second document", R"({"mode":"all"}{})", false},
    {"a word after it", R"({"mode":"all"} x)", false},
    {"empty", "", false},
};

// The case with 100,000 levels shows that the depth is bounded before nesting can use up the
// stack.
TEST(RequestBodiesTest, OnlyOneDocumentOfBoundedDepthIsStrict) {
  for (const auto& test : kStrictBodyCases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(IsStrictJsonBody(test.body), test.strict);
    EXPECT_EQ(readJSON<RoutingRequest>(test.body).has_value(), test.strict);
  }
}

TEST(HttpServerTest, ABodyDeeperThanTheLimitOrWithBytesAfterItIsAnInvalidRequest) {
  FullApi api;
  api.Start();
  for (const auto& test : kStrictBodyCases) {
    SCOPED_TRACE(test.name);
    // Sets a mode that differs from the "all" in the test bodies. Without this an accepted body
    // and a rejected one would leave the same settings.
    ASSERT_EQ(api.Post("/api/settings/routing", R"({"mode":"custom","custom_routes":"192.0.2.0/24"})").status, 200u);
    const Reply reply = api.Post("/api/settings/routing", test.body);
    if (test.strict) {
      EXPECT_EQ(reply.status, 200u) << reply.body;
    } else {
      ExpectFailure(reply, 400, 7000, "invalid_request", "Invalid routing settings");
    }
    // Looks at the engine and not just at the answer: a rejected body must leave the earlier
    // "custom" in place.
    EXPECT_EQ(api.engine.manager->GetRoutingSettings().mode, test.strict ? "all" : "custom");
  }
}

// The order is fixed by this test: the server is looked up, the connecting event goes out, and
// then the password is decoded. Clients get no second event for this failure, so they must take
// the end of the attempt from the answer.
TEST(HttpServerTest, AConnectWithAPasswordThatIsNotBase64FailsAfterTheConnectingEvent) {
  FullApi api;
  api.directory.SetServers({Entry("1", 9)});
  api.Start();
  const Reply reply = api.Post("/api/connect", R"({"server_id":"1","username":"u","password":"%%%not-base64%%%"})");
  ExpectFailure(reply, 400, 7000, "invalid_request", "Invalid password format");
  const json server = ToJson(convertServerToAPI(*api.directory.manager->GetServer("1")));
  EXPECT_THAT(api.events.Events(),
              ElementsAre(StatusEvent({{"status", "connecting"}, {"message", "connecting"}, {"server", server}})));
  // The broken password must not be quoted in the log, not even as part of the decoding error.
  EXPECT_THAT(api.Log(), Not(HasSubstr("not-base64")));
}

// --- routes that succeed without a gateway ---

TEST(HttpServerTest, RoutingSettingsAreChangedAndReadBack) {
  // Settings go through the API into the engine's manager and back, with no session running.
  FullApi api;
  api.Start();
  const Reply changed = api.Post("/api/settings/routing", R"({"mode":"custom","custom_routes":"198.51.100.0/24"})");
  EXPECT_EQ(changed.Json(), (json{{"success", true}, {"message", "Routing settings updated"}}));
  EXPECT_EQ(api.Get("/api/settings/routing").Json()["data"],
            (json{{"mode", "custom"}, {"custom_routes", "198.51.100.0/24"}}));
  api.Post("/api/settings/routing", R"({"mode":"all"})");
  // The custom routes are gone from the answer: with mode "all" the field is left out and not sent
  // empty.
  EXPECT_EQ(api.Get("/api/settings/routing").Json()["data"], (json{{"mode", "all"}}));
  // The health route takes its state from the connection manager when there is one, so both must
  // give the same word.
  EXPECT_EQ(api.Get("/api/health").Json()["data"]["vpn_status"], api.engine.manager->GetStatus().status);
}

TEST(HttpServerTest, KillSwitchIsSetAndReadBackAndTheUsersDisconnectLiftsItsBlock) {
  FullApi api;
  api.Start();
  EXPECT_EQ(api.Get("/api/settings/killswitch").Json(), (json{{"success", true}, {"data", {{"enabled", false}}}}));
  // The unknown key "extra" is ignored, while a missing or wrongly typed "enabled" would be an
  // error.
  EXPECT_EQ(api.Post("/api/settings/killswitch", R"({"enabled":true,"extra":1})").Json(),
            (json{{"success", true}, {"message", "Kill switch settings updated"}}));
  EXPECT_EQ(api.Get("/api/settings/killswitch").Json()["data"], (json{{"enabled", true}}));
  EXPECT_TRUE(api.kill_switch.Enabled());

  engine::Status status;
  // The status changes are handed to the switch by hand, so no gateway is needed. A session that
  // was passing data and is then closed without the user asking is what puts the block in place.
  status.state = engine::ConnectionState::Data;
  api.kill_switch.NotifyStatusChange(status);
  status.state = engine::ConnectionState::Closed;
  api.kill_switch.NotifyStatusChange(status);  // the gateway ended the session
  ASSERT_TRUE(api.blocker.InPlace());
  // The disconnect succeeds although the engine has no session, and it still has to lift the
  // block. Otherwise the user would stay cut off after asking to disconnect.
  EXPECT_EQ(api.Post("/api/disconnect", "").status, 200u);
  EXPECT_FALSE(api.blocker.InPlace());

  EXPECT_EQ(api.Post("/api/settings/killswitch", R"({"enabled":false})").status, 200u);
  EXPECT_FALSE(api.kill_switch.Enabled());
}

// Goes through the whole way from an encrypted file to the directory. The file is encrypted as
// "saas" and the request names the same type, yet the answer reports the service type
// "serverlist".
TEST(HttpServerTest, TheServerListIsReloadedFromAnEncryptedFile) {
  FullApi api;
  api.Start();
  const std::string path = (api.dir / "serverlist.dat").string();
  const json document = {{"version", "7"},
                         {"serverlist",
                          {{{"id", 5}, {"isauto", true}, {"name", "five"}, {"name_en", "Five"},
                            {"serverName", "127.0.0.1"}, {"serverPort", 9}}}}};
  // Domain, type, version and UUID must equal those in the request below, or the text cannot be
  // read back.
  zelvane::testing::WriteFile(path, config::EncryptConfigText(document.dump(), "example.org", "saas", "7", "uuid-1"));

  const Reply reply = api.Post("/api/serverlist/reload", json{{"domain", "example.org"},
                                                              {"version", "7"},
                                                              {"file_path", path},
                                                              {"device_uuid", "uuid-1"},
                                                              {"service_type", "saas"}}
                                                             .dump());
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.Json(), (json{{"success", true},
                                {"data",
                                 {{"success", true},
                                  {"message", "ServerList reloaded successfully"},
                                  {"domain", "example.org"},
                                  {"version", "7"},
                                  {"service_type", "serverlist"},
                                  {"need_reload", true}}}}));
  const auto servers = api.directory.manager->GetServers();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].name, "five");

  // The version is raised to 8 because a repeated version 7 would be skipped and the missing file
  // would go unnoticed.
  const Reply missing = api.Post("/api/serverlist/reload", json{{"domain", "example.org"},
                                                                {"version", "8"},
                                                                {"file_path", (api.dir / "absent.dat").string()},
                                                                {"device_uuid", "uuid-1"}}
                                                               .dump());
  EXPECT_EQ(missing.status, 500u);
  EXPECT_EQ(missing.Json()["error"]["error_type"], "reload_failed");
  EXPECT_THAT(missing.Json()["error"]["message"].get<std::string>(), HasSubstr("Failed to reload serverlist: "));
}

// The request does not say clear_cache. Leaving out both version and file means the same, whereas
// a version without a file is refused as incomplete when clear_cache is false.
TEST(HttpServerTest, AnIpFilterRequestWithoutVersionAndFileClearsTheRules) {
  FullApi api;
  api.Start();
  const Reply reply = api.Post("/api/ipfilter/reload", R"({"domain":"example.org","device_uuid":"uuid-1"})");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // Compared as text and not as JSON, which also fixes the order of the keys and the line break at
  // the end.
  EXPECT_EQ(reply.body, "{\"success\":true,\"data\":{\"domain\":\"example.org\",\"message\":\"IP Filter clear_cache "
                        "completed successfully\",\"need_reload\":true,\"operation\":\"clear_cache\",\"service_type\":"
                        "\"ipfilter\",\"success\":true,\"version\":\"\"}}\n");
}

TEST(HttpServerTest, AnswersEscapeMarkupAndFallBackToAFixedTextWhenAValueCannotBeEncoded) {
  FullApi api;
  // The name contains the three characters that have to be escaped: <, > and &.
  api.directory.SetServers({Entry("1", 9, true, "<b>R&D</b>")});
  api.Start();
  const Reply escaped = api.Get("/api/servers");
  EXPECT_EQ(escaped.status, 200u);
  EXPECT_THAT(escaped.body, HasSubstr(R"("name":"\u003cb\u003eR\u0026D\u003c/b\u003e")"));
  EXPECT_THAT(escaped.body, Not(HasSubstr("<")));
  EXPECT_EQ(escaped.Json()["data"][0]["name"], "<b>R&D</b>");
  EXPECT_EQ(escaped.Json()["data"][0]["isdefault"], false);

  // The byte 0xff cannot occur in UTF-8, so the list cannot be written as JSON. The client then
  // gets a fixed text with the code 500 inside, while the HTTP status stays 200.
  api.directory.SetServers({Entry("1", 9, true, "bad \xff byte")});
  const Reply fallback = api.Get("/api/servers");
  EXPECT_EQ(fallback.status, 200u);
  EXPECT_EQ(fallback.body, R"({"error":{"code":500,"type":"internal_error","message":"Failed to encode response"}})");
}

TEST(HttpServerTest, ASecondPingWhileARoundRunsIsToldSoAndTheRoundEndsWithTheListEvents) {
  zelvane::testing::TempDir gateway_dir;
  Gateway silent(gateway_dir);
  // The gateway runs but does not answer, so the round lasts until the probe times out. This
  // leaves the time in which the second request below has to arrive.
  silent.Control("silent on");
  FullApi api;
  api.directory.SetServers({Entry("1", silent.Port())});
  api.Start();

  EXPECT_EQ(api.Post("/api/servers/ping").Json(), (json{{"success", true}, {"message", "Server ping started"}}));
  EXPECT_EQ(api.Post("/api/servers/ping").Json()["message"], "Ping operation already in progress");
  // The round ends in the background after both answers were sent, so the test waits for it. Three
  // events and not four or more: the refused second request pushes none.
  ASSERT_TRUE(api.events.WaitForCount(3));
  EXPECT_THAT(api.events.Names(), ElementsAre("ping_start", "servers", "ping_complete"));
  const json servers = api.events.Events()[1]["data"];
  ASSERT_EQ(servers.size(), 1u);
  // The silent server stays in the list and is marked offline, so clients learn about it from the
  // same event.
  EXPECT_EQ(servers[0]["status"], "offline");
  EXPECT_EQ(api.events.Events()[0]["data"], nullptr);
}

// --- middleware ---

TEST(HttpServerTest, ACrashInAHandlerIsAnsweredWith500AndTheServerGoesOn) {
  FullApi api;
  api.Start();
  // The exception is raised in the broadcaster, which the ping handler calls, so it passes through
  // real handler code before the middleware catches it.
  api.events.ThrowOn("ping_start");
  const Reply crashed = api.Post("/api/servers/ping");
  EXPECT_EQ(crashed.status, 500u);
  // This answer is plain text, unlike the JSON failures of the routes, so a client must not expect
  // an error object in it.
  EXPECT_EQ(crashed.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(crashed.body, "Internal Server Error\n");
  // The log gets what the client is not told: the exception's text, the path and a stack.
  const std::string log = api.Log();
  EXPECT_THAT(log, HasSubstr("Panic in HTTP handler"));
  EXPECT_THAT(log, HasSubstr("broadcast queue broken"));
  EXPECT_THAT(log, HasSubstr(R"("path":"/api/servers/ping")"));
  EXPECT_THAT(log, HasSubstr(R"("stack":")"));

  // Stops the simulated crash. The same route then has to start a new round, which it could not do
  // if the failed one still counted as running.
  api.events.ThrowOn("");
  EXPECT_EQ(api.Post("/api/servers/ping").Json()["message"], "Server ping started") << "the crash left no round behind";
  EXPECT_EQ(api.Get("/api/health").status, 200u);
}

TEST(HttpServerTest, EveryMatchedRequestIsLoggedWithItsStatus) {
  // There is no connection manager, so the status route fails with 500. The log line is therefore
  // checked on a request that went wrong.
  Api api;
  api.Start();
  api.Get("/api/status", {{"User-Agent", "ui-test/1"}});
  const auto lines = zelvane::testing::ReadLines(api.dir / "http.log");
  // Other messages come before it, such as those of the start, so the line is searched for and not
  // taken by position.
  const auto entry = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find("HTTP request") != std::string::npos; });
  ASSERT_NE(entry, lines.end()) << api.Log();
  // Every log line is a JSON document of its own, so the fields can be read by name.
  const json fields = json::parse(*entry);
  EXPECT_EQ(fields["method"], "GET");
  EXPECT_EQ(fields["path"], "/api/status");
  EXPECT_EQ(fields["status"], 500);
  EXPECT_EQ(fields["user_agent"], "ui-test/1");
  EXPECT_THAT(fields["remote_addr"].get<std::string>(), HasSubstr("127.0.0.1:"));
  EXPECT_TRUE(fields["duration"].is_string());
}

// --- caller checks ---

TEST(HttpGuardTest, OnlyLoopbackHostsAndOriginsAreServed) {
  Api api;
  api.Start();
  const std::string port = std::to_string(api.server->Port());
  const struct {
    std::string name;
    std::map<std::string, std::string> headers;
    std::string path;
    unsigned status;
  } cases[] = {
      {"loopback address", {}, "/api/health", 200},
      {"localhost", {{"Host", "localhost"}}, "/api/health", 200},
      {"IPv6 loopback", {{"Host", "[::1]:" + port}}, "/api/health", 200},
      {"other name", {{"Host", "evil.example:" + port}}, "/api/health", 403},
      {"rebinding name", {{"Host", "127.0.0.1.evil.example"}}, "/api/health", 403},
      {"no host", {{"Host", ""}}, "/api/health", 403},
      {"before routing", {{"Host", "evil.example"}}, "/api/unknown", 403},
      {"loopback origin", {{"Origin", "http://localhost:3000"}}, "/api/health", 200},
      {"foreign origin", {{"Origin", "https://evil.example"}}, "/api/health", 403},
      {"opaque origin", {{"Origin", "null"}}, "/api/health", 403},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const Reply reply = api.Get(test.path, test.headers);
    EXPECT_EQ(reply.status, test.status);
    // The 403 for the unknown path shows that this check comes before the router, which would have
    // answered 404.
    if (test.status == 403) {
      EXPECT_EQ(reply.Json()["error"]["error_code"], 7000);
      EXPECT_EQ(reply.Json()["error"]["error_type"], "forbidden");
    }
  }
}

TEST(HttpGuardTest, PostBodiesMustBeJsonOfBoundedSize) {
  Api api;
  api.Start();
  // The media type is compared without regard to case, and parameters after it are allowed, but a
  // longer name such as application/jsonx does not match. The empty entry makes the client leave
  // the header out.
  const struct {
    std::string content_type;
    unsigned status;
  } cases[] = {
      {"", 415}, {"text/plain", 415}, {"application/jsonx", 415}, {"application/json", 500},
      {"Application/JSON; charset=utf-8", 500},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.content_type);
    // Past the media type check the ping route finds no directory: 500.
    const Reply reply = api.Post("/api/servers/ping", "{}", {{"Content-Type", test.content_type}});
    EXPECT_EQ(reply.status, test.status);
    if (test.status == 415) {
      EXPECT_EQ(reply.Json()["error"]["error_type"], "unsupported_media_type");
    }
  }

  // The two requests below are sent by hand, because the usual client would compute a correct
  // length and send the whole body.
  const std::string host = "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
  // The length is one byte over the limit and no body follows. An answer can come only if the
  // server judges by the header and does not wait for the data.
  const Reply declared = Client(api.server->Port())
                             .SendRaw("POST /api/login HTTP/1.1\r\n" + host + "Content-Length: " +
                                      std::to_string(kMaxRequestBody + 1) + "\r\n\r\n");
  ExpectFailure(declared, 413, 7000, "payload_too_large", "Request body too large");
  // A chunked body has no total length in its headers. The size line of the first chunk, in
  // hexadecimal as the format requires, is already over the limit and must be enough.
  const Reply chunked = Client(api.server->Port())
                            .SendRaw("POST /api/login HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" +
                                     fmt::format("{:x}\r\n", kMaxRequestBody + 1));
  EXPECT_EQ(chunked.status, 413u);
}

TEST(HttpGuardTest, ARefusedCallerIsAnswered403AndLogged) {
  Api api;
  std::mutex mutex;
  std::vector<std::pair<tcp::endpoint, tcp::endpoint>> seen;
  bool allow = false;
  // The authorizer runs on the server's side, so what it shares with the test is guarded by the
  // mutex. Its verdict names the user in both cases and carries an error when the user is refused.
  api.server->SetCallerAuthorizer([&](const tcp::endpoint& local, const tcp::endpoint& remote) {
    std::lock_guard lock(mutex);
    seen.emplace_back(local, remote);
    return allow ? common::CallerVerdict{"4242", {}} : common::CallerVerdict{"4242", common::MakeError("uid 4242 is not allowed")};
  });
  api.Start();
  Client refused(api.server->Port());
  const Reply reply = refused.Send(http::verb::get, "/api/health");
  ExpectFailure(reply, 403, 7000, "forbidden", "API caller not allowed");
  EXPECT_THAT(reply.body, Not(HasSubstr("4242"))) << "who was refused is logged, not sent";
  // The connection is closed after the 403, so a refused caller cannot go on to send further
  // requests on it.
  EXPECT_TRUE(refused.ClosedByServer());
  EXPECT_THAT(api.Log(), HasSubstr("Refused API caller"));
  EXPECT_THAT(api.Log(), HasSubstr("uid 4242 is not allowed"));

  {
    std::lock_guard lock(mutex);
    allow = true;
  }
  Client allowed(api.server->Port());
  EXPECT_EQ(allowed.Send(http::verb::get, "/api/health").status, 200u);
  EXPECT_EQ(allowed.Send(http::verb::get, "/api/health").status, 200u);
  std::lock_guard lock(mutex);
  // One question for the refused connection, at its accept, and three for the allowed one: its
  // accept and its two requests. 1 + 3 = 4.
  ASSERT_EQ(seen.size(), 4u) << "at each accept and before each request runs";
  // The first endpoint is the server's end of the connection and the second the caller's. An
  // authorizer that mixed them up would look for the wrong process.
  EXPECT_EQ(seen[0].first.port(), api.server->Port());
  EXPECT_TRUE(seen[0].second.address().is_loopback());
}

TEST(HttpGuardTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  HttpServerConfig config = Api::Local();
  // Two connections in all, so the third is over the cap whoever opens it.
  config.limits.total = 2;
  Api api(config);
  api.Start();
  // Held by a pointer so that it can be closed in the middle of the test, while the second stays
  // open to the end.
  auto first = std::make_unique<Client>(api.server->Port());
  Client second(api.server->Port());
  // The answers prove that the server has accepted both connections. Without them the third could
  // be accepted before the others were counted.
  EXPECT_EQ(first->Send(http::verb::get, "/api/health").status, 200u);
  EXPECT_EQ(second.Send(http::verb::get, "/api/health").status, 200u);
  Client third(api.server->Port());
  EXPECT_TRUE(third.ClosedByServer());

  first.reset();
  bool served = false;
  // The server notices the closed connection a little later, so the test tries up to 100 times
  // with pauses of 20 ms, about 2 seconds. An attempt that is still over the cap ends in an
  // exception.
  for (int i = 0; i < 100 && !served; ++i) {
    try {
      served = Client(api.server->Port()).Send(http::verb::get, "/api/health").status == 200u;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);  // the old connection is not gone yet
    }
  }
  EXPECT_TRUE(served) << "a closed connection frees its place";
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  // Counts matches that do not overlap, since the search goes on behind each one. `part` must not
  // be empty, or the search would not move forward.
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Callers told apart by their loopback source address.
CallerAuthorizer CallersBySource(std::map<std::string, common::CallerVerdict> callers) {
  // The table moves into the returned function, so it lives as long as the server uses it. An
  // address that is not in the table throws, so a test has to list each source it connects from.
  return [callers = std::move(callers)](const tcp::endpoint&, const tcp::endpoint& remote) {
    return callers.at(remote.address().to_string());
  };
}

TEST(HttpGuardTest, EachUserKeepsToItsShareAndRefusedCallersTakeNoPlaceOfTheAllowed) {
  HttpServerConfig config = Api::Local();
  // Five places in all and two per user, with user 0 bound by the total alone. The allowed
  // connections below use exactly these five.
  config.limits = ConnectionLimits{.total = 5, .per_user = 2, .uncapped_users = {"0"}};
  config.refused_read_timeout = 30s;  // the refused stay connected while the others come
  Api api(config);
  // Two allowed users, one known but refused user, and one caller for whom no user could be found.
  // The last two have to be counted and logged apart.
  api.server->SetCallerAuthorizer(CallersBySource({
      {"127.0.0.1", {"0", {}}},
      {"127.0.0.2", {"1001", {}}},
      {"127.0.0.3", {"4242", common::MakeError("user 4242 may not command the backend")}},
      {"127.0.0.4", {std::nullopt, common::MakeError("no local process owns the connection")}},
  }));
  api.Start();
  std::vector<std::unique_ptr<Client>> held;
  // Keeps each connection in `held`, since closing it would free its place. The index in `held` is
  // the order of opening, which the check with held[3] relies on.
  const auto open = [&](const char* source) { return held.emplace_back(std::make_unique<Client>(api.server->Port(), source)).get(); };

  for (int i = 0; i < 2; ++i) EXPECT_EQ(open("127.0.0.2")->Send(http::verb::get, "/api/health").status, 200u);
  EXPECT_TRUE(open("127.0.0.2")->ClosedByServer()) << "a third connection of the same user";
  // Refused callers hold places of their own user only (those named by no live socket share one).
  for (const char* refused : {"127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"}) open(refused);
  // Two connections from this source are already waiting, so the refused are held to the same two
  // places per user as the allowed.
  EXPECT_TRUE(open("127.0.0.3")->ClosedByServer());
  EXPECT_TRUE(open("127.0.0.4")->ClosedByServer());
  // Root is not capped per user, only by the total: 2 + 3 = 5.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(open("127.0.0.1")->Send(http::verb::get, "/api/health").status, 200u);
  EXPECT_TRUE(open("127.0.0.1")->ClosedByServer()) << "the total is reached";
  EXPECT_EQ(held[3]->SendRaw("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 403u);

  // One line per user and reason, however many were refused.
  const std::string log = api.Log();
  EXPECT_EQ(CountOf(log, "\"reason\":\"too many connections\""), 4u) << log;
  EXPECT_EQ(CountOf(log, "\"reason\":\"user not allowed\""), 1u) << log;
  EXPECT_EQ(CountOf(log, "\"reason\":\"no live socket\""), 1u) << log;
}

TEST(HttpGuardTest, ARequestWhoseCallerIsGoneBeforeItRunsIsNotRun) {
  Api api;
  std::mutex mutex;
  // Counts the questions, so the first, at the accept, can be answered differently from the
  // second, before the request runs.
  int asked = 0;
  // Allowed when the connection is accepted; by the time its request is read, the socket is gone.
  api.server->SetCallerAuthorizer([&](const tcp::endpoint&, const tcp::endpoint&) {
    std::lock_guard lock(mutex);
    return ++asked == 1 ? common::CallerVerdict{"1001", {}}
                        : common::CallerVerdict{std::nullopt, common::MakeError("no local process owns the connection")};
  });
  api.Start();
  Client client(api.server->Port());
  // The server closes the connection without sending anything, so reading the answer fails and
  // Send throws.
  EXPECT_ANY_THROW(client.Send(http::verb::get, "/api/health")) << "closed without an answer";
  const std::string log = api.Log();
  EXPECT_THAT(log, HasSubstr("caller gone before its request ran"));
  // The path would appear in the request log if the route had run. The log has only the line about
  // the caller.
  EXPECT_THAT(log, Not(HasSubstr("\"path\":\"/api/health\""))) << "the route did not run";
}

TEST(HttpGuardTest, AcceptFailuresBackOffWhenOutOfDescriptorsAndAreLoggedOnceASecond) {
  zelvane::testing::TempDir dir;
  // The guard is tested on its own, because a real shortage of file descriptors would also hit the
  // test itself.
  ListenerGuard guard(zelvane::testing::FileLogger(dir / "guard.log"), "Refused API caller", "API", {});
  const auto out_of_descriptors = boost::system::errc::make_error_code(boost::system::errc::too_many_files_open);
  const auto aborted = boost::system::errc::make_error_code(boost::system::errc::connection_aborted);
  std::vector<long> delays;
  for (int i = 0; i < 7; ++i) delays.push_back(guard.AcceptFailed(out_of_descriptors).count());
  // The pause starts at 50 ms and doubles with each failure. After 800 the next step would be
  // 1600, which is cut to the limit of 1000.
  EXPECT_EQ(delays, (std::vector<long>{50, 100, 200, 400, 800, 1000, 1000}));
  EXPECT_EQ(guard.AcceptFailed(aborted).count(), 0) << "a connection that went away is no shortage";
  // One successful accept ends the shortage, so the next failure starts again at 50 ms and not at
  // the limit.
  guard.AcceptSucceeded();
  EXPECT_EQ(guard.AcceptFailed(out_of_descriptors).count(), 50);
  const std::string log = zelvane::testing::ReadFile(dir / "guard.log");
  // Nine failures in well under a second, but just two kinds of error: eight for the shortage and
  // one for the aborted connection. That gives two lines.
  EXPECT_EQ(CountOf(log, "Failed to accept API connection"), 2u) << "one line per error and second: " << log;
}

// --- lifecycle ---

TEST(HttpServerTest, StartFailsOnAPortInUseAndStopClosesIdleConnections) {
  Api api;
  api.Start();
  HttpServerConfig taken = Api::Local();
  // The port is read from the running server, which ensures that it is in use when the second one
  // tries it.
  taken.port = api.server->Port();
  HttpServer second(taken, api.log, nullptr);
  // Start reports the conflict as an error with the address in it, and does not throw.
  EXPECT_THAT(second.Start().Text(), HasSubstr("failed to listen on 127.0.0.1:" + std::to_string(taken.port)));

  Client idle(api.server->Port());
  // The request makes sure the connection was accepted and is now idle, waiting for another
  // request. Stop has to close it and not wait the 5 seconds for it.
  EXPECT_EQ(idle.Send(http::verb::get, "/api/health").status, 200u);
  EXPECT_FALSE(api.server->Stop(5s));
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_THAT(api.Log(), HasSubstr("HTTP server listening"));
  EXPECT_THAT(api.Log(), HasSubstr("HTTP API is ready to handle UI requests"));
}

TEST(HttpServerTest, ShutdownAnswersThenRunsItsStepsAndEndsTheProcessThroughTheHook) {
  FullApi api;
  std::mutex mutex;
  std::vector<std::string> steps;
  std::promise<void> exited;
  // The hook returns an error on purpose: a failed adapter shutdown is logged, but the steps after
  // it still have to run.
  api.server->SetAdapterShutdownHook([&] {
    std::lock_guard lock(mutex);
    steps.push_back("adapter");
    return common::MakeError("adapter already gone");
  });
  // Takes the place of ending the process, which would end the test program as well.
  api.server->SetExitProcessHook([&] {
    std::lock_guard lock(mutex);
    steps.push_back("exit");
    // A promise can be fulfilled once, and a second set_value would throw. The size is 2 only on
    // the first run, after "adapter" and "exit".
    if (steps.size() == 2) exited.set_value();
  });
  api.Start();
  const Reply reply = api.Post("/api/shutdown");
  EXPECT_EQ(reply.Json(), (json{{"success", true}, {"message", "Service is shutting down"}}));
  // The shutdown steps run after the answer was sent, so the test has to wait for the last of
  // them.
  ASSERT_EQ(exited.get_future().wait_for(20s), std::future_status::ready);
  // A second request is answered like the first and announces the shutdown again, but it must not
  // run the steps again. This is why the event list below ends with another shutdown_initiated.
  EXPECT_EQ(api.Post("/api/shutdown").status, 200u);
  ASSERT_TRUE(api.server->Stop(5s).Text().empty());
  api.server.reset();  // joins the tasks

  // Read without the mutex, which is possible because the tasks have ended with the server.
  EXPECT_THAT(steps, ElementsAre("adapter", "exit")) << "the steps ran once";
  EXPECT_EQ(api.events.Events(),
            (std::vector<json>{{{"event", "shutdown_initiated"}, {"data", {{"message", "Service is shutting down"}}}},
                               {{"event", "shutdown_complete"}, {"data", {{"message", "Service shutdown complete"}}}},
                               {{"event", "shutdown_initiated"}, {"data", {{"message", "Service is shutting down"}}}}}));
  const std::string log = api.Log();
  EXPECT_THAT(log, HasSubstr("Shutdown requested via API, initiating graceful shutdown"));
  EXPECT_THAT(log, HasSubstr("adapter already gone"));
  EXPECT_THAT(log, HasSubstr("API shutdown complete, exiting application"));
}

// --- against a real gateway ---

TEST(HttpSessionTest, LoginAuthenticatesWithTheBestAutomaticServerAndPushesItsEvents) {
  zelvane::testing::TempDir gateway_dir;
  Gateway gateway(gateway_dir);
  FullApi api(gateway.Port());
  // Server 2 is not automatic, so the login must pass over it and use server 1, where the gateway
  // listens.
  api.directory.SetServers({Entry("1", gateway.Port()), Entry("2", 9, false)});
  api.Start();
  const std::string encoded = config::SimpleEncryptCredential("secret");
  const Reply reply = api.Post("/api/login", json{{"username", "alice"}, {"password", encoded}}.dump());
  // Read after the login, so it contains the result of the probing that the answer and the events
  // report as well.
  const json server = ToJson(convertServerToAPI(*api.directory.manager->GetServer("1")));
  EXPECT_EQ(reply.Json(),
            (json{{"success", true}, {"message", "Login successful"}, {"data", {{"best_server", server}}}}));
  // Login checks the password with the gateway and then ends the session again, so clients see
  // connecting followed by disconnected. The second event is a success and not a failure.
  EXPECT_THAT(api.events.Events(),
              ElementsAre(StatusEvent({{"status", "connecting"}, {"message", "Authenticating with server 1"},
                                       {"server", server}}),
                          StatusEvent({{"status", "disconnected"},
                                       {"message", "Authentication successful, preparing to connect"},
                                       {"server", server}})));
  EXPECT_NE(api.engine.manager->GetStatus().status, "connected") << "login does not connect";
}

// A failed login is a normal answer with status 200, and clients have to go by "success" and the
// code. A refusal text with a known keyword gets its own code, 2105, while others get 202.
TEST(HttpSessionTest, LoginFailuresAreAnsweredWith200AndTheirCode) {
  const struct {
    std::string name;
    std::vector<std::string> gateway_options;
    std::string password;  // encoded unless it is the broken text
    int code;
    std::string text;
  } cases[] = {
      {"wrong password", {}, config::SimpleEncryptCredential("wrong-pass-77"), 202, "Authentication rejected: "},
      {"refusal with a keyword", {"--refusal-text", "PASSWORD WRONG"}, config::SimpleEncryptCredential("wrong-pass-77"),
       2105, "Authentication rejected: "},
      {"password not encoded", {}, "wrong-pass-77%", 202, "Failed to decrypt password"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    zelvane::testing::TempDir gateway_dir;
    // Every case starts its own gateway, because the refusal text is set by an option at its
    // start.
    Gateway gateway(gateway_dir, test.gateway_options);
    FullApi api(gateway.Port());
    api.directory.SetServers({Entry("1", gateway.Port())});
    api.Start();
    const Reply reply = api.Post("/api/login", json{{"username", "alice"}, {"password", test.password}}.dump());
    EXPECT_EQ(reply.status, 200u);
    const json body = reply.Json();
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["error"]["error_code"], test.code);
    EXPECT_EQ(body["error"]["error_type"], "auth_failed");
    const std::string text = body["error"]["message"];
    EXPECT_THAT(text, HasSubstr(test.text));
    EXPECT_EQ(body["message"], text);

    const auto events = api.events.Events();
    // A failure is pushed twice after the connecting event: as a status for the display, and as an
    // error event with the code.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["data"]["status"], "connecting");
    EXPECT_EQ(events[1]["data"]["status"], "error");
    EXPECT_EQ(events[1]["data"]["message"], "Authentication failed: " + text);
    EXPECT_EQ(events[2], (json{{"event", "error"}, {"data", {{"code", test.code}, {"message", text}, {"type", "auth_failed"}}}}));
    // Collects everything that leaves the server or is written down. Neither the password nor its
    // encoded form may appear in it, also when the password could not be decoded.
    const std::string everything = reply.body + json(events).dump() + api.Log() + api.engine.Log();
    EXPECT_THAT(everything, Not(HasSubstr("wrong-pass-77")));
    EXPECT_THAT(everything, Not(HasSubstr(test.password)));
  }
}

TEST(HttpSessionTest, LoginWithoutAutomaticServersIsAnswered503) {
  FullApi api;
  // The directory is not empty, but its one server is not automatic. Login does not fall back to
  // it, and it stops before the first event.
  api.directory.SetServers({Entry("1", 9, false)});
  api.Start();
  const Reply reply = api.Post("/api/login", json{{"username", "alice"}, {"password", "c2VjcmV0"}}.dump());
  ExpectFailure(reply, 503, 8, "no_auto_servers", "No auto servers available");
  EXPECT_THAT(api.events.Events(), IsEmpty());
}

// Follows one session from connect to disconnect and checks after each step that the answer, the
// events and the status routes tell the same.
TEST(HttpSessionTest, ConnectStatusAndDisconnectDriveTheSessionAndPushTheirEvents) {
  zelvane::testing::TempDir gateway_dir;
  Gateway gateway(gateway_dir);
  FullApi api(gateway.Port());
  api.directory.SetServers({Entry("1", gateway.Port())});
  api.Start();
  // Taken before connecting, as the directory knows the server. The connect answer and its events
  // use this form with the probing result.
  const json server = ToJson(convertServerToAPI(*api.directory.manager->GetServer("1")));

  const Reply connected = api.Post(
      "/api/connect",
      json{{"server_id", "1"}, {"username", "alice"}, {"password", config::SimpleEncryptCredential("secret")}}.dump());
  ASSERT_EQ(connected.status, 200u) << connected.body << api.engine.Log();
  const json body = connected.Json();
  EXPECT_EQ(body["message"], "Connection successful");
  EXPECT_EQ(body["data"]["server"], server);
  EXPECT_EQ(body["data"]["interface_info"]["tun_ip"], "198.18.0.2");
  auto events = api.events.Events();
  // The answer comes after the session is up, so both events are already there and no wait is
  // needed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], StatusEvent({{"status", "connecting"}, {"message", "connecting"}, {"server", server}}));
  EXPECT_EQ(events[1]["data"]["status"], "connected");
  EXPECT_EQ(events[1]["data"]["server"], server);
  EXPECT_GT(events[1]["data"]["connected_time"].get<std::int64_t>(), 0);

  // The engine reports the server without what the directory knows about it: "isauto" is false
  // although the entry is automatic, and ping and status are empty. Status and disconnect use this
  // form.
  const json brief = {{"id", "1"},         {"name", "server 1"}, {"name_en", "Server 1"},
                      {"server_name", "127.0.0.1"}, {"server_port", gateway.Port()}, {"ping", 0},
                      {"isauto", false},   {"status", ""},        {"isdefault", false}};
  const json status = api.Get("/api/status").Json()["data"];
  EXPECT_EQ(status["status"], "connected");
  EXPECT_EQ(status["server"], brief);
  EXPECT_EQ(api.Get("/api/interface").Json()["data"]["tun_ip"], "198.18.0.2");
  EXPECT_EQ(api.Get("/api/health").Json()["data"]["vpn_status"], "connected");

  EXPECT_EQ(api.Post("/api/disconnect").Json(), (json{{"success", true}, {"message", "Disconnection started"}}));
  // The disconnect is answered when it starts. The last event comes when the session has ended, so
  // the checks below depend on this wait.
  ASSERT_TRUE(api.events.WaitForCount(4));
  events = api.events.Events();
  EXPECT_EQ(events[2], StatusEvent({{"status", "disconnecting"}, {"message", "Disconnecting"}, {"server", brief}}));
  // The final event carries no server, and its message is the reason of the end.
  EXPECT_EQ(events[3], StatusEvent({{"status", "disconnected"}, {"message", "user_disconnect"}}));
  EXPECT_EQ(api.engine.manager->GetStatus().status, "disconnected");
  // The engine has to take back what it set up on the fake adapter by the time the last event is
  // out.
  EXPECT_TRUE(api.engine.device->IsClean());
}

TEST(HttpSessionTest, AFailedConnectIsAnswered500WithTheEngineError) {
  zelvane::testing::TempDir gateway_dir;
  Gateway gateway(gateway_dir);
  FullApi api(gateway.Port());
  api.directory.SetServers({Entry("1", gateway.Port())});
  api.Start();
  const Reply reply = api.Post(
      "/api/connect",
      json{{"server_id", "1"}, {"username", "alice"}, {"password", config::SimpleEncryptCredential("wrong-pass-77")}}
          .dump());
  // Unlike a failed login, a failed connect is answered with an HTTP error status. The outer
  // message is fixed, and the engine's text stands in the error.
  EXPECT_EQ(reply.status, 500u);
  const json body = reply.Json();
  EXPECT_EQ(body["message"], "Connection failed");
  EXPECT_EQ(body["error"]["error_code"], 7014);
  EXPECT_EQ(body["error"]["error_type"], "connection_failed");
  const std::string text = body["error"]["message"];
  EXPECT_FALSE(text.empty());
  const auto events = api.events.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["data"]["status"], "error");
  // The status event carries just the fixed word. The readable text comes in the error event after
  // it and is the same as in the answer.
  EXPECT_EQ(events[1]["data"]["message"], "connection_failed");
  EXPECT_EQ(events[2], (json{{"event", "error"}, {"data", {{"code", 7014}, {"message", text}, {"type", "connection_failed"}}}}));
  EXPECT_THAT(reply.body + api.Log() + api.engine.Log(), Not(HasSubstr("wrong-pass-77")));
}

TEST(HttpServerTest, StopGivesUpOnARequestStillRunningAtTheDeadline) {
  zelvane::testing::TempDir gateway_dir;
  Gateway silent(gateway_dir);
  silent.Control("silent on");
  FullApi api(silent.Port());
  api.directory.SetServers({Entry("1", silent.Port())});
  api.Start();
  // The login waits for a probing round that no gateway answers.
  auto login = std::async(std::launch::async, [&] {
    try {
      Client(api.server->Port()).Send(http::verb::post, "/api/login", R"({"username":"alice","password":"c2VjcmV0"})");
    } catch (const std::exception&) {
      // the connection is closed under it
    }
  });
  // Stop must find the login running, so the test waits until the log shows that it arrived, for
  // at most 500 times 10 ms, which is 5 seconds.
  for (int i = 0; i < 500 && api.Log().find("Login request received") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // The 50 ms are shorter than the 300 ms a probe waits for its answer, so the login is still
  // running at the deadline. Stop must return an error then and not wait for the request.
  EXPECT_THAT(api.server->Stop(50ms).Text(), HasSubstr("failed to shutdown HTTP server"));
  // The thread uses `api`, so it has to end before the objects of this test are destroyed.
  login.get();
}

}  // namespace
}  // namespace zelvane::api
