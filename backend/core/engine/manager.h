#pragma once

// The connection manager: the one tunnel session of the process.
//
//   AuthAndConnect: [disconnect old] -> adapter ready? -> encryptor -> INIT -> resolve -> INIT1
//     -> dial UDP -> AUTH -> "packet-receiver" -> OPEN, retried until OPENACK/OPENREJ/time-out
//     -> DATA -> adapter configured (address, routes of the mode, gateway route, DNS)
//     -> "heartbeat-sender", "heartbeat-monitor"
//   Disconnect: attempt cancelled -> CLOSE (in DATA) -> socket closed -> adapter flushed -> CLOSED
//
// The adapter reader ("tun-reader") is not an attempt's task: it runs from Start on and follows
// whichever session is in DATA. Between sessions it does not read, so what the host sends then
// waits in the adapter; packets it had already taken when a session ended go to the next one.
// Two readers never compete for the adapter, so no packet is taken by a reader whose session
// is gone and dropped.
//
// Connect and disconnect are serialised by one connection lock. A disconnect that arrives while an
// attempt is authenticating cancels the attempt first, so the attempt ends at once (and cleans up
// after itself) instead of holding the lock until its time-out. Every task of an attempt stops when
// the attempt is cancelled; the receive task also when its own socket is closed.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_pool.h"
#include "common/clock.h"
#include "common/log_rate_limiter.h"
#include "common/logger.h"
#include "common/performance_monitor.h"
#include "common/task_supervisor.h"
#include "engine/engine_types.h"
#include "engine/server_directory.h"
#include "engine/state_machine.h"
#include "engine/tun_subsystem.h"
#include "platform/datagram_socket.h"
#include "platform/resume_watcher.h"
#include "protocol/encryptor.h"
#include "protocol/fragment.h"
#include "protocol/handshake.h"

namespace zelvane::engine {

// What the manager is built with.
struct ManagerDependencies {
  common::LoggerPtr log;
  TunSubsystem* tun = nullptr;                        // the adapter subsystem; required
  std::shared_ptr<platform::Device> device;           // an adapter made earlier, or none
  ServerDirectory* directory = nullptr;               // optional
  platform::DatagramDialer* dialer = nullptr;         // required
  // Started by Start, stopped first by the destructor; optional.
  platform::ResumeWatcher* resume_watcher = nullptr;
  common::ProcessSampler process_sampler;             // for the performance monitor; optional
  const common::Clock* clock = &common::SystemClock();
  EngineTimings timings;
};

class Manager {
 public:
  Manager(ManagerDependencies dependencies, ManagerConfig config);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the background work (adapter starter, statistics) and makes the state machine.
  // Code 7 when called twice.
  common::Error Start();

  void SetCredentials(const std::string& username, const std::string& password);
  void SetCurrentServer(const std::optional<Server>& server);
  // Connects to `host` (empty: the configured address) on `port` (0: the configured port).
  // No error means the session is established (state DATA).
  common::Error AuthAndConnect(const std::string& host, int port);
  // The login probe: one OPEN on a socket of its own; the session state is left alone.
  common::Result<protocol::AuthResult> Authenticate(const std::string& username, const std::string& password,
                                                    const std::string& host, int port);
  // Ends the session and restores the host. Never fails (problems are logged).
  common::Error Disconnect();

  Status GetStatus() const;
  // Sends the current status to `notifier` at once. The notifier must outlive the manager.
  void SetStatusNotifier(StatusNotifier* notifier);
  common::Result<InterfaceInfo> GetInterfaceInfo() const;
  RoutingSettings GetRoutingSettings() const;
  // Stores the routing mode and the user's route list; during a session (DATA) the routes of the
  // old settings are replaced by those of the new at once. Equal settings change nothing.
  common::Error SetRoutingSettings(const std::string& mode, const std::string& custom_routes);
  // The source of the IP filter rules for modes "ipfilter" and "custom"; it must outlive the manager.
  void SetIpFilterProvider(IpFilterProvider* provider);

  common::Error SendData(std::span<const std::uint8_t> ip_packet);
  // Sends IP packets from the host as one batch of datagrams (one system call for many under load).
  // Every packet is attempted; the first failure is returned.
  common::Error SendDataBatch(std::span<const std::span<const std::uint8_t>> ip_packets);
  void UpdateTrafficSpeed();
  TrafficStats GetTrafficStats() const;

