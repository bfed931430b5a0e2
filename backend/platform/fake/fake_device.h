#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fake/call_log.h"
#include "platform/device.h"

namespace zelvane::platform::fake {

// A route as the fake host keeps it.
struct FakeRoute {
  IpNetwork destination;
  IpAddress gateway;
  std::uint32_t metric = 0;
  auto operator<=>(const FakeRoute& other) const {
    return std::tuple(destination.ToString(), gateway.to_string(), metric) <=>
           std::tuple(other.destination.ToString(), other.gateway.to_string(), other.metric);
  }
  bool operator==(const FakeRoute& other) const { return (*this <=> other) == 0; }
};

// An in-memory adapter for tests: packets the "host" sends wait in a queue for Read; packets the
// engine writes are kept for the test to inspect. Every configuration call is recorded, and any
// operation can be made to fail. Thread-safe like the real one.
class FakeDevice final : public Device {
 public:
  explicit FakeDevice(std::string name = "ZelvaneTun", int mtu = 1420);

  // --- Device ---
  common::Error Start() override;
  common::Error Stop() override;
  bool IsUp() const override;
  common::Result<std::size_t> Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override;
  // Holds the packet until FlushWrites, as a device joining packets does.
  common::Result<std::size_t> Write(std::span<const std::uint8_t> packet) override;
  common::Error FlushWrites() override;
  std::string Name() const override;
  int MTU() const override;
  std::vector<IpNetwork> Addresses() const override;
  common::Error Configure(const DeviceConfig& config) override;
  common::Error SetAddresses(const std::vector<IpNetwork>& addresses) override;
  common::Error SetMTU(int mtu) override;
  common::Error AddRoute(const IpNetwork& destination, const IpAddress& gateway, std::uint32_t metric) override;
  common::Error DeleteRoute(const IpNetwork& destination, const std::optional<IpAddress>& gateway) override;
  common::Error AddBlockingRoute(const IpNetwork& destination) override;
  common::Error DeleteBlockingRoute(const IpNetwork& destination) override;
  common::Error SetDNS(const std::vector<IpAddress>& servers) override;
  common::Error SetDefaultGateway(const IpAddress& gateway) override;
  common::Error FlushConfiguration() override;

  // --- the test's side ---
  // The host sends an IP packet into the adapter (Read returns it).
  void InjectFromHost(std::vector<std::uint8_t> packet);
  // Waits until at least `count` packets were written to the host; returns them all.
  std::vector<std::vector<std::uint8_t>> WaitForWritten(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<std::vector<std::uint8_t>> Written() const;
  std::set<FakeRoute> Routes() const;
  // Left by FlushConfiguration, as on Linux, where they belong to no interface; Stop removes them.
  std::set<std::string> BlockingRoutes() const;
  std::vector<IpAddress> DNS() const;
  // Every call by name, in order ("Start", "Configure", "AddRoute 0.0.0.0/0 via 198.18.0.1 metric 10", ...).
  std::vector<std::string> Calls() const;
  // The next `times` calls of `operation` ("Start", "Configure", "AddRoute", "Write", ...) fail.
  void FailNext(const std::string& operation, int times, std::string message);
  // True when the adapter holds no address, no route (blocking ones included) and no DNS server.
  bool IsClean() const;

 private:

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  int mtu_;
  bool up_ = false;
  std::vector<IpNetwork> addresses_;
  std::set<FakeRoute> routes_;
  std::set<std::string> blocking_;
  std::vector<IpAddress> dns_;
  std::deque<std::vector<std::uint8_t>> from_host_;
  std::vector<std::vector<std::uint8_t>> held_;  // written, not yet flushed
  std::vector<std::vector<std::uint8_t>> to_host_;
  CallLog log_;
};

}  // namespace zelvane::platform::fake
