// The WebSocket event channel over real sockets on loopback: a Beast client per UI, the handler
// and its server, and where needed a real connection manager (against zelvane-gateway) or a real
// server directory.

#include "api/websocket_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "api/websocket_server.h"
#include "core/engine/engine_fixture.h"
#include "directory/manager.h"

namespace zelvane::api {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using ::testing::HasSubstr;

// Loops that stay quiet unless a test asks for them.
WebSocketTimings Quiet() {
  WebSocketTimings timings;
  // One hour is far longer than any wait in these tests, so a repeated event seen by a client
  // comes from an interval the test shortened itself.
  timings.heartbeat_interval = 1h;
  timings.servers_interval = 1h;
  timings.conn_server_interval = 1h;
  timings.traffic_interval = 1h;
  timings.write_timeout = 2s;
  return timings;
}

// The handler behind a real listener on 127.0.0.1, port chosen by the system.
struct Channel {
  // Members are destroyed in reverse order, so the handler and the server go before the log they
  // write to and the directory that holds its file.
  zelvane::testing::TempDir dir;
  common::LoggerPtr log = zelvane::testing::FileLogger(dir / "websocket.log");
  Handler handler;
  WebSocketServer server;
  std::thread serving;

  explicit Channel(directory::Manager* directory = nullptr, WebSocketTimings timings = Quiet(),
                   CallerAuthorizer authorize = {})
      : handler(log, directory, timings, std::move(authorize)),
        server(log, WebSocketServerConfig{.host = "127.0.0.1", .port = 0}, handler) {
    // Listening happens here rather than in the thread, so the port chosen by the system is known
    // once the constructor returns and a client can connect at once.
    EXPECT_FALSE(server.Listen());
    serving = std::thread([this] { EXPECT_FALSE(server.Start()); });
  }
  // The server stops first so that Start returns and the join can finish; a std::thread still
  // joinable at destruction would terminate the process. The handler is stopped last, often a
  // second time after StopOnExit or the test itself, so Stop must stay repeatable.
  ~Channel() {
    EXPECT_FALSE(server.Stop(std::chrono::steady_clock::now() + 5s));
    serving.join();
    handler.Stop();
  }
  std::uint16_t Port() const { return server.Port(); }
  // Polls for up to 500 x 10 ms, about 5 s, because a client can see its handshake finish before
  // the handler has counted it. The count must match exactly; having more clients also fails.
  bool WaitForClients(std::size_t count) const {
    for (int i = 0; i < 500; ++i) {
      if (handler.ClientCount() == count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Waits until `count` entries with `message` are logged (the log follows the answer a client sees).
  std::vector<nlohmann::json> WaitForEntries(const std::string& message, std::size_t count) const {
    // After about 5 s this gives up and returns what is there, which may be fewer or more than
    // `count`, so callers still check the size.
    for (int i = 0; i < 500 && Entries(message).size() < count; ++i) std::this_thread::sleep_for(10ms);
    return Entries(message);
  }
  // The log entries with `message`.
  std::vector<nlohmann::json> Entries(const std::string& message) const {
    std::vector<nlohmann::json> found;
    std::istringstream lines(zelvane::testing::ReadFile(dir / "websocket.log"));
    for (std::string line; std::getline(lines, line);) {
      // Parsing without exceptions lets a line that is still being written count as discarded and
      // be skipped, since the log is read while the server's threads append to it.
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry.value("message", "") == message) found.push_back(entry);
    }
    return found;
  }
};

// Stops the handler when the test ends (also on a failed assertion), before what its loops use
// (a connection manager, a producer thread) goes away.
struct StopOnExit {
  Handler& handler;
  ~StopOnExit() { handler.Stop(); }
};

// A UI client: a Beast WebSocket client on its own io_context, run only while the test waits.
struct ClientOptions {
  std::string host_header;  // default "127.0.0.1:<port>"
  std::optional<std::string> origin;
  std::string path = "/ws";
  int receive_buffer = 0;  // bytes; 0 leaves the system's default
};

// Completion handlers run on the test's own thread, inside RunUntil, so the flags need no lock.
// Between calls nothing is read from the socket, which is how a test makes a client stall.
class TestClient {
 public:
  explicit TestClient(std::uint16_t port, ClientOptions options = {}) {
    tcp::socket& socket = ws_.next_layer();
    socket.open(tcp::v4());
    // The buffer size is set between open and connect because TCP agrees on window scaling during
    // the connection handshake.
    if (options.receive_buffer > 0) socket.set_option(net::socket_base::receive_buffer_size(options.receive_buffer));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([origin = options.origin](websocket::request_type& request) {
      request.set(http::field::user_agent, "websocket-test");
      if (origin) request.set(http::field::origin, *origin);
    }));
    const std::string host = options.host_header.empty() ? "127.0.0.1:" + std::to_string(port) : options.host_header;
    bool done = false;
    // The response is kept even when the server declines the upgrade, so Status() can report a 403
    // where Open() is false.
    ws_.async_handshake(response_, host, options.path, [&](const beast::error_code& ec) {
      open_ = !ec;
      done = true;
    });
    RunUntil(done, 5s);
  }

  bool Open() const { return open_; }
  unsigned Status() const { return response_.result_int(); }

  // The next event, or none when nothing came within `wait` or the connection ended.
  std::optional<nlohmann::json> Next(std::chrono::milliseconds wait = 5s) {
    // Beast allows one outstanding read per stream. A read that outlasts `wait` stays pending with
    // reading_ set, and the next call picks it up instead of starting another, so a late event is
    // delivered later rather than lost.
    if (!reading_) {
      reading_ = true;
      ws_.async_read(buffer_, [this](const beast::error_code& ec, std::size_t) {
        reading_ = false;
        read_done_ = true;
        read_error_ = ec;
      });
    }
    RunUntil(read_done_, wait);
    if (!read_done_) return std::nullopt;
    // Cleared once the result is taken, so that the next call starts a new read and does not
    // return at once on the old flag.
    read_done_ = false;
    if (read_error_) return std::nullopt;
    const std::string text = beast::buffers_to_string(buffer_.data());
    // async_read appends to the buffer; without this the next parse would see two JSON documents
    // in a row and throw.
    buffer_.consume(buffer_.size());
    return nlohmann::json::parse(text);
  }
  // The next event named `name`, skipping others.
  std::optional<nlohmann::json> NextNamed(const std::string& name, std::chrono::milliseconds wait = 5s) {
    // One deadline covers the whole search, so a stream of other events cannot extend it. With 5 s
    // to wait and 2 s spent on skipped events, the next read gets 3 s.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto event = Next(left);
      // An empty result means timeout or a closed connection and ends the search too. Skipped
      // events are gone, so a test that looks for two names must ask in the order they arrive.
      if (!event || (*event)["event"] == name) return event;
    }
  }
  // Every event that arrives within `period`.
  std::vector<nlohmann::json> Collect(std::chrono::milliseconds period) {
    std::vector<nlohmann::json> events;
    const auto deadline = std::chrono::steady_clock::now() + period;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return events;
      // An empty result does not end the loop; the deadline alone does.
      if (auto event = Next(left)) events.push_back(std::move(*event));
    }
  }
  // True when the server ended the connection; `code` is its close code.
  bool WaitForServerClose(std::uint16_t& code) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // A close frame is noticed by a read, so events still queued ahead of it are read and dropped
    // in slices of up to 100 ms.
    while (std::chrono::steady_clock::now() < deadline) {
      (void)Next(100ms);
      if (read_error_) {
        // The code is close_code::none, which is 0, when the connection ended without a close
        // frame. On a timeout `code` is left as the caller set it.
        code = ws_.reason().code;
        return true;
      }
    }
    return false;
  }

  void Send(const std::string& text) {
    bool done = false;
    // net::buffer points at the caller's text without copying it, so the write is run here, while
    // that text still exists.
    ws_.async_write(net::buffer(text), [&](const beast::error_code&, std::size_t) { done = true; });
    RunUntil(done, 5s);
  }
  void CloseWith(websocket::close_code code) {
    bool done = false;
    // async_close sends the close frame and then waits for the server's reply; its error is
    // ignored because the tests judge by the handler's log and client count.
    ws_.async_close(code, [&](const beast::error_code&) { done = true; });
    RunUntil(done, 5s);
  }
  // Goes away without a close frame.
  void Drop() { ws_.next_layer().close(); }

 private:
  // `done` is a reference because a completion handler run by the loop below changes it.
  void RunUntil(const bool& done, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // An io_context that ran out of work stays stopped, and run_one_until would return 0 at once
    // without this restart.
    io_.restart();
    // Runs one handler at a time so the flag is checked after each; 0 means the deadline passed or
    // no work is left.
    while (!done && io_.run_one_until(deadline) > 0) {
    }
  }

  // Declared before the stream, which is built on it and must be destroyed first.
  net::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  bool open_ = false;
  bool reading_ = false;
  // Set when a read has finished and Next has not yet taken its result, whereas reading_ marks a
  // read still under way.
  bool read_done_ = false;
  beast::error_code read_error_;
};

