/*
 * Runs the session side of a tunnel gateway without doing socket or TUN I/O itself: datagrams, IP
 * packets, ticks and fault commands arrive as calls, and results leave through the output object.
 * An OPEN creates a session, which client traffic then finds by SID and token and TUN traffic by
 * tunnel address. The two Shared methods handle plain data traffic without altering the session
 * tables, and return false for what the full methods must handle. Delayed sends, echoes, garbage
 * bursts and expiry depend on OnTick being called by the time NextDeadline gives.
 */
#include "gateway_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "build_settings.h"
#include "protocol/crypto.h"
#include "protocol/fragment.h"
#include "protocol/handshake.h"

namespace zelvane::gateway {
namespace {

using common::Any;
using common::Int;
using common::String;
using protocol::ByteBuffer;
using protocol::ByteView;
using protocol::EncryptionMethod;
using protocol::PacketHeader;
using protocol::PacketType;

// IP and UDP lengths are 16-bit fields, so a packet or datagram is at most 65535 bytes.
constexpr std::size_t kScratchSize = 65536;

// The length byte counts the type and length bytes too: a 4-byte address is written with length 6.
// A value may therefore have at most 253 bytes.
void AppendAttribute(ByteBuffer& out, std::uint8_t type, ByteView value) {
  out.push_back(type);
  out.push_back(static_cast<std::uint8_t>(value.size() + 2));
  out.insert(out.end(), value.begin(), value.end());
}

void AppendAddressAttribute(ByteBuffer& out, std::uint8_t type, std::uint32_t address) {
  std::uint8_t bytes[4];
  protocol::StoreBigEndian32(bytes, address);
  AppendAttribute(out, type, bytes);
}

// The length of an IP packet as its own header states it, or `available` when it cannot tell.
// AES leaves zero fill behind the packet; the TUN must get the packet alone.
std::size_t IpPacketLength(ByteView packet) {
  // Bytes 2 and 3 of an IPv4 header hold the total length, header included. The minimum keeps a
  // header that claims too much from reaching past the buffer.
  if (packet.size() >= 20 && (packet[0] >> 4) == 4) {
    return std::min<std::size_t>(packet.size(), protocol::LoadBigEndian16(packet.data() + 2));
  }
  if (packet.size() >= 40 && (packet[0] >> 4) == 6) {
    // The IPv6 length field leaves out the fixed 40-byte header: a field of 60 means 100 bytes.
    return std::min<std::size_t>(packet.size(), 40 + protocol::LoadBigEndian16(packet.data() + 4));
  }
  return packet.size();
}

}  // namespace

// What an OPEN carried, with the defaults standing for attributes the client did not send.
// `has_password` tells a missing password block from one that decrypts to an empty text.
struct GatewayEngine::OpenRequest {
  std::string user;
  std::string carried_password;  // the decrypted block without its zero fill
  bool has_password = false;
  EncryptionMethod method = EncryptionMethod::None;
  int mtu = 0;
};

bool PeerAddress::operator==(const PeerAddress& other) const {
  // Only the first `length` bytes of the storage are compared. They include the port, so the same
  // host on another port is another peer.
  return length == other.length && std::memcmp(&address, &other.address, length) == 0;
}

std::string PeerAddress::ToString() const {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(v4->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    // The brackets keep the port apart from the colons of the IPv6 address.
    return fmt::format("[{}]:{}", text, ntohs(v6->sin6_port));
  }
  return "unknown";
}

GatewayEngine::GatewayEngine(GatewaySettings settings, UserTable users, common::LoggerPtr log,
                             const common::Clock& clock, EngineOutput& output)
    : settings_(std::move(settings)),
      users_(std::move(users)),
      log_(std::move(log)),
      clock_(clock),
      output_(output),
      random_(std::random_device{}()),
      scratch_(kScratchSize) {}

// The checks run from cheap to specific: faults, header, signature, session, then type. Only a
// datagram that passes the first four refreshes the session and may move its peer address.
void GatewayEngine::OnDatagram(const PeerAddress& from, ByteView datagram) {
  if (silent_) return;
  // The remainder runs from 0 to 99: at 30 percent the values 0 to 29 are dropped, and at 100 all
  // of them.
  if (drop_percent_ > 0 && static_cast<int>(random_() % 100) < drop_percent_) return;

  auto header = protocol::ParsePacketHeader(datagram);
  if (!header) {
    log_->Warn("Dropped datagram", String("reason", "too short"), String("peer", from.ToString()),
               Any("length", datagram.size()));
    return;
  }
  const ByteView data = datagram.subspan(protocol::kHeaderSize);
  const PacketType type = header->type;

  if (protocol::NeedsSignatureVerification(type)) {
    bool valid = protocol::HasValidSignature(*header, data);
    // An echo response is also accepted with the signature of the request it answers, so the check
    // is repeated on a copy of the header with the request type.
    if (!valid && type == PacketType::EchoResponse) {
      PacketHeader request = *header;
      request.type = PacketType::EchoRequest;
      valid = protocol::HasValidSignature(request, data);
    }
    // A CLOSE without a body carries no signature; a SID and token that match a live session stand
    // in for it.
    if (!valid && type == PacketType::Close && data.empty()) valid = FindSession(*header) != nullptr;
    if (!valid) {
      log_->Warn("Dropped datagram", String("reason", "invalid signature"), String("type", protocol::getPacketTypeName(type)),
                 String("peer", from.ToString()));
      return;
    }
  }

  if (type == PacketType::Open) {
    // An OPEN has no session yet, so it must branch off before the lookup below.
    HandleOpen(from, protocol::Packet{*header, ByteBuffer(data.begin(), data.end())});
    return;
  }
  Session* session = FindSession(*header);
  if (session == nullptr) {
    log_->Warn("Dropped datagram", String("reason", "unknown session"), String("type", protocol::getPacketTypeName(type)),
               Int("sid", header->sid), String("peer", from.ToString()));
    return;
  }
  // Any accepted datagram counts as a sign of life. The time is atomic because OnDataShared stores
  // it too, and relaxed order is enough as no other data depends on it.
  session->shared->last_heard.store(clock_.Now(), std::memory_order_relaxed);
  session->peer = from;  // follow the client across address changes

  switch (type) {
    case PacketType::EchoRequest: {
      // The answer returns the request's body without its signature; SendControl puts a fresh one
      // in front.
      const PacketHeader answer{PacketType::EchoResponse, header->encrypt, session->sid, session->token};
      SendControl(from, answer, data.size() > protocol::kSignatureSize ? data.subspan(protocol::kSignatureSize) : ByteView());
      break;
    }
    // Refreshing the last-heard time above is all an echo response is for.
    case PacketType::EchoResponse:
      break;
    case PacketType::Close:
      // EndSession erases the session, so `session` must not be used after this.
      EndSession(session->sid, "closed by client");
      break;
    case PacketType::Data:
    case PacketType::Data6:
    case PacketType::DataEncrypted:
    case PacketType::DataEncryptedDuplicate:
      HandleData(*session, *header, data);
      break;
    default:
      log_->Warn("Dropped datagram", String("reason", "unexpected type"), String("type", protocol::getPacketTypeName(type)),
                 Int("sid", session->sid));
  }
}

void GatewayEngine::HandleData(Session& session, const PacketHeader& header, ByteView payload) {
  // On success the packet is a view into `payload` or `scratch_`, so it has to be written out
  // before the scratch buffer is used again.
  const OpenedData opened = OpenData(session, header, payload, scratch_);
  if (opened.refusal != nullptr) {
    if (opened.error) {
      log_->Warn("Dropped datagram", String("reason", opened.refusal), Int("sid", session.sid),
                 common::Field{"error", opened.error});
    } else {
      log_->Warn("Dropped datagram", String("reason", opened.refusal), Int("sid", session.sid),
                 Int("method", static_cast<int>(header.encrypt)));
    }
    return;
  }
  output_.WriteTun(opened.packet);
}

// Shared by both receive paths: it logs nothing and reports a refusal as a text, null on success.
// The caller brings the scratch buffer, so threads need not share one, and the returned packet may
// point into it.
GatewayEngine::OpenedData GatewayEngine::OpenData(const Session& session, const PacketHeader& header, ByteView payload,
                                                  protocol::MutableByteView scratch) const {
  ByteView plain = payload;
  if (header.type == PacketType::DataEncrypted || header.type == PacketType::DataEncryptedDuplicate) {
    // Encrypted data must use the method agreed when the session was opened, since that is what
    // its encryptor was built for.
    if (header.encrypt != session.method) return {{}, "method mismatch"};
    // Several threads may decrypt for the same session, so its encryptor is used under a lock.
    // Sending takes a different lock, so the two directions do not wait for each other.
    std::lock_guard opening(session.shared->opening);
    auto written = session.encryptor->DecryptInto(payload, scratch);
    if (!written) return {{}, "decryption failed", written.GetError()};
    plain = ByteView(scratch.data(), *written);
  }
  plain = plain.first(IpPacketLength(plain));
  // A session may only send from its own tunnel address.
  if (plain.size() >= 20 && (plain[0] >> 4) == 4 && protocol::LoadBigEndian32(plain.data() + 12) != session.address) {
    return {{}, "foreign source address"};
  }
  return {plain};
}

// The path for data from a known peer while Faultless() holds. False means that nothing was
// written to the TUN and the last-heard time is unchanged, so the caller can hand the same
// datagram to OnDatagram.
bool GatewayEngine::OnDataShared(const PeerAddress& from, ByteView datagram) {
  if (!Faultless()) return false;
  const auto header = protocol::ParsePacketHeader(datagram);
  if (!header || (header->type != PacketType::Data && header->type != PacketType::Data6 &&
                  header->type != PacketType::DataEncrypted && header->type != PacketType::DataEncryptedDuplicate)) {
    return false;
  }
  const Session* session = FindSession(*header);
  // Following a client to a new address means writing to the session, which is left to OnDatagram.
  if (session == nullptr || !(session->peer == from)) return false;
  // One buffer per thread; `scratch_` belongs to the full path.
  thread_local ByteBuffer scratch(kScratchSize);
  const OpenedData opened = OpenData(*session, *header, datagram.subspan(protocol::kHeaderSize), scratch);
  // OnDatagram meets the same refusal again and logs it.
  if (opened.refusal != nullptr) return false;
  session->shared->last_heard.store(clock_.Now(), std::memory_order_relaxed);
  output_.WriteTun(opened.packet);
  return true;
}

// Builds header and payload in `scratch` and returns a view of them, or an empty view if the
// result would not fit. The view is valid until the buffer is used again.
ByteView GatewayEngine::SealData(const Session& session, ByteView ip_packet, protocol::MutableByteView scratch) const {
  const bool plain = session.method == EncryptionMethod::None;
  const PacketHeader header{plain ? PacketType::Data : PacketType::DataEncrypted, session.method, session.sid,
                            session.token};
  if (session.encryptor->EncryptedSize(ip_packet.size()) + protocol::kHeaderSize > scratch.size()) return {};
  header.Encode(scratch.data());
  // Only the encryptor needs the lock; the header goes into the caller's own buffer.
  std::lock_guard sealing(session.shared->sealing);
  const std::size_t written = session.encryptor->EncryptInto(ip_packet, scratch.subspan(protocol::kHeaderSize));
  return ByteView(scratch.data(), protocol::kHeaderSize + written);
}

// The session an IP packet from the TUN goes to, if any.
const GatewayEngine::Session* GatewayEngine::SessionFor(ByteView ip_packet) const {
  // Bytes 16 to 19 of an IPv4 header hold the destination, which is the client's tunnel address.
  // Shorter packets and other IP versions have no session here.
  if (ip_packet.size() < 20 || (ip_packet[0] >> 4) != 4) return nullptr;
  const auto owner = sid_by_address_.find(protocol::LoadBigEndian32(ip_packet.data() + 16));
  // `at` cannot miss as long as both maps change together, as they do in HandleOpen and
  // EndSession.
  return owner == sid_by_address_.end() ? nullptr : &sessions_.at(owner->second);
}

bool GatewayEngine::Fragments(ByteView ip_packet) const {
  // Only packets that can fit in two fragments are split; larger ones take the ordinary path
  // whole.
  return settings_.fragment_above > 0 && ip_packet.size() > settings_.fragment_above &&
         ip_packet.size() <= 2 * protocol::kMaxFragmentLength;
}

void GatewayEngine::OnTunPacket(ByteView ip_packet) {
  if (silent_) return;
  const Session* session = SessionFor(ip_packet);
  if (session == nullptr) return;
  if (Fragments(ip_packet)) {
    SendFragments(*session, ip_packet);
    return;
  }
  const ByteView datagram = SealData(*session, ip_packet, scratch_);
  // An empty datagram means the packet did not fit the buffer, and it is dropped.
  if (!datagram.empty()) Send(session->peer, datagram);
}

// True means the packet is dealt with, which includes dropping it. Fragmenting is left to
// OnTunPacket because it advances the shared fragment id and uses `scratch_`.
bool GatewayEngine::OnTunPacketShared(ByteView ip_packet) {
  if (!Faultless() || Fragments(ip_packet)) return false;
  const Session* session = SessionFor(ip_packet);
  if (session == nullptr) return true;  // dropped, as OnTunPacket would
  thread_local ByteBuffer scratch(kScratchSize);
  const ByteView datagram = SealData(*session, ip_packet, scratch);
  // Goes straight to the output, because Send may append to the delay queue, which belongs to the
  // full path.
  if (!datagram.empty()) output_.SendTo(session->peer, datagram);
  return true;
}

// Splits a packet in two under one id. With a first part of 1000 bytes, a 1400-byte packet goes
// out as 1000 and 400 bytes, the second at offset 1000 / 8 = 125. Offsets count units of 8 bytes,
// so the first length must be a multiple of 8 to be stated exactly.
void GatewayEngine::SendFragments(const Session& session, ByteView ip_packet) {
  const std::uint32_t id = next_fragment_id_++;
  const std::size_t first = std::min(settings_.fragment_above, protocol::kMaxFragmentLength);
  const ByteView parts[2] = {ip_packet.first(first), ip_packet.subspan(first)};
  for (int index = 0; index < 2; ++index) {
    const ByteView part = parts[index];
    const PacketHeader header{PacketType::IpFragment, EncryptionMethod::None, session.sid, session.token};
    header.Encode(scratch_.data());
    std::uint8_t* body = scratch_.data() + protocol::kHeaderSize;
    protocol::StoreBigEndian32(body, id);
    const std::uint32_t offset = index == 0 ? 0 : static_cast<std::uint32_t>(first / 8);
    // The top bit marks the second and last part, the next 13 bits hold the offset, and the size
    // starts at bit 7. A second part of 400 bytes at offset 125 gives 0x81F4C800.
    protocol::StoreBigEndian32(body + 4, (std::uint32_t(index) << 31) | ((offset & 0x1FFF) << 18) |
                                             (static_cast<std::uint32_t>(part.size()) << 7));
    std::memcpy(body + 8, part.data(), part.size());
    Send(session.peer, ByteView(scratch_.data(), protocol::kHeaderSize + 8 + part.size()));
  }
}

// Every reason to refuse is tested before a session exists. The address is taken last, so no
// refusal has to give one back. A client whose OPEN is refused for its credentials or method keeps
// the session it had.
void GatewayEngine::HandleOpen(const PeerAddress& from, const protocol::Packet& packet) {
  OpenRequest request;
  const ByteBuffer& data = packet.data;
  std::array<std::uint8_t, 16> protected_password{};
  for (std::size_t p = protocol::kSignatureSize; p + 2 <= data.size();) {
    const std::uint8_t type = data[p];
    const std::size_t length = data[p + 1];
    // A length below 2 could not cover its own two bytes, and 0 would loop forever; one that is
    // too long would read past the datagram. Attributes read before the bad one still count.
    if (length < 2 || p + length > data.size()) break;
    const std::uint8_t* value = data.data() + p + 2;
    if (type == 1) request.user.assign(reinterpret_cast<const char*>(value), length - 2);
    // 18 is the two leading bytes plus one 16-byte block. With another length the password counts
    // as missing.
    if (type == 2 && length == 18) {
      std::memcpy(protected_password.data(), value, 16);
      request.has_password = true;
    }
    if (type == 3 && length == 4) request.mtu = protocol::LoadBigEndian16(value);
    if (type == 8 && length == 3) request.method = static_cast<EncryptionMethod>(value[0]);
    p += length;
  }
  const EncryptionMethod header_method = packet.header.encrypt;

  // Tested before the pending refusal, so that a probe does not use up the one meant for a real
  // OPEN.
  if (request.user == build::kProbeUsername) {
    Refuse(from, header_method, settings_.unknown_user_code, "", request.user, settings_.probe_delay);
    log_->Info("Probe answered", String("peer", from.ToString()), Any("delay", settings_.probe_delay));
    return;
  }
  if (refuse_next_) {
    // Copied first, because the reset destroys the stored command; the refusal applies to one OPEN
    // only.
    const command::RefuseNext refusal = *refuse_next_;
    refuse_next_.reset();
    Refuse(from, header_method, refusal.code, refusal.text, request.user);
    return;
  }
  auto password = users_.PasswordOf(request.user);
  if (!password || !request.has_password) {
    Refuse(from, header_method, settings_.unknown_user_code, settings_.refusal_text, request.user);
    return;
  }
  // The key comes from the user name, and the block is decrypted in place. Without a cipher the
  // carried password stays empty and goes to the comparison below like that.
  if (auto cipher = protocol::Aes128Ecb::Create(protocol::PasswordKey(request.user))) {
    (*cipher)->Decrypt(protected_password, protected_password);
    // A password of 16 characters has no zero byte; `find` then returns the end and all 16 are
    // taken.
    const auto end = std::find(protected_password.begin(), protected_password.end(), std::uint8_t{0});
    request.carried_password.assign(protected_password.begin(), end);
  }
  if (!users_.Matches(request.user, request.carried_password)) {
    Refuse(from, header_method, settings_.bad_password_code, settings_.refusal_text, request.user);
    return;
  }
  auto encryptor = protocol::NewEncryptor(request.method, request.user, *password, nullptr);
  if (!encryptor) {
    Refuse(from, header_method, 5, "", request.user);
    return;
  }
  // A client that opens again from the same address starts over.
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.peer == from) {
      // The loop has to stop here, since EndSession erases the element `it` points to. Its address
      // is free again before the allocation below, so a client can reconnect even when the pool
      // was full.
      EndSession(it->first, "replaced by a new session");
      break;
    }
  }
  const auto address = settings_.pool->Allocate();
  if (!address) {
    Refuse(from, header_method, 3, "", request.user);
    return;
  }

  Session session;
  // Successive sessions take SIDs of successive residues, so that SID-steered receive threads
  // each get their share.
  const unsigned spread = settings_.sid_spread;
  // With a spread of 4, sessions get the residues 0, 1, 2, 3, 0 and so on. The spread must be at
  // least 1.
  const unsigned residue = sessions_opened_++ % spread;
  // For spread 4 and residue 3 the largest SID is 16383 * 4 + 3 = 65535, which still fits 16 bits.
  // The draw repeats on 0, the SID that refusals carry, and on a SID in use. It would not end if a
  // residue had no free SID left.
  do {
    session.sid = static_cast<std::uint16_t>(random_() % (65536 / spread) * spread + residue);
  } while (session.sid == 0 || sessions_.count(session.sid) != 0);
  session.token = static_cast<std::uint32_t>(random_());
  session.user = request.user;
  session.address = *address;
  session.method = request.method;
  session.encryptor = std::move(*encryptor);
  session.peer = from;
  // Starting from now puts the first echo request one full interval after the opening, and keeps
  // the next tick from expiring the session.
  session.last_echo = clock_.Now();
  session.shared->last_heard.store(session.last_echo, std::memory_order_relaxed);

  ByteBuffer attributes;
  // Attributes named in the settings are left out of the answer; the address attribute below is
  // sent regardless.
  const auto sent = [&](const char* name) { return settings_.omit.count(name) == 0; };
  if (sent("mtu")) {
    std::uint8_t mtu[2];
    protocol::StoreBigEndian16(mtu, static_cast<std::uint16_t>(settings_.mtu));
    AppendAttribute(attributes, 3, mtu);
  }
  AppendAddressAttribute(attributes, 4, *address);
  if (sent("netmask")) AppendAddressAttribute(attributes, 7, settings_.pool->Netmask());
  if (sent("gateway")) AppendAddressAttribute(attributes, 6, settings_.pool->Gateway());
  if (sent("dns") && settings_.dns) {
    std::uint8_t servers[8];
    protocol::StoreBigEndian32(servers, *settings_.dns);
    protocol::StoreBigEndian32(servers + 4, settings_.dns2.value_or(0));
    // The attribute has room for two servers, but only the first 4 bytes are sent when there is no
    // second one.
    AppendAttribute(attributes, 5, ByteView(servers, settings_.dns2 ? 8 : 4));
  }
  if (sent("encrypt")) {
    const std::uint8_t method = static_cast<std::uint8_t>(request.method);
    AppendAttribute(attributes, 8, ByteView(&method, 1));
  }
  // The answer's header repeats the method of the OPEN's header, while data uses the method the
  // client asked for in its attribute.
  SendControl(from, PacketHeader{PacketType::OpenAck, header_method, session.sid, session.token}, attributes);

  log_->Info("Session opened", Int("sid", session.sid), String("user", session.user),
             String("ip", FormatAddress(session.address)), String("peer", from.ToString()),
             String("method", protocol::String(session.method)), Int("mtu", request.mtu));
  // Done before the next line moves the session away. Both maps need the entry, or packets from
  // the TUN would not find the session.
  sid_by_address_[session.address] = session.sid;
  sessions_.emplace(session.sid, std::move(session));
}

