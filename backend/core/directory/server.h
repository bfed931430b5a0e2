#pragma once

#include <chrono>
#include <string>

namespace zelvane::directory {

// One VPN gateway of the organisation's list.
struct Server {
  std::string id;           // decimal text of the list's integer "id"
  std::string name;
  std::string name_en;
  std::string server_name;  // host name or IP address
  int server_port = 0;
  bool is_auto = false;     // takes part in the automatic choice
  int ping = 0;             // ms; 0 = not measured or no answer
  std::string status = "unknown";  // then "online" or "offline"
  std::chrono::system_clock::time_point last_check{};  // epoch: never probed
};

}  // namespace zelvane::directory