// The status code of a plain GET.
unsigned HttpStatus(std::uint16_t port, const std::string& target) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // Beast writes HTTP versions as two digits, so 11 is HTTP/1.1. The request carries no upgrade
  // headers.
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response.result_int();
}

std::vector<std::string> Names(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) names.push_back(event["event"]);
  return names;
}

TEST(WebSocketChannelTest, ANewClientGetsTheStatusFirstThenBroadcastsInQueueOrder) {
  zelvane::testing::TempDir dir;
  engine::fixture::Gateway gateway(dir);
  Channel channel;
  engine::fixture::EngineFixture fixture(gateway.Port());
  // Declared after the fixture, so on any exit it stops the handler's loops before the fixture
  // destroys the connection manager they use.
  StopOnExit stop{channel.handler};
  channel.handler.SetConnectionManager(fixture.manager.get());
  channel.handler.Start();
  // Connecting before the client arrives is what makes its first event report "connected".
  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();

  TestClient client(channel.Port());
  ASSERT_TRUE(client.Open());
  const auto first = client.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["event"], "status");
  EXPECT_EQ((*first)["data"]["status"], "connected");
  EXPECT_GT((*first)["data"]["connected_time"].get<std::int64_t>(), 0);

  // 300 is more than the 256 events the queue holds, so Broadcast may wait here for the handler to
  // drain it. Reading starts after the last call; the events are small enough to sit in the socket
  // buffers until then.
  for (int i = 0; i < 300; ++i) channel.handler.Broadcast(NewWebSocketEvent("sequence", Json{{"n", i}}));
  for (int i = 0; i < 300; ++i) {
    const auto event = client.NextNamed("sequence");
    ASSERT_TRUE(event) << "event " << i;
    ASSERT_EQ((*event)["data"]["n"], i);
  }
  ASSERT_EQ(channel.Entries("WebSocket client registered").size(), 1u);
  EXPECT_EQ(channel.Entries("WebSocket client registered")[0]["clients"], 1);
}

