// Received datagrams: header parse, signature check, re-encoding and the log form.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/packet.h"

using namespace zelvane::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView datagram(data, size);
  auto packet = ParsePacket(datagram);
  if (!packet) {
    if (size >= kHeaderSize) std::abort();  // only short datagrams may fail
    return 0;
  }
  // Parsing then encoding gives the datagram back, byte for byte.
  const ByteBuffer wire = packet->Bytes();
  if (wire.size() != size || std::memcmp(wire.data(), data, size) != 0) std::abort();
  if (NeedsSignatureVerification(packet->header.type) && HasValidSignature(packet->header, packet->data)) {
    // A valid signature is exactly the header's own.
    const Md5Digest expected = ComputeSignature(packet->header);
    if (std::memcmp(expected.data(), packet->data.data(), expected.size()) != 0) std::abort();
  }
  (void)String(*packet);
  (void)getPacketTypeName(packet->header.type);
  return 0;
}
