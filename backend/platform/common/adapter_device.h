#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/blocking_route_note.h"
#include "common/logger.h"
#include "platform/device.h"
#include "platform/network_interface.h"

namespace zelvane::platform {

// The one adapter of the process, as every OS names it, and the MTU it starts with.
inline constexpr const char* kAdapterName = "ZelvaneTun";
inline constexpr int kDefaultAdapterMtu = 1420;

// What every virtual adapter shares whatever drives its packets: the name, MTU and address list it
// holds, and its configuration through the interface layer, bound to the adapter while it is up.
// An OS implementation adds Start, Stop, Read and Write.
//
// Locking: `lock_` guards every member. Configuration that changes members (Configure,
// SetAddresses, FlushConfiguration, and the OS's Start and Stop) holds it exclusively; route and
// DNS calls hold it shared. Packet I/O is the OS's and guards its handles with a lock of its own,
// so that a reader waiting for packets never delays a configuration change.
class AdapterDevice : public Device {
 public:
  std::string Name() const override;
  int MTU() const override;
  std::vector<IpNetwork> Addresses() const override;
  bool IsUp() const override;

  common::Error Configure(const DeviceConfig& config) override;
  common::Error SetAddresses(const std::vector<IpNetwork>& addresses) override;
  common::Error SetMTU(int mtu) override;
  common::Error AddRoute(const IpNetwork& destination, const IpAddress& gateway, std::uint32_t metric) override;
  common::Error DeleteRoute(const IpNetwork& destination, const std::optional<IpAddress>& gateway) override;
  // Noted before the route is added and forgotten after it is deleted, so a crash in between
  // leaves a note and never an unnoted route.
  common::Error AddBlockingRoute(const IpNetwork& destination) override;
  common::Error DeleteBlockingRoute(const IpNetwork& destination) override;
  common::Error SetDNS(const std::vector<IpAddress>& servers) override;
  // A default route through this adapter at metric 0.
  common::Error SetDefaultGateway(const IpAddress& gateway) override;
  common::Error FlushConfiguration() override;

 protected:
  AdapterDevice(std::string name, int mtu, common::LoggerPtr log,
                std::filesystem::path blocking_note = BlockingRouteNote::DefaultFile());

  // Pushes the MTU to the host's interface; called with `lock_` held exclusively while up. By
  // default the MTU is only held.
  virtual common::Error ApplyMtu(int /*mtu*/) { return common::Error(); }
  // Stop's cleaning: deletes the blocking routes, flushes the interface's addresses, routes and DNS (a failure is logged and
  // the next step runs), then drops the interface. `lock_` held exclusively.
  void ReleaseInterfaceLocked();
  // Logs `message` at error level and returns it as the error.
  common::Error Fail(const std::string& message, const common::Error& cause = common::Error());

  mutable std::shared_mutex lock_;
  std::string name_;
  int mtu_;
  std::vector<IpNetwork> addresses_;
  bool up_ = false;
  std::shared_ptr<NetworkInterface> interface_;  // bound while up
  common::LoggerPtr log_;

 private:
  common::Error SetAddressesLocked(const std::vector<IpNetwork>& addresses);
  common::Error DeleteBlockingRouteLocked(const IpNetwork& destination);

  BlockingRouteNote blocking_note_;
  std::vector<IpNetwork> blocking_;  // added through interface_, not yet deleted
};

}  // namespace zelvane::platform