TEST(WebSocketChannelTest, UpgradesOnlyLoopbackHostsFromTheSameOrigin) {
  Channel channel;
  const std::string port = std::to_string(channel.Port());
  struct Case {
    const char* name;
    std::string host;
    std::optional<std::string> origin;
    unsigned status;
  };
  const Case cases[] = {
      {"no origin (the desktop UI)", "localhost:" + port, std::nullopt, 101},
      {"same origin", "127.0.0.1:" + port, "http://127.0.0.1:" + port, 101},
      {"same origin, other letter case", "LocalHost:" + port, "http://localhost:" + port, 101},
      {"foreign origin", "localhost:" + port, "http://evil.example", 403},
      {"origin on another port", "localhost:" + port, "http://localhost:1", 403},
      {"opaque origin", "localhost:" + port, "null", 403},
      {"foreign host (DNS rebinding)", "evil.example:" + port, std::nullopt, 403},
      {"foreign host with its own origin", "evil.example:" + port, "http://evil.example:" + port, 403},
  };
  std::size_t refused = 0;
  for (const Case& c : cases) {
    // The Host header is set apart from the address, so even "evil.example" reaches the loopback
    // listener and is judged by its header alone.
    TestClient client(channel.Port(), {.host_header = c.host, .origin = c.origin});
    EXPECT_EQ(client.Status(), c.status) << c.name;
    EXPECT_EQ(client.Open(), c.status == 101) << c.name;
    if (c.status != 101) ++refused;
  }
  // Five of the eight cases are refused. They are counted before the plain GETs below, so those
  // cannot add to the number.
  EXPECT_EQ(channel.WaitForEntries("Failed to upgrade to WebSocket", refused).size(), static_cast<std::size_t>(refused));
  // The path is checked apart from the handshake: an unknown path gives 404, while the right path
  // without upgrade headers gives 400.
  EXPECT_EQ(HttpStatus(channel.Port(), "/other"), 404u);
  EXPECT_EQ(HttpStatus(channel.Port(), "/ws"), 400u) << "not a WebSocket handshake";
}

