// zelvane-events: prints every event of the backend's WebSocket channel as one line on standard
// output, as the desktop UI would receive them. For tests, the demo and diagnostics.
//
//   zelvane-events [--host H] [--port P] [--path /ws] [--origin O] [--host-header H]
//
// Ends with exit code 0 when the backend closes the channel, 1 when it cannot connect or the
// upgrade is refused (the HTTP status is printed to standard error).

#include <cstdio>
#include <iostream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;

int main(int argc, char** argv) {
  std::string host = "localhost";
  std::string port = "56544";
  std::string path = "/ws";
  std::string origin;
  std::string host_header;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const std::string value = argv[i + 1];
    if (option == "--host") host = value;
    else if (option == "--port") port = value;
    else if (option == "--path") path = value;
    else if (option == "--origin") origin = value;
    else if (option == "--host-header") host_header = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (host_header.empty()) host_header = host + ":" + port;

  try {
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
