// Connection manager: creation, start, connect, authenticate, disconnect and the login probe.

#include "engine/manager.h"

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include "common/detailed_error.h"
#include "common/hex.h"
#include "common/duration_format.h"
#include "common/linked_stop.h"

namespace zelvane::engine {

using common::Any;
using common::Error;
using common::ErrorCode;
using common::Field;
using common::Int;
using common::String;
using protocol::PacketType;

namespace {

// A colon in the host marks an IPv6 literal, which needs brackets to keep its own colons apart
// from the port: ::1 with port 443 becomes [::1]:443.
std::string JoinHostPort(const std::string& host, int port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

// Zero means "not set" for each of these fields, so a caller can't ask for zero retries or no
// timeout: 0 retries become 5. Other values pass through unchecked.
ManagerConfig WithDefaults(ManagerConfig config) {
  using namespace std::chrono_literals;
  if (config.server_port == 0) config.server_port = 443;
  if (config.mtu == 0) config.mtu = 1400;
  if (config.timeout.count() == 0) config.timeout = 10s;
  if (config.retry_count == 0) config.retry_count = 5;
  if (config.retry_interval.count() == 0) config.retry_interval = 1s;
  if (config.heartbeat_interval.count() == 0) config.heartbeat_interval = 2s;
  return config;
}

}  // namespace

// Members are initialised in the order of their declaration, not of this list. deps_ must
// therefore be declared before the members built from it, and log_ before monitor_ and
// supervisor_.
Manager::Manager(ManagerDependencies dependencies, ManagerConfig config)
    : deps_(std::move(dependencies)),
      config_(WithDefaults(std::move(config))),
      log_(deps_.log->WithModule("connection-manager")),
      monitor_(log_, deps_.process_sampler),
      fragments_(deps_.log->WithModule("fragment-queue"), *deps_.clock),
      device_(deps_.device),
      supervisor_(log_) {
  common::InitGlobalPools(deps_.log);
}

// Shuts down in dependency order: first the source of resume events, so that none starts new work,
// then the tasks and the current attempt. The tasks capture this, so they have to end before the
// members go.
Manager::~Manager() {
  if (deps_.resume_watcher != nullptr) deps_.resume_watcher->Stop();
  supervisor_.StopAll();
  if (auto attempt = CurrentAttempt()) {
    attempt->stop.request_stop();
    if (attempt->socket) attempt->socket->Close();
  }
  // Every task waits at most one read deadline at a time, so they all end promptly.
  supervisor_.WaitAll(std::chrono::seconds(5));
  // Stopped after the wait, because the traffic task goes on writing its figures into monitor_
  // until it ends.
  monitor_.Stop();
}

// Brings up what outlives a single connection: the device, the state machine, the packet handlers
// and the long-running tasks. Connections are made later by AuthAndConnect. A second call changes
// nothing and returns AlreadyExists.
common::Error Manager::Start() {
  if (started_.exchange(true)) {
    return common::NewWithCodeIn(ErrorCode::AlreadyExists, "connection", "start", "connection manager already started");
  }
  log_->Info("Starting connection manager");
  monitor_.Start();

  if (!Device()) {
    // Failure here is not fatal: the background starter goes on trying, and AuthAndConnect waits
    // for the device before it connects.
    if (Error error = createDevice()) {
      log_->Error("Failed to create TUN device during startup, will retry in background", Field{"error", error});
    }
  }
  log_->Info("Starting TUN device in background with retry mechanism");
  supervisor_.Start("tun-device-starter", [this](std::stop_token stop) { return startTUNDeviceWithRetry(stop); });

  // Other methods take a null state machine as the sign that Start has not run: GetStatus returns
  // a default status, AuthAndConnect and Authenticate an error.
  state_machine_ = std::make_unique<StateMachine>(log_, *deps_.clock);
  // Each state change passes through here. DATA wakes the waiting adapter reader, and the new
  // status goes to the notifier and the monitor whatever the state.
  state_machine_->RegisterStateChangeCallback([this](ConnectionState, ConnectionState now) {
    if (now == ConnectionState::Data) {
      { std::lock_guard lock(reader_mutex_); }  // a reader between its check and its wait is not missed
      session_up_.notify_all();
    }
    notifyStatusChange();
    monitor_.SetCustom("connection_state", static_cast<int>(now));
  });
  // Done before any connection exists, since the receive task that needs the handlers is started
  // only by AuthAndConnect.
  registerPacketHandlers();
  supervisor_.Start("traffic-stats-updater", [this](std::stop_token stop) { return runTrafficStatsUpdater(stop); });
  supervisor_.Start("tun-reader", [this](std::stop_token stop) { return runTunReader(stop); });
  if (deps_.directory != nullptr) {
    deps_.directory->AddNetworkChangeCallback([this] { handleNetworkChange(); });
    log_->Info("Registered network change callback for auto-reconnect");
  }
  if (deps_.resume_watcher != nullptr) {
    if (Error error = deps_.resume_watcher->Start([this](std::string_view) { HandleSystemResume(); })) {
      log_->Warn("Resume from sleep will not be noticed", Field{"error", error});
    }
  }
  log_->Info("Connection manager started successfully");
  return Error();
}

void Manager::SetCredentials(const std::string& username, const std::string& password) {
  {
    std::lock_guard lock(config_mutex_);
    config_.username = username;
    config_.password = password;
  }
  // The log tells only whether a password is set, not the password itself.
  log_->Info("Updated user credentials", String("username", username), Any("has_password", !password.empty()));
}

void Manager::SetCurrentServer(const std::optional<Server>& server) {
  // An empty value doesn't clear the selection; the server set before stays.
  if (!server) {
    log_->Warn("Attempted to set nil server");
    return;
  }
  {
    std::lock_guard lock(config_mutex_);
    current_server_ = server;
    config_.server_address = server->server_name;
    config_.server_port = server->server_port;
  }
  log_->Info("Updated current server information", String("server_id", server->id), String("server_name", server->name),
             String("server_address", server->server_name), Int("server_port", server->server_port),
             Int("ping", server->ping), String("status", server->status));
  // Called after config_mutex_ is released, because GetStatus takes the same lock to copy the
  // server.
  notifyStatusChange();
}

// Returns a shared pointer of the caller's own, so the device stays alive for the caller even if
// device_ is replaced after the lock is released.
std::shared_ptr<platform::Device> Manager::Device() const {
  std::lock_guard lock(device_mutex_);
  return device_;
}

// The caller shares ownership of the attempt. When AuthAndConnect puts a new one in its place, a
// task that still holds the old one sees that one's stop flag and socket, not those of the new
// connection.
std::shared_ptr<Manager::Attempt> Manager::CurrentAttempt() const {
  std::lock_guard lock(attempt_mutex_);
  return attempt_;
}

// Runs one whole connection under connection_mutex_. The state goes INIT, INIT1 once the name is
// resolved, AUTH once the socket is open and DATA when the gateway accepts. Failures from
// resolving onwards go through cleanupWithError, with code 3 for resolving or dialling and code 2
// for authentication; earlier ones return without it.
common::Error Manager::AuthAndConnect(const std::string& host, int port) {
  const auto started_at = std::chrono::steady_clock::now();
  std::unique_lock connection(connection_mutex_);
  // Wraps each return so that the attempt is recorded, as failed unless the state is DATA. The
  // time runs from before the lock was taken, so waiting for another connection or disconnect
  // counts too.
  const auto finish = [&](Error error) {
    monitor_.RecordRequest(std::chrono::steady_clock::now() - started_at,
                           !state_machine_ || state_machine_->GetState() != ConnectionState::Data);
    return error;
  };
  if (!state_machine_) {
    return finish(common::NewWithCodeIn(ErrorCode::FailedPrecondition, "connection", "auth_and_connect",
                                        "connection manager not started, call Start() first"));
  }
  log_->Info("Starting authentication and connection process", String("server", host), Int("port", port));
  if (state_machine_->GetState() != ConnectionState::Closed) {
    log_->Info("Disconnecting existing connection before new connection attempt");
    // The internal form is used because connection_mutex_ is already held here, and Disconnect
    // would take it again.
    disconnectInternal();
    std::this_thread::sleep_for(deps_.timings.close_pause);
  }
  // Checked before an attempt is created, so on failure there is no socket or task to clean up.
  if (Error error = ensureTunDeviceReady(deps_.timings.tun_ready_timeout)) {
    log_->Error("TUN device not ready", Field{"error", error});
    return finish(
        common::WrapWithCodeIn(ErrorCode::TunnelError, error, "connection", "auth_and_connect", "TUN device not ready"));
  }

  auto attempt = std::make_shared<Attempt>();
  ManagerConfig config;
  {
    std::lock_guard lock(config_mutex_);
    // A given host replaces the configured address and is kept for later calls; an empty one means
    // the configured address is used. The copy taken below serves this attempt without holding the
    // lock.
    if (!host.empty()) config_.server_address = host;
    config = config_;
  }
  auto encryptor = protocol::NewEncryptor(config.encryption, config.username, config.password, deps_.log);
  if (!encryptor) return finish(common::WrapError("failed to create encryptor", encryptor.GetError()));
  // Set before the attempt is published in attempt_, because sendHeartbeats uses the encryptor
  // without checking it.
  attempt->encryptor = std::move(*encryptor);
  {
    std::lock_guard lock(attempt_mutex_);
    attempt_ = attempt;
  }
  resetTrafficStats();
  state_machine_->SetState(ConnectionState::Init);

  // Port 0 means the configured port.
  const int target_port = port != 0 ? port : config.server_port;
  log_->Info("Resolving server address", String("address", JoinHostPort(config.server_address, target_port)),
             Int("port", target_port));
  const Resolution resolution = resolveServer(config.server_address);
  if (resolution.error) return finish(cleanupWithError(resolution.error, 3, resolution.summary));
  const std::vector<common::IpAddress>& addresses = resolution.addresses;
  state_machine_->SetState(ConnectionState::Init1);
  log_->Info("Connecting to server", String("address", JoinHostPort(addresses.front().to_string(), target_port)),
             Any("resolved_ips", addresses.size()));
  // Only the first address is tried; a failure ends the attempt even if more were resolved.
  auto socket = deps_.dialer->Dial(addresses.front(), static_cast<std::uint16_t>(target_port));
  if (!socket) {
    const Error error = common::WrapError("failed to connect to server", socket.GetError());
    return finish(cleanupWithError(error, 3, error.Text()));
  }
  attempt->socket = *socket;
  // AUTH must be set before the receiver starts and the OPEN packet is sent, because handleOpenAck
  // and handleOpenReject ignore an answer that arrives in any other state.
  state_machine_->SetState(ConnectionState::Auth);

  const std::stop_token attempt_stop = attempt->stop.get_token();
  // Started before authenticate, which sends the request but depends on this task to receive the
  // answer. The linked stop ends the task when either the supervisor or this attempt is stopped,
  // and the captured socket pointer keeps the socket alive until then.
  supervisor_.Start("packet-receiver", [this, socket = attempt->socket, attempt_stop,
                                         source = JoinHostPort(addresses.front().to_string(), target_port)](
                                            std::stop_token own) {
    common::LinkedStop stop(own, attempt_stop);
    return receivePackets(stop.Token(), socket, source);
  });

  if (Error error = authenticate(attempt)) {
    const Error wrapped = common::WrapError("authentication failed", error);
    return finish(cleanupWithError(wrapped, 2, wrapped.Text()));
  }

  // The settings used here were stored by handleOpenAck before it set DATA. A failure is logged,
  // but the connect goes on and still returns success.
  if (Device()) {
    if (Error error = configureTunDevice(state_machine_->GetConfig())) {
      log_->Error("Failed to configure TUN device", Field{"error", error});
    }
  }
  // The heartbeat tasks start only now, when the session exists. They are tied to this attempt's
  // stop, so those of an old connection don't run on into the next.
  supervisor_.Start("heartbeat-sender", [this, attempt_stop](std::stop_token own) {
    common::LinkedStop stop(own, attempt_stop);
    return sendHeartbeats(stop.Token());
  });
  supervisor_.Start("heartbeat-monitor", [this, attempt_stop](std::stop_token own) {
    common::LinkedStop stop(own, attempt_stop);
    return monitorHeartbeat(stop.Token());
  });

  {
    std::lock_guard lock(config_mutex_);
    // A selected server keeps its id and names and gets only the address and port really used.
    // With none selected, a minimal record is made with the address as its name, so that GetStatus
    // has a server to report.
    if (current_server_) {
      current_server_->server_name = config_.server_address;
      current_server_->server_port = target_port;
      config_.server_port = target_port;
      log_->Info("Updated server address and port in existing server info", String("server_id", current_server_->id),
                 String("server_name", current_server_->name), String("server_name_en", current_server_->name_en),
                 String("server_address", current_server_->server_name), Int("server_port", target_port));
    } else {
      Server server;
      server.server_name = server.name = config_.server_address;
      server.server_port = target_port;
      server.status = "online";
      current_server_ = server;
      log_->Info("Set basic server information in AuthAndConnect", String("server_address", server.server_name),
                 Int("server_port", target_port));
    }
  }
  log_->Info("Successfully connected to server", String("server", config.server_address),
             String("username", config.username));
  return finish(Error());
}

// Turns a host into at least one address or an error, so callers may use front() once error is
// empty. The summary is the text for the state machine; the error may say more, such as the host
// name.
Manager::Resolution Manager::resolveServer(const std::string& host) {
  Resolution resolution;
  const auto fail = [&](std::string summary, Error error) {
    resolution.summary = std::move(summary);
    resolution.error = std::move(error);
    return resolution;
  };
  // A literal address needs no lookup. The IPv4 filter below applies to looked-up names only, so
  // an IPv6 literal gets through.
  if (auto literal = common::ParseIpAddress(host)) {
    resolution.addresses.push_back(*literal);
    return resolution;
  }
  boost::asio::io_context io;
  boost::asio::ip::udp::resolver resolver(io);
  boost::system::error_code error;
  // The overload with an error code reports a failed lookup without throwing. The service is left
  // empty because only the addresses are used; the port comes from the caller.
  const auto results = resolver.resolve(host, "", error);
  if (error) {
    const Error wrapped = common::WrapError("failed to resolve server address", common::MakeError(error.message()));
    return fail(wrapped.Text(), wrapped);
  }
  if (results.empty()) {
    return fail("no IP addresses found for server address",
                common::MakeError("no IP addresses found for server address: " + host));
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) resolution.addresses.push_back(entry.endpoint().address());
  }
  if (resolution.addresses.empty()) {
    return fail("no IPv4 addresses found for server address",
                common::MakeError("no IPv4 addresses found for server address: " + host));
  }
  return resolution;
}

// Sends the OPEN packet and waits until the state machine shows DATA or AUTHFAIL, the attempt is
// stopped, the timeout passes or the retries run out. It reads no packets itself. With the default
// settings it sends at 0, 1, 2, 3 and 4 seconds and gives up at 5 seconds, well before the
// 10-second timeout.
common::Error Manager::authenticate(const std::shared_ptr<Attempt>& attempt) {
  ManagerConfig config;
  {
    std::lock_guard lock(config_mutex_);
    config = config_;
  }
  log_->Info("Authenticating with credentials", String("username", config.username),
             String("server", config.server_address));
  // Built once, so each retry resends the same packet.
  auto open = protocol::CreateOpenPacket(config.username, config.password, config.mtu, attempt->encryptor->Method());
  if (!open) return common::WrapError("failed to create authentication packet", open.GetError());
  if (Error error = sendPacket(*open)) return common::WrapError("failed to send authentication packet", error);

  // The outcome arrives through the state machine, set by the OPENACK/OPENREJ handlers on the
  // receive task; it is polled here, together with the retry tick and the attempt's end.
  const std::stop_token stop = attempt->stop.get_token();
  const auto deadline = std::chrono::steady_clock::now() + config.timeout;
  auto next_retry = std::chrono::steady_clock::now() + config.retry_interval;
  int attempts = 0;
  while (true) {
    // The state is looked at before the stop flag and the deadline, so an answer that has already
    // arrived wins over a timeout noticed in the same pass.
    const ConnectionState state = state_machine_->GetState();
    if (state == ConnectionState::Data) return Error();
    if (state == ConnectionState::AuthFail) {
      return common::NewWithCode(ErrorCode::AuthenticationRejected, "authentication failed: {}",
                                 state_machine_->GetStateString());
    }
    const auto now = std::chrono::steady_clock::now();
    if (stop.stop_requested()) return common::MakeError("authentication cancelled");
    if (now >= deadline) {
      return common::MakeError("authentication timeout after " + common::FormatDuration(config.timeout));
    }
    if (now >= next_retry) {
      // Moved on by a fixed step and not set from now, so a late wake-up doesn't push back the
      // later retries.
      next_retry += config.retry_interval;
      // The first send counts as one of the attempts: with a count of 5, four ticks resend and the
      // fifth returns the error.
      if (++attempts >= config.retry_count) {
        return common::NewWithCode(ErrorCode::AuthenticationRejected, "authentication failed after {} attempts",
                                   config.retry_count);
      }
      log_->Info("Authentication retry", Int("attempt", attempts), Int("max_attempts", config.retry_count));
      if (Error error = sendPacket(*open)) return common::WrapError("failed to send authentication packet", error);
    }
    // Sleeps until the nearest of the next poll, the deadline and the next retry: with 100, 3,000
    // and 40 ms left it sleeps 40. After a late wake-up, or when less than a millisecond is left,
    // the result can be zero or negative, so the floor of 1 ms keeps the loop from spinning.
    const auto wait = std::min({deps_.timings.auth_poll, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                                std::chrono::duration_cast<std::chrono::milliseconds>(next_retry - now)});
    common::SleepFor(stop, std::max(wait, std::chrono::milliseconds(1)));
  }
}

// Binds each packet type to its action. An echo in either direction refreshes the heartbeat time
// that monitorHeartbeat checks, but only a response updates the delay, because only it answers a
// request stamped here.
void Manager::registerPacketHandlers() {
  state_machine_->RegisterPacketHandler(PacketType::OpenAck, [this](const protocol::Packet& p) { return handleOpenAck(p); });
  state_machine_->RegisterPacketHandler(PacketType::OpenReject,
                                        [this](const protocol::Packet& p) { return handleOpenReject(p); });
  state_machine_->RegisterPacketHandler(PacketType::EchoResponse, [this](const protocol::Packet&) {
    state_machine_->UpdateHeartbeat();
    updateDelayStatistics();
    return Error();
  });
  state_machine_->RegisterPacketHandler(PacketType::EchoRequest, [this](const protocol::Packet& request) {
    state_machine_->UpdateHeartbeat();
    const auto [sid, token] = state_machine_->GetSessionInfo();
    return sendPacket(protocol::CreateEchoResponsePacket(request, sid, token));
  });
  // A CLOSE from the gateway takes the same path as a local disconnect, so the adapter settings
  // and counters are cleaned up in the same way.
  state_machine_->RegisterPacketHandler(PacketType::Close, [this](const protocol::Packet&) { return Disconnect(); });
}

// Accepts the session on the receive task while authenticate waits in its polling loop. If the
// packet can't be parsed, the state stays AUTH, so authenticate goes on resending until an answer,
// its timeout or its retry limit.
common::Error Manager::handleOpenAck(const protocol::Packet& packet) {
  // Because OPEN is resent, the gateway may answer more than once. A second answer comes when the
  // state is already DATA and is dropped, so it can't overwrite the session id and token in use.
  if (state_machine_->GetState() != ConnectionState::Auth) {
    log_->Warn("Received OpenAck in invalid state", String("state", state_machine_->GetStateString()));
    return Error();
  }
  auto result = protocol::ParseOpenAckPacket(packet, nullptr);
  if (!result) {
    log_->Error("Failed to parse OpenAck packet", Field{"error", result.GetError()}, Any("data_length", packet.data.size()),
                String("data_hex", common::HexString(packet.data)));
    return common::WrapError("failed to parse authentication success response", result.GetError());
  }
  log_->Info("Successfully parsed OpenAck packet", Any("config_count", result->config.size()));
  // The session id, token and settings are stored before DATA is set. That state releases
  // authenticate, which leads on to configureTunDevice, and wakes the adapter reader, so the
  // values must be in place by then.
  state_machine_->SetSessionInfo(result->session_id, result->token);
  for (const auto& [key, value] : result->config) state_machine_->SetConfig(key, value);
  cacheInterfaceInfoOnConnect(result->config);
  state_machine_->SetState(ConnectionState::Data);
  notifyStatusChange();
  return Error();
}

common::Error Manager::handleOpenReject(const protocol::Packet& packet) {
  if (state_machine_->GetState() != ConnectionState::Auth) {
    log_->Warn("Received OpenReject in invalid state", String("state", state_machine_->GetStateString()));
    return Error();
  }
  auto result = protocol::ParseOpenRejectPacket(packet);
  if (!result) return common::WrapError("failed to parse authentication failure response", result.GetError());
  // The message first, so that every observer of the AUTHFAIL state sees it.
  state_machine_->SetError(result->error_code, result->error_message);
  state_machine_->SetState(ConnectionState::AuthFail);
  notifyStatusChange();
  // The refusal is returned as an error to the packet dispatch as well; authenticate learns of it
  // from the AUTHFAIL state.
  return common::NewWithCode(ErrorCode::AuthenticationRejected, "authentication rejected: {}", result->error_message);
}

// Ends a failed attempt and hands the same error back, so the caller can clean up and return in
// one statement. No CLOSE packet is sent from here.
common::Error Manager::cleanupWithError(common::Error error, int code, const std::string& message) {
  log_->Info("Cleaning up connection due to error", Field{"error", error}, Int("error_code", code),
             String("error_message", message));
  if (auto attempt = CurrentAttempt()) {
    attempt->stop.request_stop();
    if (attempt->socket) attempt->socket->Close();
  }
  // The error is recorded before the state change, whose callback notifies observers, so it is
  // already there when they look. Ending in CLOSED lets the next AuthAndConnect begin without a
  // disconnect.
  state_machine_->SetError(code, message);
  state_machine_->SetState(ConnectionState::Closed);
  notifyStatusChange();
  log_->Info("Connection cleanup completed, ready for reconnection");
  return error;
}

common::Error Manager::Disconnect() {
  // Cut an attempt that is still authenticating short, so the lock is free at once.
  if (auto attempt = CurrentAttempt(); attempt && state_machine_ && state_machine_->GetState() != ConnectionState::Data) {
    attempt->stop.request_stop();
  }
  // If authenticate was cut short, it returns an error, AuthAndConnect sets CLOSED through
  // cleanupWithError and gives up the lock, and disconnectInternal then finds nothing left to do.
  std::lock_guard connection(connection_mutex_);
  return disconnectInternal();
}

// Expects connection_mutex_ to be held by the caller. A repeated call is harmless, since CLOSED
// returns at once without an error.
common::Error Manager::disconnectInternal() {
  if (!state_machine_ || state_machine_->GetState() == ConnectionState::Closed) return Error();
  log_->Info("Disconnecting from server");
  const auto attempt = CurrentAttempt();
  // Cancelled before the CLOSE, so that the adapter reader keeps what the host sends from now on
  // for the next session instead of sending it into one the gateway has closed.
  if (attempt) attempt->stop.request_stop();
  // The gateway is told only in DATA, because before that no session id and token have been
  // agreed.
  if (attempt && attempt->socket && attempt->encryptor && state_machine_->GetState() == ConnectionState::Data) {
    const auto [sid, token] = state_machine_->GetSessionInfo();
    // An empty Error means the send succeeded. Only then is there a pause, which gives the packet
    // time to leave before the socket is closed.
    if (!sendPacketInternal(protocol::CreateClosePacket(attempt->encryptor->Method(), sid, token))) {
      std::this_thread::sleep_for(deps_.timings.close_pause);
    }
  }
  if (attempt) {
    if (attempt->socket) {
      if (Error error = attempt->socket->Close()) log_->Error("Failed to close connection", Field{"error", error});
    }
  }
  cleanupTunDeviceConfiguration();
  resetTrafficStats();
  log_->Info("Disconnect cleanup completed");
  // Set last, so that the state callback tells observers of the end only after the socket is
  // closed and the adapter cleanup has run.
  state_machine_->SetState(ConnectionState::Closed);
  log_->Info("Disconnected from server, ready for new connection");
  return Error();
}

// Checks a login with one request and one reply on a socket of its own. It doesn't touch the state
// machine's state, the current attempt or the adapter, so no session comes of it. The credentials
// are put into the configuration before the probe runs, so a later AuthAndConnect uses them
// whatever the answer.
common::Result<protocol::AuthResult> Manager::Authenticate(const std::string& username, const std::string& password,
                                                           const std::string& host, int port) {
  ManagerConfig config;
  {
    std::lock_guard lock(config_mutex_);
    config_.username = username;
    config_.password = password;
    config = config_;
  }
  if (!state_machine_) return common::MakeError("connection manager not started, call Start() first");
  auto encryptor = protocol::NewEncryptor(config.encryption, username, password, nullptr);
  if (!encryptor) return common::WrapError("failed to create encryptor", encryptor.GetError());
  const int target_port = port != 0 ? port : config.server_port;

  std::string target = host;
  bool use_resolved = false;
  if (deps_.directory != nullptr) {
    // An empty result means the directory has no address. The host name is then kept and looked up
    // by resolveServer, while a resolved address passes through there as a literal.
    const std::string resolved = deps_.directory->ResolveServerIP(host);
    if (!resolved.empty()) {
      log_->Info("Using resolved IP for authentication", String("hostname", host), String("resolved_ip", resolved),
                 Any("from_cache", true));
      target = resolved;
      use_resolved = true;
    } else {
      log_->Info("Failed to resolve server IP, using hostname fallback", String("hostname", host),
                 String("fallback_note", "DNS resolution will occur in network layer"));
    }
  } else {
    log_->Info("ServerManager not available, using hostname directly", String("hostname", host));
  }
  log_->Info("Resolving server address for authentication", String("target_address", target),
             String("full_address", JoinHostPort(target, target_port)), Int("port", target_port),
             Any("use_resolved_ip", use_resolved),
             String("fallback_note", use_resolved ? "Using resolved IP"
                                                  : "Using hostname fallback - DNS resolution will occur in network layer"));
  const Resolution resolution = resolveServer(target);
  if (resolution.error) return resolution.error;  // its text already names the failed resolution
  const std::vector<common::IpAddress>& addresses = resolution.addresses;
  log_->Info("Connecting to server for authentication", String("address", JoinHostPort(addresses.front().to_string(), target_port)));
  auto socket = deps_.dialer->Dial(addresses.front(), static_cast<std::uint16_t>(target_port));
  if (!socket) return common::WrapError("failed to connect to server", socket.GetError());
  const std::shared_ptr<platform::DatagramSocket> probe = *socket;
  // Closes the probe socket on each of the many returns below.
  struct Closer {
    std::shared_ptr<platform::DatagramSocket> socket;
    ~Closer() { socket->Close(); }
  } closer{probe};

  auto open = protocol::CreateOpenPacket(username, password, config.mtu, (*encryptor)->Method());
  if (!open) return common::WrapError("failed to create authentication packet", open.GetError());
  if (auto sent = probe->Send(open->Bytes()); !sent) {
    return common::WrapError("failed to send authentication packet", sent.GetError());
  }

  // One read with the probe's time limit; the answer's signature is not checked.
  std::vector<std::uint8_t> buffer(2000);
  const auto received = probe->Receive(buffer, config.timeout);
  using Status = platform::DatagramSocket::ReceiveStatus;
  if (received.status == Status::Timeout) {
    return common::MakeError("authentication timeout after " + common::FormatDuration(config.timeout));
  }
  // A closed socket may come back without an error of its own, so a text is supplied for that
  // case.
  if (received.status != Status::Ok) {
    return common::WrapError("failed to read authentication response",
                             received.error ? received.error : common::MakeError("use of closed network connection"));
  }
  // The reported size is capped at the buffer's, so the span can't reach past the bytes that were
  // really read.
  auto packet = protocol::ParsePacket(std::span<const std::uint8_t>(buffer.data(), std::min(received.size, buffer.size())));
  if (!packet) return common::WrapError("failed to parse authentication response", packet.GetError());
  common::Result<protocol::AuthResult> result = common::MakeError("");
  // A refused login is still a successful Result: the caller must look at the error code and
  // message inside it. An error is returned only when no usable answer was obtained.
  if (packet->header.type == PacketType::OpenReject) {
    result = protocol::ParseOpenRejectPacket(*packet);
    if (!result) return common::WrapError("failed to parse authentication failure response", result.GetError());
  } else if (packet->header.type == PacketType::OpenAck) {
    log_->Info("Authentication successful, parsing OpenAck packet");
    result = protocol::ParseOpenAckPacket(*packet, nullptr);
    if (!result) {
      log_->Error("Failed to parse OpenAck packet", Field{"error", result.GetError()}, Any("data_length", packet->data.size()),
                  String("data_hex", common::HexString(packet->data)));
      return common::WrapError("failed to parse authentication success response", result.GetError());
    }
    log_->Info("Successfully parsed OpenAck packet", Any("config_count", result->config.size()),
               String("session_id", fmt::format("0x{:04X}", result->session_id)),
               String("token", fmt::format("0x{:08X}", result->token)));
  } else {
    return common::MakeError(fmt::format("unexpected authentication response type: {}", static_cast<int>(packet->header.type)));
  }
  // Reached after a refusal as well as an acceptance. An empty host leaves the configured address
  // alone, and the port used for the probe is not stored.
  if (!host.empty()) {
    std::lock_guard lock(config_mutex_);
    config_.server_address = host;
  }
  log_->Info("Credentials saved in Authenticate function", String("username", username), String("server", host));
  return result;
}

// Gathers the state machine's values and the current server into one copy. It takes config_mutex_,
// so it must not be called with that lock held.
Status Manager::GetStatus() const {
  Status status;
  if (!state_machine_) return status;
  status.state = state_machine_->GetState();
  status.state_string = state_machine_->GetStateString();
  std::tie(status.session_id, status.token) = state_machine_->GetSessionInfo();
  status.last_heartbeat = state_machine_->GetLastHeartbeat();
  status.connected_time = state_machine_->GetStateChangedTime();
  status.config = state_machine_->GetConfig();
  {
    std::lock_guard lock(config_mutex_);
    status.server = current_server_;
  }
  // INIT, INIT1 and AUTH all read as "connecting". These words are also what StatusWord hands to
  // the checks for lost connections, resume and network changes, so changing one here changes
  // those decisions.
  switch (status.state) {
    case ConnectionState::Init:
    case ConnectionState::Init1:
    case ConnectionState::Auth: status.status = status.message = "connecting"; break;
    case ConnectionState::Data: status.status = status.message = "connected"; break;
    case ConnectionState::Closed: status.status = status.message = "disconnected"; break;
    case ConnectionState::AuthFail:
      status.status = "error";
      status.message = state_machine_->GetErrorMessage();
      // Without a text from the gateway the message falls back to a fixed word, so an error status
      // doesn't go out with an empty message.
      if (status.message.empty()) status.message = "authentication_failed";
      break;
    default:
      status.status = "unknown";
      status.message = "unknown_state";
  }
  return status;
}

std::string Manager::StatusWord() const { return GetStatus().status; }

// A new notifier is told the current status at once and needn't wait for the next change. Setting
// null detaches it, and requestReconnect then ends the session directly.
void Manager::SetStatusNotifier(StatusNotifier* notifier) {
  notifier_.store(notifier);
  if (notifier != nullptr) notifier->NotifyStatusChange(GetStatus());
}

void Manager::notifyStatusChange() {
  // The pointer is loaded once, so the one tested is the one called even if SetStatusNotifier
  // swaps it in between.
  if (StatusNotifier* notifier = notifier_.load()) notifier->NotifyStatusChange(GetStatus());
}

void Manager::notifyReconnect(const std::string& reason, const std::string& message) {
  if (StatusNotifier* notifier = notifier_.load()) {
    notifier->NotifyReconnectRequired(reason, message);
    log_->Info("Sent reconnect required notification to UI", String("reason", reason), String("message", message));
  }
}

RoutingSettings Manager::GetRoutingSettings() const {
  // A shared lock lets several readers in at once; the settings are returned as a copy, so the
  // caller needs no lock afterwards.
  std::shared_lock lock(settings_mutex_);
  return routing_settings_;
}

}  // namespace zelvane::engine
