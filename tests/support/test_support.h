/*
 * Helps tests look at JSON text as it was written and receive datagrams on a real loopback socket.
 * The key reader follows parser events instead of building a document, and the caller of the
 * socket helper must close the descriptor it gets.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.h"

namespace zelvane::testing {

// The top-level keys of a JSON object text in the order written, duplicates kept (a parsed
// nlohmann::json would merge them).
inline std::vector<std::string> TopLevelKeys(const std::string& text) {
  struct Collector : nlohmann::json::json_sax_t {
    std::vector<std::string> keys;
    int depth = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return ++depth, true; }
    bool key(string_t& key) override {
      // Objects and arrays both raise the depth, so only keys of the outermost object are taken:
      // {"a":{"b":1},"a":2} gives a, a. In an array of objects the keys sit at depth 2 and are
      // skipped.
      if (depth == 1) keys.push_back(key);
      return true;
    }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return ++depth, true; }
    bool end_array() override { return --depth, true; }
    // Returning false stops the parse; the keys gathered up to the error are still returned.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } collector;
  nlohmann::json::sax_parse(text, &collector);
  return collector.keys;
}

// A UDP socket bound to 127.0.0.1 on a port the kernel chose.
struct LoopbackUdp {
  int fd = -1;
  std::uint16_t port = 0;
};
inline LoopbackUdp BindLoopbackUdp() {
  LoopbackUdp bound;
  bound.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(bound.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The port was left at 0 for the bind, so the chosen one has to be read back from the socket.
  socklen_t length = sizeof address;
  ::getsockname(bound.fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound.port = ntohs(address.sin_port);
  return bound;
}

}  // namespace zelvane::testing
