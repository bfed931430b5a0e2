#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_device.h"
#include "fake/call_log.h"
#include "platform/network_interface.h"

namespace zelvane::platform::fake {

// One host interface in memory: its addresses, routes (with metrics) and DNS servers, with the same
// tolerance as the real ones (adding what exists and deleting what is missing succeed), a record
// of every call and failure injection.
class FakeNetworkInterface final : public NetworkInterface {
 public:
  FakeNetworkInterface(std::string name, std::uint64_t luid) : name_(std::move(name)), luid_(luid) {}

  common::Error AddIPAddress(const IpNetwork& address) override;
  common::Error DeleteIPAddress(const IpNetwork& address) override;
  common::Error AddRoute(const IpNetwork& destination, const IpAddress& next_hop, std::uint32_t metric) override;
  common::Error DeleteRoute(const IpNetwork& destination, const IpAddress& next_hop) override;
  common::Error AddBlockingRoute(const IpNetwork& destination) override;
  common::Error DeleteBlockingRoute(const IpNetwork& destination) override;
  common::Error SetDNS(const std::vector<IpAddress>& servers) override;
  common::Error FlushIPAddresses() override;
  common::Error FlushRoutes() override;
  common::Error FlushDNS() override;
  std::string Name() const override { return name_; }
  std::uint64_t LUID() const override { return luid_; }
  bool IsValid() const override { return true; }

  std::set<std::string> Addresses() const;
  std::set<FakeRoute> Routes() const;
  // Blocking routes are no routes of the interface: FlushRoutes leaves them, as on Linux.
  std::set<std::string> BlockingRoutes() const;
  std::vector<IpAddress> DNS() const;
  std::vector<std::string> Calls() const;
  void FailNext(const std::string& operation, int times, std::string message);

 private:

  mutable std::mutex mutex_;
  std::string name_;
  std::uint64_t luid_;
  std::set<std::string> addresses_;
  std::set<FakeRoute> routes_;
  std::set<std::string> blocking_;
  std::vector<IpAddress> dns_;
  CallLog log_;
};

}  // namespace zelvane::platform::fake
