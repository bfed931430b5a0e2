// Protects or opens one secure entry for the user it runs as, so a script can carry an entry from
// one Windows installation (a Wine prefix) to another:
//   user_data_protection_probe protect <value>    prints the stored text
//   user_data_protection_probe unprotect <text>   prints the value; exit code 1 when it cannot
#include <cstdio>
#include <cstring>

#include "services/platform/windows/user_data_protection.h"

int main(int argc, char** argv) {
  using namespace zelvane::client::windows;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s protect|unprotect <text>\n", argv[0]);
    return 2;
  }
  const bool protect = std::strcmp(argv[1], "protect") == 0;
  const zelvane::common::Result<std::string> result =
      protect ? ProtectForCurrentUser(argv[2]) : UnprotectForCurrentUser(argv[2]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.GetError().Text().c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}
