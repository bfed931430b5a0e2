// zelvane-events: prints every event of the backend's WebSocket channel as one line on standard
// output, as the desktop UI would receive them. For tests, the demo and diagnostics.
//
//   zelvane-events [--host H] [--port P] [--path /ws] [--origin O] [--host-header H]
//   zelvane-events --clients N --seconds S [--host H] [--port P] [--path /ws]
//
// Ends with exit code 0 when the backend closes the channel, 1 when it cannot connect or the
// upgrade is refused (the HTTP status is printed to standard error).
//
// With --clients, N clients connect at once and read for S seconds; then one JSON line tells how
// many connected, how many the backend closed early, and per event name the fewest, most and total
// events a client received (a load test of the channel).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;

namespace {

struct LoadClient {
  bool connected = false;
  bool closed_early = false;
  std::map<std::string, long> events;
  std::unique_ptr<websocket::stream<tcp::socket>> stream;
};

boost::asio::awaitable<void> RunLoadClient(LoadClient& client, tcp::resolver::results_type endpoints,
                                           std::string host_header, std::string path, const bool& finished) {
  try {
    auto& stream = *client.stream;
    co_await boost::asio::async_connect(stream.next_layer(), endpoints, boost::asio::use_awaitable);
    co_await stream.async_handshake(host_header, path, boost::asio::use_awaitable);
    client.connected = true;
    for (;;) {
      beast::flat_buffer buffer;
      co_await stream.async_read(buffer, boost::asio::use_awaitable);
      const auto event = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      ++client.events[event.is_object() ? event.value("event", "?") : "?"];
    }
  } catch (const std::exception&) {
    // Ends when the run is over (the socket is closed) or the backend drops the client.
    if (!finished && client.connected) client.closed_early = true;
  }
}

int RunLoad(const std::string& host, const std::string& port, const std::string& path, const std::string& host_header,
            int clients, int seconds) {
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(host, port);
  std::vector<LoadClient> load(static_cast<std::size_t>(clients));
  bool finished = false;
  for (auto& client : load) {
    client.stream = std::make_unique<websocket::stream<tcp::socket>>(io);
    boost::asio::co_spawn(io, RunLoadClient(client, endpoints, host_header, path, finished), boost::asio::detached);
  }
  boost::asio::steady_timer timer(io, std::chrono::seconds(seconds));
  timer.async_wait([&](beast::error_code) {
    finished = true;
    for (auto& client : load) {
      beast::error_code ignored;
      client.stream->next_layer().close(ignored);
    }
  });
  io.run();

  nlohmann::json summary{{"clients", clients}, {"connected", 0}, {"closed_early", 0}, {"events", nlohmann::json::object()}};
  std::map<std::string, std::vector<long>> per_event;
  for (const auto& client : load) {
    if (!client.connected) continue;
    summary["connected"] = summary["connected"].get<int>() + 1;
    if (client.closed_early) summary["closed_early"] = summary["closed_early"].get<int>() + 1;
    for (const auto& [name, count] : client.events) per_event[name];
  }
  for (auto& [name, counts] : per_event) {
    for (const auto& client : load) {
      if (!client.connected) continue;
      const auto found = client.events.find(name);
      counts.push_back(found == client.events.end() ? 0 : found->second);
    }
    long total = 0;
    for (const long count : counts) total += count;
    summary["events"][name] = {{"min", *std::min_element(counts.begin(), counts.end())},
                               {"max", *std::max_element(counts.begin(), counts.end())},
                               {"total", total}};
  }
  std::cout << summary.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "localhost";
  std::string port = "56544";
  std::string path = "/ws";
  std::string origin;
  std::string host_header;
  int clients = 0;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--host") host = value;
    else if (option == "--port") port = value;
    else if (option == "--path") path = value;
    else if (option == "--origin") origin = value;
    else if (option == "--host-header") host_header = value;
    else if (option == "--clients") clients = std::stoi(value);
    else if (option == "--seconds") seconds = std::stoi(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (host_header.empty()) host_header = host + ":" + port;

  try {
    if (clients > 0) return RunLoad(host, port, path, host_header, clients, seconds);
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    websocket::stream<tcp::socket> stream(io);
    boost::asio::connect(stream.next_layer(), resolver.resolve(host, port));
    stream.set_option(websocket::stream_base::decorator([&origin](websocket::request_type& request) {
      request.set(beast::http::field::user_agent, "zelvane-events");
      if (!origin.empty()) request.set(beast::http::field::origin, origin);
    }));
    websocket::response_type response;
    beast::error_code ec;
    stream.handshake(response, host_header, path, ec);
    if (ec) {
      std::fprintf(stderr, "upgrade refused: HTTP %u %s\n", response.result_int(), ec.message().c_str());
      return 1;
    }
    for (;;) {
      beast::flat_buffer buffer;
      stream.read(buffer, ec);
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      while (!text.empty() && text.back() == '\n') text.pop_back();
      std::cout << text << std::endl;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelvane-events: %s\n", error.what());
    return 1;
  }
}
