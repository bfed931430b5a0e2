// The data path must not allocate per packet: these tests count heap allocations made while the
// buffer forms of encryption, decryption, header parsing and fragment reassembly run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "protocol/encryptor.h"
#include "protocol/fragment.h"
#include "protocol/packet.h"

namespace {
// Kept per thread, so allocations on other threads neither count nor race with the test.
thread_local bool g_counting = false;
thread_local std::size_t g_allocations = 0;
}  // namespace

// Replaces the global operator for the whole program, and the default array form calls it too.
// malloc may return null for size 0, which would look like a failure, so one byte is asked for.
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both the plain and the sized delete must
// hand it to free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace zelvane::protocol {
namespace {

// Allocations made by `body`.
template <class Body>
std::size_t AllocationsOf(Body&& body) {
  g_allocations = 0;
  g_counting = true;
  // An ASSERT that fails in a lambda leaves just the lambda, so counting is still switched off
  // afterwards.
  body();
  g_counting = false;
  return g_allocations;
}

TEST(HotPathAllocationTest, BufferFormsAllocateNothing) {
  for (auto method : {EncryptionMethod::None, EncryptionMethod::Xor, EncryptionMethod::Aes}) {
    const auto encryptor = std::move(*NewEncryptor(method, "user", "password", nullptr));
    // All buffers exist before counting starts. 2048 bytes hold the 8-byte header and the 1408
    // bytes that AES makes of 1400.
    ByteBuffer ip_packet(1400, 0x45);
    ByteBuffer datagram(2048);
    ByteBuffer received(2048);
    const std::size_t allocations = AllocationsOf([&] {
      for (int i = 0; i < 100; ++i) {
        PacketHeader{PacketType::DataEncrypted, method, 1, 2}.Encode(datagram.data());
        const std::size_t written = encryptor->EncryptInto(ip_packet, MutableByteView(datagram).subspan(kHeaderSize));
        const ByteView wire(datagram.data(), kHeaderSize + written);
        auto header = ParsePacketHeader(wire);
        auto plain = encryptor->DecryptInto(wire.subspan(kHeaderSize), received);
        ASSERT_TRUE(header.Ok());
        ASSERT_TRUE(plain.Ok());
      }
    });
    EXPECT_EQ(allocations, 0u) << "method " << static_cast<int>(method);
    // The counter sees allocations: the convenience form makes a new buffer.
    EXPECT_GT(AllocationsOf([&] { (void)encryptor->Encrypt(ip_packet); }), 0u);
  }
}

TEST(HotPathAllocationTest, FragmentReassemblyIntoABufferAllocatesNothing) {
  common::ManualClock clock;
  FragmentQueue queue(nullptr, clock);
  // The fill covers the whole vector, and the stores below then overwrite the first eight bytes
  // with id and control word.
  ByteBuffer first(8 + 1000, 0xA1), second(8 + 400, 0xB2);
  StoreBigEndian32(first.data(), 7);
  // Length 1000, offset 0 and no end-of-packet flag; the second part sets bit 31 and length 400.
  StoreBigEndian32(first.data() + 4, 1000u << 7);
  StoreBigEndian32(second.data(), 7);
  StoreBigEndian32(second.data() + 4, (1u << 31) | (400u << 7));
  ByteBuffer joined(2 * kMaxFragmentLength);
  std::size_t total = 0;
  const std::size_t allocations = AllocationsOf([&] {
    // Each round completes its pair and so frees the place for id 7 again. The clock stands still,
    // so no part grows stale.
    for (int i = 0; i < 100; ++i) {
      EXPECT_FALSE(queue.AddFragment(*ParseFragmentView(first), joined));
      total += queue.AddFragment(*ParseFragmentView(second), joined).value_or(0);
    }
  });
  // Shows that the 100 joins of 1000 + 400 bytes really took place, since a queue that dropped the
  // parts might allocate nothing either.
  EXPECT_EQ(total, 100u * 1400);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
}  // namespace zelvane::protocol