  // Called by the server directory on its task when the physical network changed.
  void handleNetworkChange();
  // Called by the resume watcher on its thread when the machine woke from sleep: a session that is
  // up or connecting is dead (the gateway forgot it), so the UI is told to reconnect at once.
  void HandleSystemResume();

  // For tests and diagnostics.
  const common::TaskSupervisor& Tasks() const { return supervisor_; }

 private:
  // What one connection attempt owns. Tasks of the attempt hold it (and so its socket) until they end.
  struct Attempt {
    std::stop_source stop;
    std::shared_ptr<platform::DatagramSocket> socket;
    std::shared_ptr<protocol::Encryptor> encryptor;
  };

  // Connection steps.
  common::Error disconnectInternal();
  common::Error cleanupWithError(common::Error error, int code, const std::string& message);
  common::Error authenticate(const std::shared_ptr<Attempt>& attempt);
  // The gateway's addresses: an IP literal as it is, else the resolver's IPv4 addresses in its
  // order. On failure `error` is set and `summary` is the message the attempt records.
  struct Resolution {
    std::vector<common::IpAddress> addresses;
    common::Error error;
    std::string summary;
  };
  Resolution resolveServer(const std::string& host);
  void registerPacketHandlers();
  common::Error handleOpenAck(const protocol::Packet& packet);
  common::Error handleOpenReject(const protocol::Packet& packet);
  void notifyStatusChange();
  void notifyReconnect(const std::string& reason, const std::string& message);

  // Data path.
  common::Error sendPacket(const protocol::Packet& packet);
  common::Error sendPacketInternal(const protocol::Packet& packet);
  common::Error writeDatagrams(std::span<const std::span<const std::uint8_t>> datagrams, const char* failure_log,
                              bool count_upload);
  // Receives the datagrams of `source` (the gateway's "address:port") on `socket`.
  common::Error receivePackets(std::stop_token stop, std::shared_ptr<platform::DatagramSocket> socket,
                               std::string source);
  // Checks and dispatches one datagram from the gateway; false once the gateway closed the session.
  bool handleDatagram(std::span<const std::uint8_t> datagram, const std::string& source);
  // Counts a datagram of `source` that is not a packet of ours; at most one line a second per
  // source, with the number dropped since its previous line. `reason` makes the text only for a
  // line that is written.
  template <class Reason>
  void dropMalformedDatagram(const std::string& source, const Reason& reason);
  common::Error runTunReader(std::stop_token stop);
  // The attempt whose session is in DATA and not ending, or none.
  std::shared_ptr<Attempt> liveSession() const;
  // Waits until a session is live; false once `stop` fired.
  bool waitForSession(const std::stop_token& stop);
  void handleDataPacket(const protocol::PacketHeader& header, std::span<const std::uint8_t> ip_packet);
  // These two fail only for bytes of the peer that are not a packet of ours.
  common::Error handleEncryptedDataPacket(protocol::Packet& packet);
  common::Error handleFragmentPacket(const protocol::Packet& packet);

  // Keep-alive, statistics and loss detection.
  common::Error sendHeartbeats(std::stop_token stop);
  common::Error monitorHeartbeat(std::stop_token stop);
  void updateDelayStatistics();
  void handleNetworkSendError(const common::Error& error);
  void handleNetworkReceiveError(const common::Error& error);
  void handleTunWriteError(const common::Error& error);
  // Hands the host what the device held back of a burst.
  void flushTunWrites();
  void reportConnectionLost(const common::Error& error, std::initializer_list<std::string_view> needles,
                            const char* detected, const std::string& message_prefix, bool log_when_idle);
  // The UI is told to reconnect with `reason`; with no UI attached the session ends here instead,
  // recorded as error `code`, on a task named `task`.
  void requestReconnect(const std::string& reason, const std::string& message, int code, const char* task);
  void resetTrafficStats();
  common::Error runTrafficStatsUpdater(std::stop_token stop);

  // Adapter set-up and teardown.
  common::Error startTUNDeviceWithRetry(std::stop_token stop);
  // Makes (or takes) the adapter through the subsystem and keeps it.
  common::Error createDevice();
  common::Error ensureTunDeviceReady(std::chrono::milliseconds limit);
  common::Error configureTunDevice(const std::map<std::string, std::string>& parameters);
  void cacheInterfaceInfoOnConnect(const std::map<std::string, std::string>& parameters);
  void cleanupTunDeviceConfiguration();
  void fallbackCleanupTunDevice();

