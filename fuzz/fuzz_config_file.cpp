// The encrypted configuration files a caller names in a reload, and the two documents inside them:
// decoding never crashes, whatever the bytes; a file encrypted with the same parameters decodes to
// its plain text; the server list and the IP filter accept or refuse any text without crashing, and
// a refused rule set leaves the rules as they were.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/ip_filter_manager.h"
#include "config/credential.h"
#include "directory/provider.h"
#include "quiet_logger.h"

using namespace zelvane;

namespace {

constexpr const char* kUuid = "3f1c2a7e-5b6d-4e8f-9a0b-1c2d3e4f5a6b";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Arbitrary text as a file's content.
  (void)config::DecryptConfigText(input, "corp.example", "serverlist", "1", kUuid);
  // Arbitrary plain text through the file format and back.
  const std::string file = config::EncryptConfigText(input, "corp.example", "ipfilter", "2", kUuid);
  auto plain = config::DecryptConfigText(file, "corp.example", "ipfilter", "2", kUuid);
  if (!plain || *plain != input) std::abort();

  (void)directory::ParseServerList(input, 0);
  (void)directory::ParseServerList(input, 8000);

  api::IpFilterManager rules(fuzz::QuietLogger());
  const std::string valid = R"({"version":"1","inclusive":["198.18.0.0/15"],"exclusive":["198.19.0.0/16"]})";
  if (rules.ReloadIpFilter(valid, "corp.example", "1")) std::abort();
  const engine::IpFilterRules before = rules.GetCurrentRules();
  if (rules.ReloadIpFilter(input, "corp.example", "2")) {
    const engine::IpFilterRules after = rules.GetCurrentRules();
    if (after.inclusive != before.inclusive || after.exclusive != before.exclusive) std::abort();
  }
  return 0;
}
