// Data path: the three send operations, the receive task and the adapter reader.
//
//   adapter --Read--> runTunReader --SendData--> [DATA/DATAENC] --> gateway
//   gateway --> receivePackets --parse, signature, session check--> handlers / adapter Write
//
// Buffers are reused: the receive task reads into one buffer for its whole life and the
// adapter reader builds each outgoing datagram in place (header, then the IP packet encrypted
// behind it), so a packet costs no allocation on either path.

#include <algorithm>

#include <fmt/format.h>

#include "common/detailed_error.h"
#include "common/hex.h"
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
constexpr std::size_t kTunBuffer = 4096;

}  // namespace

common::Error Manager::writeDatagram(std::span<const std::uint8_t> datagram, const char* failure_log, bool count_upload) {
  const auto attempt = CurrentAttempt();
  if (!attempt || !attempt->socket) return common::MakeError("connection is closed");
  auto sent = attempt->socket->Send(datagram);
  if (!sent) {
    log_->Error(failure_log, Field{"error", sent.GetError()}, Any("packet_size", datagram.size()));
    handleNetworkSendError(sent.GetError());
    return common::WrapError("failed to send packet", sent.GetError());
  }
  bytes_sent_.fetch_add(*sent, std::memory_order_relaxed);
  packets_sent_.fetch_add(1, std::memory_order_relaxed);
  if (count_upload) total_upload_.fetch_add(static_cast<std::int64_t>(*sent), std::memory_order_relaxed);
  return Error();
}

common::Error Manager::SendData(std::span<const std::uint8_t> ip_packet) {
  if (!state_machine_ || state_machine_->GetState() != ConnectionState::Data) return common::MakeError("not connected");
  const auto attempt = CurrentAttempt();
  if (!attempt || !attempt->socket) return common::MakeError("connection is closed");
  const protocol::Encryptor& encryptor = *attempt->encryptor;
  const bool plain = encryptor.Method() == protocol::EncryptionMethod::None;
  const auto [sid, token] = state_machine_->GetSessionInfo();
  const protocol::PacketHeader header{plain ? PacketType::Data : PacketType::DataEncrypted, encryptor.Method(), sid, token};

  // The datagram is built in place: header, then the packet encrypted straight behind it.
  thread_local std::vector<std::uint8_t> datagram;
  const std::size_t needed = protocol::kHeaderSize + encryptor.EncryptedSize(ip_packet.size());
  if (datagram.size() < needed) datagram.resize(std::max<std::size_t>(needed, kTunBuffer + 64));
  header.Encode(datagram.data());
  const std::size_t written =
      encryptor.EncryptInto(ip_packet, std::span<std::uint8_t>(datagram).subspan(protocol::kHeaderSize));
  return writeDatagram(std::span<const std::uint8_t>(datagram.data(), protocol::kHeaderSize + written),
                       "Failed to send packet to network", true);
}