void GatewayEngine::Refuse(const PeerAddress& from, EncryptionMethod method, std::uint8_t code, const std::string& text,
                           const std::string& user, std::chrono::milliseconds extra_delay) {
  // The body is the code byte followed by the text without a terminator. SID and token are 0
  // because a refused client has no session.
  ByteBuffer body{code};
  body.insert(body.end(), text.begin(), text.end());
  SendControl(from, PacketHeader{PacketType::OpenReject, method, 0, 0}, body, extra_delay);
  if (user != build::kProbeUsername) {
    log_->Info("Open refused", String("user", user), Int("code", code), String("reason", text),
               String("peer", from.ToString()));
  }
}

GatewayEngine::Session* GatewayEngine::FindSession(const PacketHeader& header) {
  // Reuses the const lookup; the cast is allowed because this object is not const here.
  return const_cast<Session*>(std::as_const(*this).FindSession(header));
}

const GatewayEngine::Session* GatewayEngine::FindSession(const PacketHeader& header) const {
  const auto found = sessions_.find(header.sid);
  // A wrong token is treated like an unknown SID, so a datagram left over from an earlier session
  // does not reach a new one that drew the same number.
  if (found == sessions_.end() || found->second.token != header.token) return nullptr;
  return &found->second;
}

// Ends a session in both maps and returns its address to the pool. Callers looping over
// `sessions_` must stop or collect the SIDs first, because the erase invalidates their iterator.
void GatewayEngine::EndSession(std::uint16_t sid, const char* reason) {
  auto found = sessions_.find(sid);
  if (found == sessions_.end()) return;
  log_->Info("Session closed", Int("sid", sid), String("user", found->second.user),
             String("ip", FormatAddress(found->second.address)), String("reason", reason));
  sid_by_address_.erase(found->second.address);
  settings_.pool->Release(found->second.address);
  // Comes last, as the lines above still read the session through `found`.
  sessions_.erase(found);
}