TEST(WebSocketChannelTest, TheCallerAuthorizerSeesTheConnectionAndCanRefuseIt) {
  // Guards `seen` and `allow`, which the authorizer uses on a server thread. All three are
  // declared before the channel so they outlive the threads that call it.
  std::mutex mutex;
  std::vector<std::pair<tcp::endpoint, tcp::endpoint>> seen;
  bool allow = true;
  Channel channel(nullptr, Quiet(), [&](const tcp::endpoint& local, const tcp::endpoint& remote) {
    std::lock_guard lock(mutex);
    seen.emplace_back(local, remote);
    // A verdict without an error lets the caller in; one with an error refuses it.
    return allow ? common::CallerVerdict{} : common::CallerVerdict{"1001", common::MakeError("uid 1001 may not use the backend")};
  });
  TestClient allowed(channel.Port());
  EXPECT_TRUE(allowed.Open());
  {
    // The lock ends with this block. Held across the next connection, it would block the
    // authorizer and the handshake would get no answer.
    std::lock_guard lock(mutex);
    allow = false;
  }
  TestClient refused(channel.Port());
  EXPECT_FALSE(refused.Open());
  EXPECT_EQ(refused.Status(), 403u);

  std::lock_guard lock(mutex);
  // Two entries show that the authorizer ran once per connection, including the refused one.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first.port(), channel.Port());
  EXPECT_TRUE(seen[0].second.address().is_loopback());
  const auto warnings = channel.Entries("Refused WebSocket caller");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "WARN");
  EXPECT_THAT(warnings[0]["error"].get<std::string>(), HasSubstr("uid 1001 may not use the backend"));
  EXPECT_EQ(channel.WaitForEntries("Failed to upgrade to WebSocket", 1).size(), 1u);
  EXPECT_EQ(channel.handler.ClientCount(), 1u);
}

TEST(WebSocketChannelTest, TextFromTheClientGetsNoAnswerAndTheClientStays) {
  Channel channel;
  channel.handler.Start();
  TestClient client(channel.Port());
  ASSERT_TRUE(channel.WaitForClients(1));
  for (int i = 0; i < 3; ++i) client.Send(R"({"type":"ping"})");
  // The marker is queued after the three texts and read with Next rather than NextNamed, so an
  // answer sent ahead of it would show up in its place. Without a connection manager no status
  // event comes first.
  channel.handler.Broadcast(NewWebSocketEvent("marker"));
  const auto event = client.Next();
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event"], "marker");
  EXPECT_TRUE((*event)["data"].is_null());
  EXPECT_EQ(channel.handler.ClientCount(), 1u);
  EXPECT_TRUE(channel.Entries("WebSocket read error").empty());
}