  // Routing modes (routing.cpp). The callers hold routes_mutex_.
  struct RouteTally;
  common::Error addNewRoutes(const RoutingSettings& settings, const common::IpAddress& gateway);
  common::Error removeOldRoutes(const RoutingSettings& settings, const common::IpAddress& gateway);
  common::Error addDefaultRoute(const common::IpAddress& gateway);
  // Mode "all": the session carries IPv4 only, so IPv6 is refused rather than left to the
  // physical network. Unblocking keeps the mark when it fails, so a later teardown tries again.
  common::Error blockIPv6();
  void unblockIPv6();
  common::Error addIpFilterRoutes(const common::IpAddress& gateway);
  common::Error addCustomRoutesWithIpFilter(const std::string& custom_routes, const common::IpAddress& gateway);
  common::Error removeIpFilterRoutes(const common::IpAddress& gateway);
  common::Error removeCustomRoutesWithIpFilter(const std::string& custom_routes, const common::IpAddress& gateway);
  // Inclusive rules on the adapter via `gateway`, exclusive ones on the physical interface; failures
  // are labelled with `label` ("" or "ipfilter_") and counted.
  void changeIpFilterRoutes(bool add, const IpFilterRules& rules, const common::IpAddress& gateway,
                            const std::string& label, std::size_t edge, RouteTally& tally);
  void cleanupNonTunRoutes();
  common::Result<common::IpAddress> tunnelGatewayForUpdate(const platform::Device& device) const;
  std::optional<common::IpAddress> physicalGateway() const;
  IpFilterProvider* ipFilter() const;

  std::shared_ptr<platform::Device> Device() const;
  std::shared_ptr<Attempt> CurrentAttempt() const;
  std::string StatusWord() const;

  ManagerDependencies deps_;
  ManagerConfig config_;  // under config_mutex_
  mutable std::mutex config_mutex_;
  common::LoggerPtr log_;
  common::PerformanceMonitor monitor_;
  protocol::FragmentQueue fragments_;
  std::unique_ptr<StateMachine> state_machine_;

  std::mutex connection_mutex_;         // serialises AuthAndConnect and Disconnect
  mutable std::mutex attempt_mutex_;    // guards attempt_ (the pointer, not its contents)
  std::shared_ptr<Attempt> attempt_;
  // The adapter reader waits here between sessions; woken when the state becomes DATA.
  std::mutex reader_mutex_;
  std::condition_variable_any session_up_;

  mutable std::shared_mutex settings_mutex_;  // physical interface, routing settings, IP filter
  std::optional<InterfaceInfo> physical_iface_;
  RoutingSettings routing_settings_;
  IpFilterProvider* ip_filter_ = nullptr;
  std::mutex routes_mutex_;  // serialises every installation, change and removal of routes
  bool routes_installed_ = false;  // under routes_mutex_: the session's routes are in place
  bool ipv6_blocked_ = false;      // under routes_mutex_: the blocking routes may be in place
  // Under routes_mutex_: exclusive routes placed on the physical interface, with their gateway.
  std::vector<std::pair<common::IpNetwork, common::IpAddress>> installed_exclusive_;

  mutable std::mutex device_mutex_;
  std::shared_ptr<platform::Device> device_;
  std::optional<Server> current_server_;  // under config_mutex_
  std::atomic<StatusNotifier*> notifier_{nullptr};

  mutable std::mutex traffic_mutex_;
  TrafficStats traffic_;
  std::int64_t last_upload_ = 0, last_download_ = 0;
  std::atomic<std::int64_t> total_upload_{0}, total_download_{0};

  std::atomic<std::uint64_t> packets_received_{0}, packets_sent_{0}, bytes_received_{0}, bytes_sent_{0};
  std::atomic<std::uint64_t> last_send_time_micros_{0}, current_delay_micros_{0}, min_delay_micros_{5'000'000},
      max_delay_micros_{0};
  std::atomic<bool> started_{false};
  // Malformed datagrams are the peer's doing (or anyone's who forges its address), so they are
  // logged by source at most once a second.
  common::LogRateLimiter malformed_log_{std::chrono::seconds(1), 16};

  // Last, so that it is destroyed first: its destructor stops and joins every task while the
  // members those tasks use still exist.
  common::TaskSupervisor supervisor_;
};

}  // namespace zelvane::engine
