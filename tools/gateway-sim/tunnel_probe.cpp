// zelvane-tunnel-probe: a minimal tunnel client for tests of the gateway. It opens a session,
// optionally exchanges a keep-alive, pings through the tunnel with hand-built ICMP packets and
// closes. Each event is printed as one JSON line; the exit code says whether all expected events
// happened (0), the session was refused (3), or something failed (1).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway_io.h"
#include "protocol/encryptor.h"
#include "protocol/fragment.h"
#include "protocol/handshake.h"

namespace {

using namespace zelvane;
using namespace zelvane::protocol;
using Clock = std::chrono::steady_clock;

// An empty `ping` skips the ping step, and a `wait_close_ms` of 0 skips waiting for a CLOSE.
// `size` counts the ICMP payload without headers.
struct ProbeOptions {
  std::string server, user, password, ping;
  EncryptionMethod method = EncryptionMethod::Xor;
  int mtu = 1400, count = 1, size = 56, timeout_ms = 2000, wait_close_ms = 0;
  bool echo = false, close = false;
};

// Flushes each line because stdout is fully buffered when it is a pipe, and a test reading it
// would otherwise see the events late.
void Emit(const nlohmann::json& event) {
  std::printf("%s\n", event.dump().c_str());
  std::fflush(stdout);
}

// The Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts the
// result. For the words FFFF and 0001 the sum is 10000 hex, which folds to 1 and gives FFFE. The
// checksum field inside the data must be zero when this is called.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += LoadBigEndian16(data + i);
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (size % 2) sum += std::uint32_t{data[size - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Builds a 20-byte IPv4 header, an 8-byte ICMP header and the payload, so the default payload of
// 56 makes 84 bytes. The addresses are in host byte order. Fields not set here stay zero.
ByteBuffer IcmpEcho(std::uint32_t source, std::uint32_t destination, std::uint16_t sequence, int payload) {
  ByteBuffer packet(28 + static_cast<std::size_t>(payload));
  // IP version 4 and a header of five 32-bit words, meaning no IP options.
  packet[0] = 0x45;
  StoreBigEndian16(&packet[2], static_cast<std::uint16_t>(packet.size()));
  StoreBigEndian16(&packet[4], sequence);
  packet[8] = 64;
  packet[9] = 1;  // ICMP
  StoreBigEndian32(&packet[12], source);
  StoreBigEndian32(&packet[16], destination);
  // Comes after the other header fields, since it covers them all, and while bytes 10 and 11 are
  // still zero.
  StoreBigEndian16(&packet[10], Checksum(packet.data(), 20));
  packet[20] = 8;  // echo request
  // The identifier is the same in each request. AwaitEchoReply tells replies apart by the sequence
  // number.
  StoreBigEndian16(&packet[24], 0x5A4C);
  StoreBigEndian16(&packet[26], sequence);
  for (int i = 0; i < payload; ++i) packet[28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // The ICMP checksum covers the payload too, so it has to be computed last.
  StoreBigEndian16(&packet[22], Checksum(packet.data() + 20, packet.size() - 20));
  return packet;
}

// Runs one session from start to end. The session ID, token and encryptor are filled in as Run
// proceeds, and Await and Collect behave differently before and after that, so the order of steps
// in Run matters.
class Probe {
 public:
  explicit Probe(ProbeOptions options) : options_(std::move(options)), fragments_(nullptr) {}

  int Run() {
    if (!Connect()) return 1;
    auto open = CreateOpenPacket(options_.user, options_.password, options_.mtu, options_.method);
    if (!open) return Fail(open.GetError().Text());
    Send(open->Bytes());
    auto answer = Await([](const Packet& p) {
      return p.header.type == PacketType::OpenAck || p.header.type == PacketType::OpenReject;
    });
    if (!answer) return Fail("no answer to OPEN");
    if (answer->header.type == PacketType::OpenReject) {
      auto refusal = ParseOpenRejectPacket(*answer);
      Emit({{"event", "openrej"}, {"code", refusal->error_code}, {"message", refusal->error_message}});
      return 3;
    }
    auto ack = ParseOpenAckPacket(*answer, nullptr);
    // From here on Await also checks the session ID of incoming packets, and it answers keep-alive
    // requests, which need this ID and the token.
    sid_ = ack->session_id;
    token_ = ack->token;
    Emit({{"event", "openack"}, {"sid", sid_}, {"token", token_}, {"config", ack->config}});
    auto encryptor = NewEncryptor(options_.method, options_.user, options_.password, nullptr);
    if (!encryptor) return Fail(encryptor.GetError().Text());
    // Until this is set, Collect passes over encrypted data packets.
    encryptor_ = std::move(*encryptor);

    if (options_.echo) {
      Send(CreateEchoRequestPacket(sid_, token_, 0, 0, 0, options_.method).Bytes());
      if (!Await([](const Packet& p) { return p.header.type == PacketType::EchoResponse; })) return Fail("no ECHORES");
      Emit({{"event", "echores"}});
    }
    if (!options_.ping.empty()) {
      in_addr target{};
      if (inet_pton(AF_INET, options_.ping.c_str(), &target) != 1) return Fail("bad --ping address");
      in_addr own{};
      // The pings carry the tunnel address assigned in the OPENACK as their source, so that
      // replies are routed back to this session.
      inet_pton(AF_INET, ack->config["ip"].c_str(), &own);
      for (int sequence = 1; sequence <= options_.count; ++sequence) {
        const ByteBuffer request = IcmpEcho(ntohl(own.s_addr), ntohl(target.s_addr),
                                            static_cast<std::uint16_t>(sequence), options_.size);
        // Taken before SendIp, so the reported time includes encrypting the request and handling
        // the reply.
        const auto sent_at = Clock::now();
        SendIp(request);
        // Each ping waits for its reply before the next one is sent, and the first one missing
        // ends the run.
        if (!AwaitEchoReply(static_cast<std::uint16_t>(sequence))) return Fail("no ping reply " + std::to_string(sequence));
        Emit({{"event", "ping_reply"}, {"seq", sequence}, {"bytes", request.size()},
              {"rtt_us", std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent_at).count()}});
      }
    }
    if (options_.wait_close_ms > 0) {
      // Await takes its time limit from timeout_ms, so this replaces it. No later step waits, so
      // the old value isn't needed again.
      options_.timeout_ms = options_.wait_close_ms;
      // Counts a CLOSE that is received from here on. One that came during an earlier wait was
      // already consumed there.
      if (!Await([](const Packet& p) { return p.header.type == PacketType::Close; })) return Fail("no CLOSE");
      Emit({{"event", "close"}});
    }
    if (options_.close) {
      Send(CreateClosePacket(options_.method, sid_, token_).Bytes());
      Emit({{"event", "closed"}});
    }
    return 0;
  }

 private:
  // Returns the exit code for a failure, so that callers can report and return in one statement.
  int Fail(const std::string& why) {
    Emit({{"event", "error"}, {"message", why}});
    return 1;
  }

  bool Connect() {
    const auto colon = options_.server.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Without a colon, `colon + 1` wraps round to 0 and atoi reads from the start of the string.
    // The result is not used, because the test below refuses such a server.
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(options_.server.c_str() + colon + 1)));
    if (colon == std::string::npos || inet_pton(AF_INET, options_.server.substr(0, colon).c_str(), &address.sin_addr) != 1) {
      Fail("--server needs IPv4:PORT");
      return false;
    }
    socket_ = gateway::FileDescriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a UDP socket fixes the peer: send needs no address, and datagrams from other
    // senders are not delivered.
    return ::connect(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // A failed send isn't reported here. It shows up as a timeout in the Await that expects the
  // answer.
  void Send(const ByteBuffer& datagram) { (void)::send(socket_.Get(), datagram.data(), datagram.size(), 0); }

  void SendIp(const ByteBuffer& ip_packet) {
    // The packet type follows the method: plain data for None and encrypted data for the others.
    // Both go through EncryptPacket.
    const bool plain = options_.method == EncryptionMethod::None;
    auto packet = encryptor_->EncryptPacket(
        NewPacket(plain ? PacketType::Data : PacketType::DataEncrypted, EncryptionMethod::None, sid_, token_, ip_packet));
    Send(packet->Bytes());
  }

  // Waits for a valid packet that satisfies `wanted`, answering keep-alives and collecting IP
  // packets on the way. Control packets must carry a valid signature.
  template <class Wanted>
  std::optional<Packet> Await(Wanted wanted) {
    // One deadline covers the whole wait, so packets that are dropped or not wanted don't prolong
    // it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.timeout_ms);
    // Large enough for the biggest UDP datagram, so none is cut short.
    ByteBuffer buffer(65536);
    while (Clock::now() < deadline) {
      pollfd fd{socket_.Get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // With less than a millisecond left, the cast above gives 0 and poll would return at once,
      // over and over. Waiting at least 1 ms avoids that spin.
      if (::poll(&fd, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
      const ssize_t size = ::recv(socket_.Get(), buffer.data(), buffer.size(), 0);
      if (size <= 0) continue;
      auto packet = ParsePacket(ByteView(buffer.data(), static_cast<std::size_t>(size)));
      if (!packet) continue;
      if (NeedsSignatureVerification(packet->header.type) && !HasValidSignature(packet->header, packet->data)) {
        Emit({{"event", "dropped"}, {"reason", "invalid signature"}});
        continue;
      }
      // An OPENACK is exempt from this check, and before the session is open there is no ID to
      // compare with.
      if (sid_ != 0 && packet->header.type != PacketType::OpenAck && packet->header.sid != sid_) {
        Emit({{"event", "dropped"}, {"reason", "wrong sid"}});
        continue;
      }
      if (packet->header.type == PacketType::EchoRequest && sid_ != 0) {
        Send(CreateEchoResponsePacket(*packet, sid_, token_).Bytes());
      }
      // Must come before `wanted`: the test used by AwaitEchoReply ignores the packet it is given
      // and looks in received_, which this call fills.
      Collect(*packet);
      if (wanted(*packet)) return std::move(*packet);
    }
    return std::nullopt;
  }

  // Puts IP packets into received_ by three routes: plain data as it is, encrypted data once
  // decrypted, and fragments once joined. Packets that can't be decrypted or parsed are passed
  // over in silence, and other types are ignored.
  void Collect(const Packet& packet) {
    if (packet.header.type == PacketType::Data) {
      received_.push_back(packet.data);
    } else if (packet.header.type == PacketType::DataEncrypted && encryptor_) {
      if (auto plain = encryptor_->DecryptPacket(packet)) received_.push_back(plain->data);
    } else if (packet.header.type == PacketType::IpFragment) {
      auto fragment = ParseFragment(packet.data, common::SystemClock().Now());
      if (fragment) {
        // Gives a value when this fragment completes a packet. The joined bytes are stored as a
        // plain IP packet, without decryption.
        if (auto joined = fragments_.AddFragment(*fragment)) {
          received_.push_back(*joined);
          Emit({{"event", "reassembled"}, {"bytes", joined->size()}});
        }
      }
    }
  }

  bool AwaitEchoReply(std::uint16_t sequence) {
    const auto is_reply = [&](const ByteBuffer& ip) {
      // The offsets assume a 20-byte IP header: byte 9 is the protocol (1 for ICMP), byte 20 the
      // ICMP type (0 for an echo reply) and bytes 26 and 27 the sequence number. The size test
      // comes first to keep these reads inside the packet.
      return ip.size() >= 28 && ip[9] == 1 && ip[20] == 0 && LoadBigEndian16(&ip[26]) == sequence;
    };
    const auto seen = [&] {
      for (const auto& ip : received_) {
        if (is_reply(ip)) return true;
      }
      return false;
    };
    // The reply may have been collected during an earlier wait, in which case no further packet
    // has to arrive.
    if (seen()) return true;
    return Await([&](const Packet&) { return seen(); }).has_value();
  }

  ProbeOptions options_;
  gateway::FileDescriptor socket_;
  std::unique_ptr<Encryptor> encryptor_;
  FragmentQueue fragments_;
  // Zero means that no session is open yet.
  std::uint16_t sid_ = 0;
  std::uint32_t token_ = 0;
  // Not cleared between pings. Replies to earlier pings stay here and are told apart by their
  // sequence number.
  std::vector<ByteBuffer> received_;
};

}  // namespace

int main(int argc, char** argv) {
  ProbeOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Steps `i` past the value it takes. If the value is missing it gives an empty string, which
    // atoi turns into 0 for the numeric options.
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (option == "--server") options.server = value();
    else if (option == "--user") options.user = value();
    else if (option == "--password") options.password = value();
    else if (option == "--method") options.method = static_cast<EncryptionMethod>(std::atoi(value().c_str()));
    else if (option == "--mtu") options.mtu = std::atoi(value().c_str());
    else if (option == "--ping") options.ping = value();
    else if (option == "--count") options.count = std::atoi(value().c_str());
    else if (option == "--size") options.size = std::atoi(value().c_str());
    else if (option == "--timeout-ms") options.timeout_ms = std::atoi(value().c_str());
    else if (option == "--wait-close-ms") options.wait_close_ms = std::atoi(value().c_str());
    else if (option == "--echo") options.echo = true;
    else if (option == "--close") options.close = true;
    else {
      std::fprintf(stderr,
                   "usage: zelvane-tunnel-probe --server IP:PORT --user NAME --password PASS [--method 0|1|2]\n"
                   "       [--mtu N] [--echo] [--ping IP [--count N] [--size BYTES]] [--wait-close-ms N] [--close]\n"
                   "       [--timeout-ms N]\n");
      return 2;
    }
  }
  return Probe(options).Run();
}