TEST(WebSocketChannelTest, AClientThatLeavesIsRemovedAndLoggedByHowItLeft) {
  struct Case {
    const char* name;
    std::function<void(TestClient&)> leave;
    const char* message;
    const char* level;
  };
  const Case cases[] = {
      {"no close frame (1006)", [](TestClient& client) { client.Drop(); }, "WebSocket connection closed", "INFO"},
      {"going away (1001)", [](TestClient& client) { client.CloseWith(websocket::close_code::going_away); },
       "WebSocket connection closed", "INFO"},
      {"policy violation (1008)", [](TestClient& client) { client.CloseWith(websocket::close_code::policy_error); },
       "WebSocket read error", "ERROR"},
  };
  for (const Case& c : cases) {
    // Each case gets its own channel and thus an empty log, which lets the checks below expect
    // exactly one entry.
    Channel channel;
    TestClient staying(channel.Port());
    TestClient leaving(channel.Port());
    ASSERT_TRUE(channel.WaitForClients(2)) << c.name;
    c.leave(leaving);
    EXPECT_TRUE(channel.WaitForClients(1)) << c.name;
    const auto entries = channel.Entries(c.message);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0]["level"], c.level) << c.name;
    const auto disconnected = channel.Entries("WebSocket client disconnected");
    ASSERT_EQ(disconnected.size(), 1u) << c.name;
    // The logged count is taken after the removal: two clients were connected and one remains.
    EXPECT_EQ(disconnected[0]["clients"], 1) << c.name;
  }
}

TEST(WebSocketChannelTest, AClientThatStopsReadingIsDroppedWithoutStallingTheOthers) {
  WebSocketTimings timings = Quiet();
  // Long enough that the reading client, on a loaded machine or under a sanitizer, never misses it.
  timings.write_timeout = 2s;
  Channel channel(nullptr, timings);
  channel.handler.Start();
  TestClient stalled(channel.Port(), {.receive_buffer = 4096});
  TestClient reader(channel.Port());
  ASSERT_TRUE(channel.WaitForClients(2));

  // Far more than the socket buffers of the stalled client hold.
  constexpr int kEvents = 600;
  const std::string padding(32 * 1024, 'x');
  // Producing needs its own thread: 600 events exceed the queue's 256, so Broadcast blocks until
  // the handler drains, and that depends on the test thread reading meanwhile.
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) channel.handler.Broadcast(NewWebSocketEvent("burst", Json{{"n", i}, {"pad", padding}}));
  });
  // A failed ASSERT leaves the test early, and destroying a joinable thread would terminate the
  // process, so the join is tied to the scope.
  struct JoinOnExit {
    Handler& handler;
    std::thread& thread;
    ~JoinOnExit() {
      handler.Stop();  // frees the producer if the queue is stuck
      thread.join();
    }
  } join{channel.handler, producer};

  for (int i = 0; i < kEvents; ++i) {
    // The 10 s wait is well above the 2 s write timeout, so a pause until the stalled client is
    // dropped does not fail the reader.
    const auto event = reader.NextNamed("burst", 10s);
    ASSERT_TRUE(event) << "the reader stalled at event " << i;
    ASSERT_EQ((*event)["data"]["n"], i);
  }
  EXPECT_TRUE(channel.WaitForClients(1));
  const auto failures = channel.Entries("Failed to send WebSocket event");
  // One failure, not one per remaining event: the client is removed after its first failed send.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["event"], "burst");
}

TEST(WebSocketChannelTest, AFullQueueMakesProducersWaitUntilStop) {
  zelvane::testing::TempDir dir;
  Handler handler(zelvane::testing::FileLogger(dir / "websocket.log"), nullptr, Quiet());  // not started: nothing drains
  // Broadcasting in a task turns a blocked call into a timeout the test can check.
  auto fill = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < kBroadcastQueueCapacity; ++i) handler.Broadcast(NewHeartbeatEvent());
  });
  // An EXPECT, so that a failure still reaches Stop below. The destructor of a std::async future
  // waits for its task, and leaving early with a blocked one would hang.
  EXPECT_EQ(fill.wait_for(5s), std::future_status::ready) << "the queue holds 256 events";
  auto waiting = std::async(std::launch::async, [&] { handler.Broadcast(NewHeartbeatEvent()); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "the 257th event waits";
  handler.Stop();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready) << "Stop frees a waiting producer";
  // 512 events are twice what the queue holds, so they could not all fit if Broadcast still waited
  // for room.
  auto after_stop = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < 2 * kBroadcastQueueCapacity; ++i) handler.Broadcast(NewHeartbeatEvent());
  });
  EXPECT_EQ(after_stop.wait_for(5s), std::future_status::ready) << "after Stop nothing waits";
}