void GatewayEngine::SendControl(const PeerAddress& to, const PacketHeader& header, ByteView body,
                                std::chrono::milliseconds extra_delay) {
  // The layout is header, signature, body, and the signature is computed from the header.
  ByteBuffer datagram(protocol::kHeaderSize + protocol::kSignatureSize + body.size());
  header.Encode(datagram.data());
  const protocol::Md5Digest signature = protocol::ComputeSignature(header);
  std::memcpy(datagram.data() + protocol::kHeaderSize, signature.data(), signature.size());
  // An empty view may have a null pointer, which memcpy must not be given even for 0 bytes.
  if (!body.empty()) std::memcpy(datagram.data() + protocol::kHeaderSize + signature.size(), body.data(), body.size());
  Send(to, datagram, extra_delay);
}

void GatewayEngine::Send(const PeerAddress& to, ByteView datagram, std::chrono::milliseconds extra_delay) {
  if (silent_) return;
  const auto delay = delay_ + extra_delay;
  if (delay.count() > 0) {
    // The bytes are copied, since `datagram` is often a view into `scratch_` that the next packet
    // overwrites.
    delayed_.push_back(Delayed{clock_.Now() + delay, to, ByteBuffer(datagram.begin(), datagram.end())});
    return;
  }
  output_.SendTo(to, datagram);
}

