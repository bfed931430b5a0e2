#include "platform/datagram_socket.h"

namespace zelvane::platform {

DatagramSocket::SentBatch DatagramSocket::SendBatch(std::span<const std::span<const std::uint8_t>> datagrams) {
  SentBatch outcome;
  for (const auto datagram : datagrams) {
    auto sent = Send(datagram);
    if (!sent) {
      outcome.error = sent.GetError();
      break;
    }
    ++outcome.sent;
  }
  return outcome;
}

DatagramSocket::ReceivedBatch DatagramSocket::ReceiveBatch(std::span<const std::span<std::uint8_t>> buffers,
                                                           std::span<Received> datagrams,
                                                           std::chrono::milliseconds timeout) {
  if (buffers.empty() || datagrams.empty()) return {ReceiveStatus::Ok, 0, common::Error()};
  Received received = Receive(buffers.front(), timeout);
  if (received.status != ReceiveStatus::Ok) return {received.status, 0, std::move(received.error)};
  datagrams.front() = std::move(received);
  return {ReceiveStatus::Ok, 1, common::Error()};
}

}  // namespace zelvane::platform
