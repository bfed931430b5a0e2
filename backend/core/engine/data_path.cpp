// Data path: the three send operations, the receive task and the adapter reader.
//
//   adapter --Read--> runTunReader --SendData--> [DATA/DATAENC] --> gateway
//   gateway --> receivePackets --parse, signature, session check--> handlers / adapter Write
//
// A datagram that fails a check is dropped and counted; the log gets a warning per source at most
// once a second, carrying the count, since anyone who forges the gateway's address decides how
// many there are.
//
// Buffers are reused: the receive task reads into one buffer for its whole life and the
// adapter reader builds each outgoing datagram in place (header, then the IP packet encrypted
// behind it), so a packet costs no allocation on either path.

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/detailed_error.h"
#include "common/linked_stop.h"
#include "engine/manager.h"

namespace zelvane::engine {

using common::Any;
using common::Error;
using common::ErrorCode;
using common::Field;
using common::Int;
using common::String;
using protocol::PacketType;

namespace {

constexpr std::size_t kReceiveBuffer = 2000;
constexpr std::size_t kReceiveBatch = 32;
constexpr std::size_t kSendBatch = 32;
constexpr std::size_t kTunBuffer = 4096;

}  // namespace

common::Error Manager::writeDatagrams(std::span<const std::span<const std::uint8_t>> datagrams,
                                     const char* failure_log, bool count_upload) {
  const auto attempt = CurrentAttempt();
  if (!attempt || !attempt->socket) return common::MakeError("connection is closed");
  Error first_failure;
  std::size_t next = 0;
  while (next < datagrams.size()) {
    const auto outcome = attempt->socket->SendBatch(datagrams.subspan(next));
    std::size_t bytes = 0;
    for (const auto datagram : datagrams.subspan(next, outcome.sent)) bytes += datagram.size();
    bytes_sent_.fetch_add(bytes, std::memory_order_relaxed);
    packets_sent_.fetch_add(outcome.sent, std::memory_order_relaxed);
    if (count_upload) total_upload_.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
    next += outcome.sent;
    if (!outcome.error) break;
    // That datagram is lost, as a single send's would be; the rest of the batch still goes.
    log_->Error(failure_log, Field{"error", outcome.error}, Any("packet_size", datagrams[next].size()));
    handleNetworkSendError(outcome.error);
    if (!first_failure) first_failure = common::WrapError("failed to send packet", outcome.error);
    ++next;
  }
  return first_failure;
}

common::Error Manager::SendData(std::span<const std::uint8_t> ip_packet) {
  const std::span<const std::uint8_t> one[] = {ip_packet};
  return SendDataBatch(one);
}

common::Error Manager::SendDataBatch(std::span<const std::span<const std::uint8_t>> ip_packets) {
  if (!state_machine_ || state_machine_->GetState() != ConnectionState::Data) return common::MakeError("not connected");
  const auto attempt = CurrentAttempt();
  if (!attempt || !attempt->socket) return common::MakeError("connection is closed");
  const protocol::Encryptor& encryptor = *attempt->encryptor;
  const bool plain = encryptor.Method() == protocol::EncryptionMethod::None;
  const auto [sid, token] = state_machine_->GetSessionInfo();
  const protocol::PacketHeader header{plain ? PacketType::Data : PacketType::DataEncrypted, encryptor.Method(), sid, token};

  // Each datagram is built in place in its own slot: header, then the packet encrypted straight
  // behind it. The slots live as long as the thread.
  thread_local std::vector<std::vector<std::uint8_t>> slots;
  thread_local std::vector<std::span<const std::uint8_t>> datagrams;
  if (slots.size() < ip_packets.size()) slots.resize(ip_packets.size());
  datagrams.clear();
  for (std::size_t i = 0; i < ip_packets.size(); ++i) {
    auto& slot = slots[i];
    const std::size_t needed = protocol::kHeaderSize + encryptor.EncryptedSize(ip_packets[i].size());
    if (slot.size() < needed) slot.resize(std::max<std::size_t>(needed, kTunBuffer + 64));
    header.Encode(slot.data());
    const std::size_t written =
        encryptor.EncryptInto(ip_packets[i], std::span<std::uint8_t>(slot).subspan(protocol::kHeaderSize));
    datagrams.emplace_back(slot.data(), protocol::kHeaderSize + written);
  }
  return writeDatagrams(datagrams, "Failed to send packet to network", true);
}

common::Error Manager::sendPacket(const protocol::Packet& packet) {
  const auto bytes = packet.Bytes();
  const std::span<const std::uint8_t> one[] = {bytes};
  return writeDatagrams(one, "Failed to send packet", false);
}

common::Error Manager::sendPacketInternal(const protocol::Packet& packet) {
  const auto attempt = CurrentAttempt();
  if (!attempt || !attempt->socket) {
    return common::NewWithCodeIn(ErrorCode::ConnectionClosed, "connection", "send_packet", "connection is closed");
  }
  const auto bytes = packet.Bytes();
  auto sent = attempt->socket->Send(bytes);
  if (!sent) {
    log_->Error("Failed to send packet internally", Field{"error", sent.GetError()}, Any("packet_size", bytes.size()),
                String("packet_type", fmt::format("0x{:02X}", static_cast<int>(packet.header.type))));
    handleNetworkSendError(sent.GetError());
    return common::WrapWithCodeIn(ErrorCode::NetworkError, sent.GetError(), "connection", "send_packet",
                                  "failed to send packet");
  }
  bytes_sent_.fetch_add(*sent, std::memory_order_relaxed);
  packets_sent_.fetch_add(1, std::memory_order_relaxed);
  return Error();
}

template <class Reason>
void Manager::dropMalformedDatagram(const std::string& source, const Reason& reason) {
  const auto count = malformed_log_.Admit(source, deps_.clock->Now());
  if (!count) return;
  log_->Warn("Dropped malformed datagrams", String("source", source), String("reason", reason()),
             Int("count", static_cast<std::int64_t>(*count)));
}

common::Error Manager::receivePackets(std::stop_token stop, std::shared_ptr<platform::DatagramSocket> socket,
                                      std::string source) {
  using Status = platform::DatagramSocket::ReceiveStatus;
  // A batch of slots, each one byte longer than any datagram we accept: a longer one is reported
  // with its real length (and dropped as malformed) instead of being cut into a corrupt packet.
  constexpr std::size_t kSlot = kReceiveBuffer + 1;
  std::vector<std::uint8_t> storage(kReceiveBatch * kSlot);
  std::array<std::span<std::uint8_t>, kReceiveBatch> buffers;
  for (std::size_t i = 0; i < kReceiveBatch; ++i) buffers[i] = std::span<std::uint8_t>(storage).subspan(i * kSlot, kSlot);
  std::array<platform::DatagramSocket::Received, kReceiveBatch> datagrams;
  while (!stop.stop_requested()) {
    auto batch = socket->ReceiveBatch(buffers, datagrams, deps_.timings.read_deadline);
    if (batch.status == Status::Timeout) continue;
    if (batch.status == Status::Closed) return Error();
    if (batch.status == Status::Failed) {
      const std::string text = batch.error.Text();
      if (text.find("use of closed network connection") != std::string::npos ||
          text.find("connection closed") != std::string::npos) {
        return Error();
      }
      handleNetworkReceiveError(batch.error);
      log_->Error("Failed to read packet from network", Field{"error", batch.error});
      state_machine_->SetError(10, "failed to read packet: " + text);
      return common::WrapError("failed to read packet", batch.error);
    }
    for (std::size_t i = 0; i < batch.count; ++i) {
      const auto& received = datagrams[i];
      total_download_.fetch_add(static_cast<std::int64_t>(received.size), std::memory_order_relaxed);
      bytes_received_.fetch_add(received.size, std::memory_order_relaxed);
      packets_received_.fetch_add(1, std::memory_order_relaxed);
      if (received.size > kReceiveBuffer || received.truncated) {
        dropMalformedDatagram(source, [&] {
          return fmt::format("datagram of {} bytes, longer than {}", received.size, kReceiveBuffer);
        });
        continue;
      }
      if (!handleDatagram(buffers[i].first(received.size), source)) {
        flushTunWrites();
        return Error();
      }
    }
    flushTunWrites();
  }
  return Error();
}

void Manager::flushTunWrites() {
  const auto device = Device();
  if (!device) return;
  if (Error error = device->FlushWrites()) {
    log_->Error("Failed to write packets to TUN device", Field{"error", error});
    handleTunWriteError(error);
  }
}

bool Manager::handleDatagram(std::span<const std::uint8_t> datagram, const std::string& source) {
  auto packet = protocol::ParsePacket(datagram);
  if (!packet) {
    dropMalformedDatagram(source, [&] { return packet.GetError().Text(); });
    return true;
  }
  const PacketType type = packet->header.type;
  const auto drop = [&](const char* what) {
    dropMalformedDatagram(source, [&] { return fmt::format("{} packet {}", protocol::getPacketTypeName(type), what); });
    return true;
  };
  if (protocol::NeedsSignatureVerification(type)) {
    if (packet->data.size() < protocol::kSignatureSize) return drop("too short for its signature");
    const auto candidate = std::span<const std::uint8_t>(packet->data).first(protocol::kSignatureSize);
    if (!protocol::VerifySignature(*packet, candidate)) return drop("with an invalid signature");
  }
  if (state_machine_->GetState() == ConnectionState::Data) {
    const auto [sid, token] = state_machine_->GetSessionInfo();
    if (packet->header.sid != sid || packet->header.token != token) return drop("of another session");
  }
  state_machine_->UpdateHeartbeat();

  const auto dispatch = [&](const char* failure) {
    if (Error error = state_machine_->HandlePacket(*packet)) log_->Error(failure, Field{"error", error});
  };
  const auto drop_if_failed = [&](const Error& error) {
    if (error) dropMalformedDatagram(source, [&] { return error.Text(); });
  };
  switch (type) {
    case PacketType::OpenReject: dispatch("Failed to handle OpenReject packet"); break;
    case PacketType::OpenAck: dispatch("Failed to handle OpenAck packet"); break;
    case PacketType::Data:
    case PacketType::Data6: handleDataPacket(packet->header, packet->data); break;
    case PacketType::EchoRequest: dispatch("Failed to handle EchoRequest packet"); break;
    case PacketType::EchoResponse: dispatch("Failed to handle EchoResponse packet"); break;
    case PacketType::Close:
      log_->Info("Received Close packet, disconnecting");
      dispatch("Failed to handle Close packet");
      return false;
    case PacketType::DataEncrypted:
    case PacketType::DataEncryptedDuplicate: drop_if_failed(handleEncryptedDataPacket(*packet)); break;
    case PacketType::IpFragment:
    case PacketType::IpFragment6: drop_if_failed(handleFragmentPacket(*packet)); break;
    default: drop("of an unknown type");
  }
  return true;
}

void Manager::handleDataPacket(const protocol::PacketHeader& header, std::span<const std::uint8_t> ip_packet) {
  const auto device = Device();
  if (!device) return;
  if (!device->IsUp()) {
    log_->Error("TUN device is not up, cannot write packet", Any("size", ip_packet.size()),
                Int("type", static_cast<int>(header.type)));
    return;
  }
  if (auto written = device->Write(ip_packet); !written) {
    log_->Error("Failed to write packet to TUN device", Field{"error", written.GetError()}, Any("size", ip_packet.size()),
                Int("type", static_cast<int>(header.type)), String("type_name", protocol::getPacketTypeName(header.type)));
    handleTunWriteError(written.GetError());
  }
}

common::Error Manager::handleEncryptedDataPacket(protocol::Packet& packet) {
  const auto attempt = CurrentAttempt();
  if (!attempt) return Error();
  auto plain = attempt->encryptor->DecryptPacketInPlace(packet);
  if (!plain) return common::WrapError("failed to decrypt packet", plain.GetError());
  handleDataPacket(packet.header, std::span<const std::uint8_t>(packet.data.data(), *plain));
  return Error();
}

common::Error Manager::handleFragmentPacket(const protocol::Packet& packet) {
  auto fragment = protocol::ParseFragmentView(packet.data);
  if (!fragment) {
    return common::WrapError(fmt::format("failed to parse {} packet of {} bytes",
                                         protocol::getPacketTypeName(packet.header.type), packet.data.size()),
                             fragment.GetError());
  }
  thread_local std::vector<std::uint8_t> joined(2 * protocol::kMaxFragmentLength);
  const auto length = fragments_.AddFragment(*fragment, joined);
  if (!length) return Error();
  const auto device = Device();
  if (!device || !device->IsUp()) return Error();
  if (auto written = device->Write(std::span<const std::uint8_t>(joined.data(), *length)); !written) {
    log_->Error("Failed to write reassembled packet to TUN device", Field{"error", written.GetError()},
                Any("length", *length));
    handleTunWriteError(written.GetError());
  }
  return Error();
}

std::shared_ptr<Manager::Attempt> Manager::liveSession() const {
  // The attempt first: a DATA state read after it is its own session's or a later one's, and a
  // later session means this attempt was cancelled. Its socket was set before its DATA.
  auto attempt = CurrentAttempt();
  if (!attempt || state_machine_->GetState() != ConnectionState::Data || attempt->stop.stop_requested()) return nullptr;
  return attempt->socket ? attempt : nullptr;
}

bool Manager::waitForSession(const std::stop_token& stop) {
  if (liveSession()) return !stop.stop_requested();
  std::unique_lock lock(reader_mutex_);
  return session_up_.wait(lock, stop, [&] { return liveSession() != nullptr; }) && !stop.stop_requested();
}

// One reader for the life of the manager. It reads only while a session is live, and what it has
// read is sent by whichever session is live when it sends: packets taken as a session ends wait
// in the reader's buffer for the next session, and nothing the host sends between sessions is
// taken from the adapter at all.
common::Error Manager::runTunReader(std::stop_token stop) {
  // Under load the reader takes what the host has queued, up to a batch, and sends it at once.
  std::vector<std::uint8_t> storage(kSendBatch * kTunBuffer);
  std::array<std::span<const std::uint8_t>, kSendBatch> packets;
  std::size_t held = 0;  // packets read and not yet sent
  while (waitForSession(stop)) {
    const auto device = Device();
    if (!device) {
      log_->Error("TUN device not available, this is a critical error");
      common::SleepFor(stop, deps_.timings.read_deadline);
      continue;
    }
    while (!stop.stop_requested()) {
      if (held == 0) {
        bool failed = false;
        while (held < kSendBatch) {
          // The first read waits, boundedly, so the reader notices the end of its session even
          // when the host is quiet; the others only take what is already there.
          const auto wait = held == 0 ? deps_.timings.read_deadline : std::chrono::milliseconds(0);
          const auto buffer = std::span<std::uint8_t>(storage).subspan(held * kTunBuffer, kTunBuffer);
          auto read = device->Read(buffer, wait);
          if (!read) {
            failed = true;
            // A stop wakes a waiting read with an error (the adapter was closed after the
            // session): nothing failed.
            if (!stop.stop_requested() && liveSession()) {
              log_->Warn("Error reading from TUN device, will retry", Field{"error", read.GetError()});
            }
            break;
          }
          if (*read == 0) break;
          // The session carries IPv4 only: what else the host routes into the adapter (IPv6 that
          // mode "all" blocks on Windows, the kernel's own IPv6 chatter) ends here.
          if ((buffer[0] >> 4) != 4) continue;
          packets[held++] = buffer.first(*read);
        }
        if (failed && held == 0) {
          common::SleepFor(stop, deps_.timings.tun_read_retry);
          break;  // the adapter is taken again
        }
        if (held == 0) {
          if (!liveSession()) break;
          continue;
        }
      }
      if (!liveSession()) break;  // what was read waits for the next session
      if (Error error = SendDataBatch(std::span(packets).first(held))) {
        if (error.Text().find("not connected") != std::string::npos) break;  // it ended meanwhile; kept
        log_->Error("Failed to send data from TUN device", Field{"error", error}, Any("packets", held));
      }
      held = 0;
    }
  }
  log_->Debug("TUN reader stopping");
  return Error();
}

}  // namespace zelvane::engine