TEST(WebSocketChannelTest, StopClosesTheClientsWithGoingAwayAndRefusesNewOnes) {
  WebSocketTimings timings = Quiet();
  timings.heartbeat_interval = 50ms;
  Channel channel(nullptr, timings);
  channel.handler.Start();
  TestClient client(channel.Port());
  // Receiving a heartbeat also proves that the client is registered before Stop is called.
  ASSERT_TRUE(client.NextNamed("heartbeat")) << "heartbeats reach the client";
  channel.handler.Stop();
  std::uint16_t code = 0;
  ASSERT_TRUE(client.WaitForServerClose(code));
  EXPECT_EQ(code, websocket::close_code::going_away);
  EXPECT_EQ(channel.handler.ClientCount(), 0u);
  TestClient late(channel.Port());
  std::uint16_t ignored = 0;
  // Either outcome counts as refusal: the handshake fails, or it succeeds and the server then ends
  // the connection. The second is tried just when the first did not happen.
  EXPECT_TRUE(!late.Open() || late.WaitForServerClose(ignored));
}

TEST(WebSocketChannelTest, TrafficIsSentOnlyOnceAFigureIsAboveZero) {
  zelvane::testing::TempDir dir;
  engine::fixture::Gateway gateway(dir);
  WebSocketTimings timings = Quiet();
  timings.traffic_interval = 50ms;
  Channel channel(nullptr, timings);
  engine::fixture::EngineFixture fixture(gateway.Port());
  StopOnExit stop{channel.handler};
  channel.handler.SetConnectionManager(fixture.manager.get());
  channel.handler.Start();
  TestClient client(channel.Port());
  // With a connection manager set, a status event comes even before any connection to the gateway
  // exists.
  ASSERT_TRUE(client.NextNamed("status"));

  // 400 ms spans about eight rounds of the 50 ms traffic interval, enough to catch a figure sent
  // while idle.
  EXPECT_THAT(Names(client.Collect(400ms)), ::testing::Not(::testing::Contains("traffic"))) << "idle: all figures zero";

  ASSERT_FALSE(fixture.manager->AuthAndConnect("", 0)) << fixture.Log();
  const std::vector<std::uint8_t> ip_packet(100, 0x45);
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(fixture.manager->SendData(ip_packet));
  const auto traffic = client.NextNamed("traffic");
  ASSERT_TRUE(traffic);
  const auto& data = (*traffic)["data"];
  // The sum is checked because the first traffic event may arrive while one of the two directions
  // is still zero.
  EXPECT_GT(data["total_upload"].get<std::int64_t>() + data["total_download"].get<std::int64_t>(), 0) << data.dump();
  EXPECT_TRUE(data.contains("timestamp"));
}

// --- events of the server directory ---

directory::Server Entry(const std::string& id) {
  directory::Server server;
  server.id = id;
  server.name = "server " + id;
  server.server_name = "127.0.0.1";
  server.server_port = 9;  // nothing answers: every probe fails
  server.is_auto = true;
  return server;
}

struct DirectoryWithServers {
  zelvane::testing::TempDir dir;
  std::unique_ptr<directory::Manager> directory;
  DirectoryWithServers() {
    directory::DirectoryConfig config;
    config.ping_timeout = 300ms;
    directory = std::make_unique<directory::Manager>(zelvane::testing::FileLogger(dir / "directory.log"), config,
                                                     directory::HostNetwork{});
    directory->UpdateServersFromConfig({Entry("a"), Entry("b"), Entry("c")}, "example.org", "1");
    // Waits for the first probing round to end, so its results do not mix with the events a test
    // provokes later.
    EXPECT_FALSE(directory->WaitForPingCompletion(10s));
  }
};

