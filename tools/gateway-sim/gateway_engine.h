#pragma once

// The gateway's protocol logic, free of sockets: datagrams and TUN packets come in through the On*
// calls, everything going out leaves through EngineOutput. The event loop (main.cpp) owns the I/O.
//
// What the gateway accepts from a client:
//   OPEN     signed; user name, AES-protected password, MTU, payload method -> OPENACK or OPENREJ
//   ECHOREQ  signed -> ECHORES signed anew, the request's timing data after the signature
//   ECHORES  the client copies our ECHOREQ's data, so its signature is that of our request's header
//   CLOSE    the client sends it without data; SID and token authenticate it
//   DATA, DATAENC   the session's SID and token; inner source address must be the session's
// Everything else is dropped and logged.
//
// Threads: the engine is not thread-safe; its callers hold one reader-writer lock. The data of a known
// session only reads the engine's tables, so OnDataShared and OnTunPacketShared run side by side
// under the lock shared; everything else needs it held alone.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "address_pool.h"
#include "common/clock.h"
#include "common/logger.h"
#include "fault_commands.h"
#include "protocol/encryptor.h"
#include "protocol/packet.h"
#include "user_table.h"

namespace zelvane::gateway {

struct PeerAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool operator==(const PeerAddress& other) const;
  std::string ToString() const;
};

class EngineOutput {
 public:
  virtual ~EngineOutput() = default;
  virtual void SendTo(const PeerAddress& peer, protocol::ByteView datagram) = 0;
  virtual void WriteTun(protocol::ByteView ip_packet) = 0;
};

struct GatewaySettings {
  std::optional<AddressPool> pool;  // required
  std::optional<std::uint32_t> dns;
  std::optional<std::uint32_t> dns2;
  int mtu = 1400;
  std::set<std::string> omit;  // OPENACK attributes not sent: mtu, netmask, gateway, dns, encrypt
  std::chrono::milliseconds probe_delay{2};
  std::chrono::milliseconds echo_interval{3000};
  std::chrono::milliseconds session_timeout{60000};
  std::size_t fragment_above = 0;  // 0: never fragment
  std::uint8_t unknown_user_code = 1;
  std::uint8_t bad_password_code = 2;
  std::string refusal_text;  // reason text sent with those two refusals (empty: code only)
  std::uint16_t sid_spread = 1;  // successive sessions' SIDs cycle through the residues modulo this
};

class GatewayEngine {
 public:
  GatewayEngine(GatewaySettings settings, UserTable users, common::LoggerPtr log, const common::Clock& clock,
                EngineOutput& output);

  void OnDatagram(const PeerAddress& from, protocol::ByteView datagram);
  void OnTunPacket(protocol::ByteView ip_packet);
  // The same for a data packet of a session that comes from the session's address and goes
  // through, while no fault is set, under the lock shared. False when the packet needs the call
  // above (under the lock alone), which then also logs why it was dropped, if it was.
  bool OnDataShared(const PeerAddress& from, protocol::ByteView datagram);
  bool OnTunPacketShared(protocol::ByteView ip_packet);
  // Sends due echoes and delayed datagrams, expires silent sessions.
  void OnTick();
  // The next time OnTick has something to do.
  common::Clock::TimePoint NextDeadline() const;

  // Applies a control command; the text is the reply for the control channel.
  std::string Apply(const FaultCommand& command);
  std::size_t SessionCount() const { return sessions_.size(); }

 private:
  struct Session {
    std::uint16_t sid = 0;
    std::uint32_t token = 0;
    std::string user;
    std::uint32_t address = 0;
    protocol::EncryptionMethod method = protocol::EncryptionMethod::None;
    std::unique_ptr<protocol::Encryptor> encryptor;
    PeerAddress peer;
    common::Clock::TimePoint last_echo{};
    // What threads sharing the lock write: one cipher context serves one caller at a time.
    struct Shared {
      std::atomic<common::Clock::TimePoint> last_heard{};
      std::mutex sealing, opening;
    };
    std::unique_ptr<Shared> shared = std::make_unique<Shared>();
  };
  struct OpenRequest;
  // A data datagram's IP packet, or why it is dropped.
  struct OpenedData {
    protocol::ByteView packet;
    const char* refusal = nullptr;
    common::Error error;  // the decryption's
  };

  bool Faultless() const { return !silent_ && drop_percent_ == 0 && delay_.count() == 0; }

  void HandleOpen(const PeerAddress& from, const protocol::Packet& packet);
  void HandleData(Session& session, const protocol::PacketHeader& header, protocol::ByteView payload);
  OpenedData OpenData(const Session& session, const protocol::PacketHeader& header, protocol::ByteView payload,
                      protocol::MutableByteView scratch) const;
  // The session's data datagram carrying `ip_packet`, built in `scratch`; empty when it does not fit.
  protocol::ByteView SealData(const Session& session, protocol::ByteView ip_packet, protocol::MutableByteView scratch) const;
  const Session* FindSession(const protocol::PacketHeader& header) const;
  const Session* SessionFor(protocol::ByteView ip_packet) const;
  bool Fragments(protocol::ByteView ip_packet) const;  // goes to the client in two fragments
  void Refuse(const PeerAddress& from, protocol::EncryptionMethod method, std::uint8_t code, const std::string& text,
              const std::string& user, std::chrono::milliseconds extra_delay = {});
  Session* FindSession(const protocol::PacketHeader& header);
  void EndSession(std::uint16_t sid, const char* reason);
  void SendControl(const PeerAddress& to, const protocol::PacketHeader& header, protocol::ByteView body,
                   std::chrono::milliseconds extra_delay = {});
  void Send(const PeerAddress& to, protocol::ByteView datagram, std::chrono::milliseconds extra_delay = {});
  void SendFragments(const Session& session, protocol::ByteView ip_packet);
  std::string StatusText() const;
  void SendGarbage();
  protocol::ByteBuffer GarbageFor(const Session& session, int index);

  GatewaySettings settings_;
  UserTable users_;
  common::LoggerPtr log_;
  const common::Clock& clock_;
  EngineOutput& output_;
  std::mt19937_64 random_;

  std::unordered_map<std::uint16_t, Session> sessions_;
  std::unordered_map<std::uint32_t, std::uint16_t> sid_by_address_;

  struct Delayed {
    common::Clock::TimePoint due;
    PeerAddress peer;
    protocol::ByteBuffer datagram;
  };
  std::deque<Delayed> delayed_;  // ordered by due time only when the delay is constant; scanned in full

  // Faults.
  bool silent_ = false;
  int drop_percent_ = 0;
  std::chrono::milliseconds delay_{0};
  std::optional<command::RefuseNext> refuse_next_;
  static constexpr int kGarbageBurst = 64;
  int garbage_left_ = 0;   // malformed datagrams still to send each session
  int garbage_sent_ = 0;   // picks the kind of the next one
  common::Clock::TimePoint next_garbage_{};

  std::uint32_t next_fragment_id_ = 1;
  std::uint64_t sessions_opened_ = 0;
  protocol::ByteBuffer scratch_;  // one datagram or IP packet being built; reused
};

}  // namespace zelvane::gateway
