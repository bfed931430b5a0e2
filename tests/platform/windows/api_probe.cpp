// A Windows client of the backend's local HTTP API for the tests under Wine: the backend lets in
// only callers it can name, so the requests must come from a Windows process.
// Usage: api_probe GET|POST <port> <target>. Prints "HTTP <status>" and the body on its own line;
// exits 0 when an answer came, 1 otherwise.

#include <iostream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

int main(int argc, char** argv) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  if (argc != 4) {
    std::cerr << "usage: api_probe GET|POST <port> <target>\n";
    return 2;
  }
  try {
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(std::stoi(argv[2]))));
    http::request<http::string_body> request(std::string(argv[1]) == "POST" ? http::verb::post : http::verb::get,
                                             argv[3], 11);
    request.set(http::field::host, "localhost");
    if (request.method() == http::verb::post) {
      request.set(http::field::content_type, "application/json");
      request.body() = "{}";
    }
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    std::cout << "HTTP " << response.result_int() << "\n" << response.body() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "api_probe: " << error.what() << "\n";
    return 1;
  }
}