void GatewayEngine::OnTick() {
  const auto now = clock_.Now();
  if (garbage_left_ > 0 && now >= next_garbage_) SendGarbage();
  for (auto it = delayed_.begin(); it != delayed_.end();) {
    if (it->due <= now) {
      // Sent directly, because Send would delay it a second time. Datagrams that fall due during
      // silence are discarded, not kept for later.
      if (!silent_) output_.SendTo(it->peer, it->datagram);
      it = delayed_.erase(it);
    } else {
      ++it;
    }
  }
  // Expired sessions are collected first, since ending one inside the loop would erase from the
  // map being walked.
  std::vector<std::uint16_t> expired;
  for (auto& [sid, session] : sessions_) {
    if (now - session.shared->last_heard.load(std::memory_order_relaxed) > settings_.session_timeout) {
      expired.push_back(sid);
      continue;
    }
    // The time moves on even if Send drops the echo during silence, so no backlog builds up.
    if (now - session.last_echo >= settings_.echo_interval) {
      session.last_echo = now;
      const protocol::Packet echo = protocol::CreateEchoRequestPacket(session.sid, session.token, 0, 0, 0, session.method,
                                                                      clock_.WallNow());
      Send(session.peer, echo.Bytes());
    }
  }
  for (std::uint16_t sid : expired) EndSession(sid, "expired");
}

