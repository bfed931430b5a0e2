// Fetches a server list the way the backend does (directory::HTTPProvider) and prints one line per
// server ("<id> <host>:<port>") or the error.
// Usage: server_list_probe <url> verify|skip-verify [time limit in ms, 10000 by default].

#include <iostream>
#include <string>

#include "directory/http_provider.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: server_list_probe <url> verify|skip-verify [time limit ms]\n";
    return 2;
  }
  const std::chrono::milliseconds limit(argc == 4 ? std::stoi(argv[3]) : 10000);
  zelvane::directory::HTTPProvider provider(argv[1], limit, std::string(argv[2]) == "skip-verify",
                                            zelvane::common::Logger::Default());
  const auto servers = provider.GetServerList();
  if (!servers) {
    std::cout << "error: " << servers.GetError().Text() << "\n";
    return 1;
  }
  for (const auto& server : *servers) std::cout << server.id << " " << server.server_name << ":" << server.server_port << "\n";
  return 0;
}