common::Error Manager::sendPacket(const protocol::Packet& packet) {
  return writeDatagram(packet.Bytes(), "Failed to send packet", false);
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

common::Error Manager::receivePackets(std::stop_token stop, std::shared_ptr<platform::DatagramSocket> socket) {
  using Status = platform::DatagramSocket::ReceiveStatus;
  // Room for the largest datagram UDP can carry, so that an oversized one is read whole and
  // dropped with a log line instead of being cut into a corrupt IP packet.
  std::vector<std::uint8_t> buffer(65536);
  while (!stop.stop_requested()) {
    const auto received = socket->Receive(buffer, deps_.timings.read_deadline);
    if (received.status == Status::Timeout) continue;
    if (received.status == Status::Closed) return Error();
    if (received.status == Status::Failed) {
      const std::string text = received.error.Text();
      if (text.find("use of closed network connection") != std::string::npos ||
          text.find("connection closed") != std::string::npos) {
        return Error();
      }
      handleNetworkReceiveError(received.error);
      log_->Error("Failed to read packet from network", Field{"error", received.error});
      state_machine_->SetError(10, "failed to read packet: " + text);
      return common::WrapError("failed to read packet", received.error);
    }
    total_download_.fetch_add(static_cast<std::int64_t>(received.size), std::memory_order_relaxed);
    bytes_received_.fetch_add(received.size, std::memory_order_relaxed);
    packets_received_.fetch_add(1, std::memory_order_relaxed);
    if (received.size > kReceiveBuffer || received.truncated) {
      log_->Warn("Dropped oversized datagram", Any("length", received.size), Any("limit", kReceiveBuffer));
      continue;
    }

    auto packet = protocol::ParsePacket(std::span<const std::uint8_t>(buffer.data(), received.size));
    if (!packet) {
      log_->Error("Failed to parse packet", Field{"error", packet.GetError()});
      continue;
    }
    const PacketType type = packet->header.type;
    if (protocol::NeedsSignatureVerification(type)) {
      if (packet->data.size() < protocol::kSignatureSize) {
        log_->Error("Non-data packet too short for signature verification", Int("type", static_cast<int>(type)),
                    String("type_name", protocol::getPacketTypeName(type)), Any("length", packet->data.size()));
        continue;
      }
      const auto candidate = std::span<const std::uint8_t>(packet->data).first(protocol::kSignatureSize);
      if (!protocol::VerifySignature(*packet, candidate)) {
        log_->Error("Invalid packet signature", Int("type", static_cast<int>(type)),
                    String("type_name", protocol::getPacketTypeName(type)), String("packet", protocol::String(*packet)),
                    String("signature_hex", common::HexString(candidate)));
        continue;
      }
    }
    if (state_machine_->GetState() == ConnectionState::Data) {
      const auto [sid, token] = state_machine_->GetSessionInfo();
      if (packet->header.sid != sid || packet->header.token != token) {
        log_->Warn("Invalid session ID or token", Int("expected_sid", sid), Int("received_sid", packet->header.sid),
                   Any("expected_token", token), Any("received_token", packet->header.token));
        continue;
      }
    }
    state_machine_->UpdateHeartbeat();

    const auto dispatch = [&](const char* failure) {
      if (Error error = state_machine_->HandlePacket(*packet)) log_->Error(failure, Field{"error", error});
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
        return Error();
      case PacketType::DataEncrypted:
      case PacketType::DataEncryptedDuplicate: handleEncryptedDataPacket(*packet); break;
      case PacketType::IpFragment:
      case PacketType::IpFragment6: handleFragmentPacket(*packet); break;
      default:
        log_->Warn("Unknown packet type", Int("type", static_cast<int>(type)), String("packet", protocol::String(*packet)));
    }
  }
  return Error();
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

void Manager::handleEncryptedDataPacket(protocol::Packet& packet) {
  const auto attempt = CurrentAttempt();
  if (!attempt) return;
  auto plain = attempt->encryptor->DecryptPacketInPlace(packet);
  if (!plain) {
    log_->Error("Failed to decrypt packet", Field{"error", plain.GetError()});
    return;
  }
  handleDataPacket(packet.header, std::span<const std::uint8_t>(packet.data.data(), *plain));
}

void Manager::handleFragmentPacket(const protocol::Packet& packet) {
  auto fragment = protocol::ParseFragmentView(packet.data);
  if (!fragment) {
    log_->Error("Failed to parse fragment packet", Field{"error", fragment.GetError()},
                Int("type", static_cast<int>(packet.header.type)),
                String("type_name", protocol::getPacketTypeName(packet.header.type)), Any("data_length", packet.data.size()));
    return;
  }
  thread_local std::vector<std::uint8_t> joined(2 * protocol::kMaxFragmentLength);
  const auto length = fragments_.AddFragment(*fragment, joined);
  if (!length) return;
  const auto device = Device();
  if (!device || !device->IsUp()) return;
  if (auto written = device->Write(std::span<const std::uint8_t>(joined.data(), *length)); !written) {
    log_->Error("Failed to write reassembled packet to TUN device", Field{"error", written.GetError()},
                Any("length", *length));
    handleTunWriteError(written.GetError());
  }
}

common::Error Manager::runTunReader(std::stop_token stop) {
  const auto device = Device();
  if (!device) return common::MakeError("TUN device not available, this is a critical error");
  if (!state_machine_ || state_machine_->GetState() != ConnectionState::Data) return common::MakeError("not connected");
  const auto connected = [&] {
    const auto attempt = CurrentAttempt();
    return state_machine_->GetState() == ConnectionState::Data && attempt && attempt->socket;
  };
  std::vector<std::uint8_t> buffer(kTunBuffer);
  while (!stop.stop_requested()) {
    if (!connected()) {
      log_->Debug("Connection state changed, TUN reader stopping");
      return Error();
    }
    // Bounded waits, so the reader notices the end of its session even when the host is quiet.
    auto read = device->Read(buffer, deps_.timings.read_deadline);
    if (read && *read == 0) continue;
    if (!read) {
      log_->Warn("Error reading from TUN device, will retry", Field{"error", read.GetError()});
      common::SleepFor(stop, deps_.timings.tun_read_retry);
      continue;
    }
    if (stop.stop_requested() || !connected()) {
      log_->Debug("Connection state changed, TUN reader stopping");
      return Error();
    }
    if (Error error = SendData(std::span<const std::uint8_t>(buffer.data(), *read))) {
      if (error.Text().find("not connected") != std::string::npos) {
        log_->Debug("Connection closed, TUN reader stopping");
        return Error();
      }
      log_->Error("Failed to send data from TUN device", Field{"error", error}, Any("size", *read));
    }
  }
  log_->Debug("TUN reader context cancelled, stopping");
  return Error();
}

}  // namespace zelvane::engine