// The ids of the servers marked "isdefault" in a "servers" event.
std::vector<std::string> Defaults(const nlohmann::json& servers_event) {
  std::vector<std::string> ids;
  for (const auto& server : servers_event["data"]) {
    if (server["isdefault"] == true) ids.push_back(server["id"]);
  }
  return ids;
}

TEST(WebSocketChannelTest, PeriodicServerListsMarkTheDefaultServerAndItIsTheCurrentServer) {
  DirectoryWithServers servers;
  // Selecting a server also makes it the default. It happens before the handler starts, so the
  // first list already carries the mark, even though each probe failed.
  const auto best = servers.directory->SelectBestAutoServer();
  ASSERT_TRUE(best);
  WebSocketTimings timings = Quiet();
  timings.servers_interval = 100ms;
  timings.conn_server_interval = 50ms;
  Channel channel(servers.directory.get(), timings);
  TestClient client(channel.Port());
  // The client is registered before Start so that it does not miss the first list.
  ASSERT_TRUE(channel.WaitForClients(1));
  channel.handler.Start();

  for (int i = 0; i < 3; ++i) {
    const auto list = client.NextNamed("servers");
    ASSERT_TRUE(list) << "list " << i;
    EXPECT_EQ((*list)["data"].size(), 3u);
    EXPECT_THAT(Defaults(*list), ::testing::ElementsAre(best->id)) << "list " << i;
  }
  const auto current = client.NextNamed("conn_server");
  ASSERT_TRUE(current);
  EXPECT_EQ((*current)["data"]["server"]["id"], best->id);
  // The mark belongs to the periodic list; the current-server event names the same server but
  // leaves it unmarked.
  EXPECT_EQ((*current)["data"]["server"]["isdefault"], false);
}

TEST(WebSocketChannelTest, ListUpdatesMarkNoDefaultAndNoCurrentServerIsSentWithoutOne) {
  DirectoryWithServers servers;
  WebSocketTimings timings = Quiet();
  timings.conn_server_interval = 50ms;
  Channel channel(servers.directory.get(), timings);
  TestClient client(channel.Port());
  ASSERT_TRUE(channel.WaitForClients(1));
  channel.handler.Start();

  // The list interval is an hour here, so this list is the one sent at the start, not a periodic
  // one.
  const auto initial = client.NextNamed("servers");
  ASSERT_TRUE(initial);
  EXPECT_TRUE(Defaults(*initial).empty());
  // 300 ms covers about six rounds of the 50 ms interval, each of which must stay silent while no
  // default is selected.
  EXPECT_THAT(Names(client.Collect(300ms)), ::testing::Not(::testing::Contains("conn_server")))
      << "no default server yet";

  const auto best = servers.directory->SelectBestAutoServer();
  ASSERT_TRUE(best);
  // The same three servers are passed again, so the new list has the same size, and the default
  // selected above exists but must not be marked.
  servers.directory->UpdateServersFromConfig({Entry("a"), Entry("b"), Entry("c")}, "example.org", "2");
  const auto updated = client.NextNamed("servers");
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["data"].size(), 3u);
  EXPECT_TRUE(Defaults(*updated).empty()) << "only the periodic list marks the default";
  // NextNamed drops what it skips, so this also requires ping_complete to come before
  // ping_results. Current-server events skipped on the way do no harm, as another follows every 50
  // ms.
  const auto after = client.NextNamed("ping_complete");
  ASSERT_TRUE(after);
  // The probing round that the update started reports its results.
  const auto results = client.NextNamed("ping_results", 10s);
  ASSERT_TRUE(results);
  EXPECT_EQ((*results)["data"]["servers"].size(), 3u);
  EXPECT_TRUE(client.NextNamed("conn_server")) << "a default server now exists";
}

}  // namespace
}  // namespace zelvane::api
