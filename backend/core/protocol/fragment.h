#pragma once

// IP fragments (IPFRAG, IPFRAG6). The gateway may split an IP packet that does not fit one datagram
// into two; the data part of each (never signed, never encrypted) is
//
//   0               4               8
//   +---------------+---------------+--------------------------
//   | ID (BE32)     | control (BE32)| fragment bytes ...
//   +---------------+---------------+--------------------------
//   control: bit 31 EOP (ends the packet) | bits 30-18 Offset (logged only) |
//            bits 17-7 Length (1..2047)   | bits 6-0 unused
//
// FragmentQueue keeps the first part of a packet in one of 8 fixed buckets for up to 100 ms and
// returns the joined packet when the second part arrives. No map, no timer: expiry is checked only
// when a bucket is inspected. Used by the receive task alone, so it takes no lock.

#include <array>
#include <cstdint>
#include <optional>

#include "common/clock.h"
#include "common/error.h"
#include "common/logger.h"
#include "protocol/bytes.h"

namespace zelvane::protocol {

inline constexpr std::size_t kFragmentHeaderSize = 8;
inline constexpr std::size_t kMaxFragmentLength = 2047;
inline constexpr std::size_t kFragmentBuckets = 8;
inline constexpr std::chrono::milliseconds kFragmentLifetime{100};

struct IPFragment {
  std::uint32_t id = 0;
  std::uint8_t eop = 0;
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  ByteBuffer data;  // exactly `length` bytes: cut, or zero-filled when the packet held fewer
  common::Clock::TimePoint insert_time{};
};

// A parsed fragment that still points into the received datagram (no copy).
struct FragmentView {
  std::uint32_t id = 0;
  std::uint8_t eop = 0;
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  ByteView bytes;  // the bytes present, at most `length`; the rest of `length` counts as zero
};

// Fails with "invalid packet" (fewer than 8 bytes) or "invalid length" (Length 0).
common::Result<FragmentView> ParseFragmentView(ByteView data);
common::Result<IPFragment> ParseFragment(ByteView data, common::Clock::TimePoint now);

class FragmentQueue {
 public:
  FragmentQueue(common::LoggerPtr log, const common::Clock& clock = common::SystemClock());

  // The joined IP packet when `fragment` completes one; nothing while it waits or when it is dropped.
  std::optional<ByteBuffer> AddFragment(const IPFragment& fragment);
  // The same without allocating: the joined packet is written to `output` (room for 2 × 2047 bytes
  // always suffices) and its length returned.
  std::optional<std::size_t> AddFragment(const FragmentView& fragment, MutableByteView output);

 private:
  struct Bucket {
    bool used = false;
    std::uint32_t id = 0;
    std::uint8_t eop = 0;
    std::uint16_t length = 0;
    common::Clock::TimePoint insert_time{};
    std::array<std::uint8_t, kMaxFragmentLength> data;
  };

  std::optional<std::size_t> AddAt(const FragmentView& fragment, common::Clock::TimePoint insert_time,
                                   MutableByteView output);
  bool IsStale(const Bucket& bucket, common::Clock::TimePoint now) const;
  static void Hold(Bucket& bucket, const FragmentView& fragment, common::Clock::TimePoint now);

  common::LoggerPtr log_;
  const common::Clock& clock_;
  std::array<Bucket, kFragmentBuckets> buckets_{};
};

}  // namespace zelvane::protocol
