#pragma once

// The kill switch: while it is on, a session that ends for any reason but the user's own
// disconnect (the backend asked for a reconnect — silent gateway, broken link, network change —
// or the gateway closed it) leaves the host blocked: nothing leaves outside the tunnel but UDP to
// the gateways, DHCP, the local network and loopback, until a session is up again, the user
// disconnects, the switch is turned off or the service ends.
//
// It sits between the connection manager and the event channel as the manager's status notifier,
// so it sees every state change and every reconnect request and passes each on unchanged.
//
// The UI's reconnect begins with a disconnect of the lost session. That disconnect keeps the
// block: the first disconnect after a reconnect request, while the lost session has not yet
// ended, belongs to the reconnect; any other disconnect is the user's.
//
// Every method may be called from any thread; the blocker is called under this object's lock, so
// blocks and unblocks happen in the order of the events that caused them.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "engine/engine_types.h"
#include "platform/traffic_blocker.h"

namespace zelvane::engine {

struct KillSwitchDependencies {
  common::LoggerPtr log;
  platform::TrafficBlocker* blocker = nullptr;  // required; outlives the switch
  StatusNotifier* next = nullptr;               // where notifications go on; may be null
  // The gateways of the server list at the moment of blocking (the session's own is added).
  std::function<std::vector<platform::GatewayEndpoint>()> gateways;
  std::string tunnel_interface;  // the adapter, whose traffic is the tunnel's
};

class KillSwitch final : public StatusNotifier {
 public:
  explicit KillSwitch(KillSwitchDependencies dependencies);

  // Off by default. Turning it off lifts a block in place; turning it on blocks nothing by itself.
  void SetEnabled(bool enabled);
  bool Enabled() const;
  // The user asked to disconnect (called before the disconnect runs).
  void UserDisconnect();
  // The service ends: the block goes, whatever the switch says, and no session end after this
  // (the shutdown's own disconnect) blocks again.
  void Release();
  bool Blocking() const;

  void NotifyReconnectRequired(const std::string& reason, const std::string& message) override;
  void NotifyStatusChange(const Status& status) override;

 private:
  // Under mutex_.
  void block(const char* cause);
  void unblock(const char* cause);

  KillSwitchDependencies deps_;
  mutable std::mutex mutex_;
  bool enabled_ = false;
  bool blocking_ = false;
  bool session_up_ = false;         // the last state seen was DATA
  bool reconnect_pending_ = false;  // a reconnect was asked for the session still up
  bool user_ending_ = false;        // the user's disconnect is under way
  bool released_ = false;
  std::optional<platform::GatewayEndpoint> session_gateway_;
};

}  // namespace zelvane::engine