// The wait is capped at 250 ms, which is also how expiry gets noticed, as it is not among the
// times compared here. The result can lie in the past, meaning that a tick is due at once.
common::Clock::TimePoint GatewayEngine::NextDeadline() const {
  auto next = clock_.Now() + std::chrono::milliseconds(250);
  for (const Delayed& delayed : delayed_) next = std::min(next, delayed.due);
  if (garbage_left_ > 0) next = std::min(next, next_garbage_);
  for (const auto& [sid, session] : sessions_) next = std::min(next, session.last_echo + settings_.echo_interval);
  return next;
}

std::string GatewayEngine::Apply(const FaultCommand& fault) {
  // The lambda is compiled once per command type, and `if constexpr` keeps just the matching
  // branch. Status returns its JSON early; the other commands fall through to the log line and
  // "ok".
  return std::visit(
      [this](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Silent>) {
          silent_ = c.on;
        } else if constexpr (std::is_same_v<C, command::Drop>) {
          drop_percent_ = c.percent;
        } else if constexpr (std::is_same_v<C, command::Delay>) {
          delay_ = std::chrono::milliseconds(c.milliseconds);
        } else if constexpr (std::is_same_v<C, command::RefuseNext>) {
          refuse_next_ = c;
        } else if constexpr (std::is_same_v<C, command::Reset>) {
          // Datagrams already in the delay queue keep their due time, and sessions stay open.
          silent_ = false, drop_percent_ = 0, delay_ = {}, refuse_next_.reset(), garbage_left_ = 0;
        } else if constexpr (std::is_same_v<C, command::Status>) {
          return StatusText();
        } else if constexpr (std::is_same_v<C, command::Garbage>) {
          // Counts add up: a second command before the first has finished extends the run. The
          // first burst goes out at once, the rest from OnTick.
          garbage_left_ += c.count;
          SendGarbage();
        } else if constexpr (std::is_same_v<C, command::CloseAll>) {
          // The SIDs are kept aside so that sessions are erased only after the loop. They end even
          // if silence suppresses the CLOSE.
          std::vector<std::uint16_t> sids;
          for (const auto& [sid, session] : sessions_) {
            sids.push_back(sid);
            SendControl(session.peer, PacketHeader{PacketType::Close, session.method, sid, session.token}, {});
          }
          for (std::uint16_t sid : sids) EndSession(sid, "closed by gateway");
        } else {
          for (const auto& [sid, session] : sessions_) {
            if constexpr (std::is_same_v<C, command::WrongSid>) {
              // The cast wraps, so SID 65535 is followed by 0. The echo is built for that SID, so
              // only the SID is wrong.
              const auto echo = protocol::CreateEchoRequestPacket(static_cast<std::uint16_t>(sid + 1), session.token, 0,
                                                                  0, 0, session.method, clock_.WallNow());
              Send(session.peer, echo.Bytes());
            } else if constexpr (std::is_same_v<C, command::BadSignature>) {
              auto echo = protocol::CreateEchoRequestPacket(sid, session.token, 0, 0, 0, session.method, clock_.WallNow());
              // The signature comes first in the data, and inverting its first byte is certain to
              // change it.
              echo.data[0] ^= 0xFF;
              Send(session.peer, echo.Bytes());
            }
          }
        }
        log_->Info("Control command applied", String("reply", "ok"));
        return "ok";
      },
      fault);
}

