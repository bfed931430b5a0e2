// The choice of the physical interface from the host's route table, over tables and interfaces
// made from the input: it never crashes, and what it picks is a listed default route through a
// listed interface that is not one of this system's own adapters.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "directory/physical_interface_choice.h"
#include "quiet_logger.h"

using namespace zelvane;

namespace {

// Reads the input a byte at a time; zeros once it is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return offset_ >= size_; }
  std::uint8_t Next() { return offset_ < size_ ? data_[offset_++] : 0; }
  common::IpAddress Address() {
    boost::asio::ip::address_v4::bytes_type bytes{};
    for (auto& byte : bytes) byte = Next();
    if (Next() % 8 == 0) {  // now and then an IPv6 address, which never counts
      boost::asio::ip::address_v6::bytes_type v6{};
      v6[0] = 0xfe;
      v6[1] = 0x80;
      v6[15] = bytes[3];
      return boost::asio::ip::address_v6(v6);
    }
    return boost::asio::ip::address_v4(bytes);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes input(data, size);
  static const std::array<const char*, 5> kNames = {"eth0", "wlan0", "ZelvaneTun", "zv1-c", "docker0"};

  std::map<int, directory::HostInterface> interfaces;
  const int interface_count = input.Next() % 5;
  for (int index = 1; index <= interface_count; ++index) {
    directory::HostInterface host;
    host.index = index;
    host.name = kNames[input.Next() % kNames.size()];
    host.luid = static_cast<std::uint64_t>(index);
    for (int n = input.Next() % 3; n > 0; --n) host.addresses.push_back(input.Address());
    if (input.Next() % 2) host.ipv4_metric = input.Next();
    interfaces[index] = host;
  }

  std::vector<directory::RouteEntry> routes;
  while (!input.Empty() && routes.size() < 16) {
    directory::RouteEntry route;
    const int prefix = input.Next() % 2 ? 0 : input.Next() % 33;
    route.destination = common::IpNetwork{input.Address(), prefix};
    route.next_hop = input.Address();
    route.metric = input.Next() * 256u + input.Next();
    route.interface_index = input.Next() % 6;  // 0 and 5 are unknown
    routes.push_back(route);
  }

  const auto lookup = [&](int index) -> std::optional<directory::HostInterface> {
    const auto found = interfaces.find(index);
    if (found == interfaces.end()) return std::nullopt;
    return found->second;
  };
  const auto chosen = directory::ChoosePhysicalInterface(routes, lookup, fuzz::QuietLogger());
  if (!chosen) return 0;

  const auto found = interfaces.find(chosen->index);
  if (found == interfaces.end() || found->second.name != chosen->name) std::abort();
  if (platform::IsOwnAdapterName(chosen->name)) std::abort();
  bool listed = false;
  for (const auto& route : routes) {
    listed = listed || (route.interface_index == chosen->index && route.next_hop == chosen->gateway &&
                        route.destination.prefix_length == 0);
  }
  if (!listed) std::abort();
  return 0;
}