// Malformed datagrams go out in bursts of kGarbageBurst per tick, a tick a millisecond while any
// are left: a burst fits the peer's socket buffer, so they reach its code instead of being dropped
// by its kernel.
void GatewayEngine::SendGarbage() {
  const int burst = std::min(garbage_left_, kGarbageBurst);
  for (const auto& [sid, session] : sessions_) {
    // The index runs on across bursts, so the rotation of kinds continues where the last burst
    // stopped.
    for (int i = 0; i < burst; ++i) Send(session.peer, GarbageFor(session, garbage_sent_ + i));
  }
  // Subtracted once per burst and not per session, so each session gets the full count. It also
  // runs down when there are no sessions.
  garbage_left_ -= burst;
  garbage_sent_ += burst;
  next_garbage_ = clock_.Now() + std::chrono::milliseconds(1);
}

// Four kinds in turn: short noise, long noise, this session's header (any type but CLOSE, which
// SID and token alone make genuine) before noise, and a signed ECHOREQ of the session cut short.
protocol::ByteBuffer GatewayEngine::GarbageFor(const Session& session, int index) {
  const auto noise = [this](ByteBuffer& bytes, std::size_t from) {
    for (std::size_t i = from; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(random_());
  };
  ByteBuffer datagram;
  switch (index % 4) {
    // 0 to 63 bytes, so the datagram can be empty.
    case 0: datagram.resize(random_() % 64), noise(datagram, 0); break;
    // 64 plus at most 1436 gives 64 to 1500 bytes.
    case 1: datagram.resize(64 + random_() % 1437), noise(datagram, 0); break;
    case 2: {
      auto type = static_cast<PacketType>(random_() % 64);
      if (type == PacketType::Close) type = PacketType::EchoRequest;
      // Up to 79 bytes of noise follow a genuine header, so these datagrams get past the header
      // parsing.
      datagram.resize(protocol::kHeaderSize + random_() % 80);
      PacketHeader{type, session.method, session.sid, session.token}.Encode(datagram.data());
      noise(datagram, protocol::kHeaderSize);
      break;
    }
    default: {
      const ByteBuffer echo = protocol::CreateEchoRequestPacket(session.sid, session.token, 0, 0, 0, session.method,
                                                                clock_.WallNow())
                                  .Bytes();
      // The cut keeps between 0 and size - 1 bytes, so at least the last one is missing.
      datagram.assign(echo.begin(), echo.begin() + static_cast<std::ptrdiff_t>(random_() % echo.size()));
    }
  }
  return datagram;
}

std::string GatewayEngine::StatusText() const {
  nlohmann::json sessions = nlohmann::json::array();
  for (const auto& [sid, session] : sessions_) {
    sessions.push_back({{"sid", sid}, {"user", session.user}, {"ip", FormatAddress(session.address)},
                        {"peer", session.peer.ToString()}, {"method", protocol::String(session.method)}});
  }
  // The fragment figure is derived from the next id and equals the number of split packets when
  // ids start at 1.
  nlohmann::json status = {{"sessions", sessions},
                           {"silent", silent_},
                           {"drop_percent", drop_percent_},
                           {"delay_ms", delay_.count()},
                           {"refuse_next", refuse_next_.has_value()},
                           {"garbage_pending", garbage_left_},
                           {"fragmented_packets", next_fragment_id_ - 1}};
  return status.dump();
}

}  // namespace zelvane::gateway
