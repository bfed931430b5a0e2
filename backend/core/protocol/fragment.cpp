/*
 * Decodes fragment headers and joins the two parts of a split IP packet in whichever order they
 * arrive. ParseFragmentView yields a view into the received bytes and ParseFragment an owning
 * copy; each form has its own AddFragment overload, and both overloads end in AddAt. AddAt either
 * copies the part into a bucket to wait, or writes the waiting part and the new one to the output
 * and frees the bucket.
 */
#include "protocol/fragment.h"

#include <algorithm>
#include <cstring>

namespace zelvane::protocol {

common::Result<FragmentView> ParseFragmentView(ByteView data) {
  if (data.size() < kFragmentHeaderSize) return common::MakeError("invalid packet");
  // Control 0x80006400, for example, gives eop 1, offset 0 and length 0x6400 >> 7 = 200. The
  // 11-bit mask caps the length at 2047, which is also the size of a bucket.
  const std::uint32_t control = LoadBigEndian32(data.data() + 4);
  FragmentView view;
  view.id = LoadBigEndian32(data.data());
  view.eop = static_cast<std::uint8_t>(control >> 31);
  view.offset = static_cast<std::uint16_t>((control >> 18) & 0x1FFF);
  view.length = static_cast<std::uint16_t>((control >> 7) & 0x7FF);
  if (view.length == 0) return common::MakeError("invalid length");
  const ByteView rest = data.subspan(kFragmentHeaderSize);
  view.bytes = rest.first(std::min<std::size_t>(rest.size(), view.length));
  return view;
}

common::Result<IPFragment> ParseFragment(ByteView data, common::Clock::TimePoint now) {
  auto view = ParseFragmentView(data);
  if (!view) return view.GetError();
  IPFragment fragment{view->id, view->eop, view->offset, view->length, ByteBuffer(view->length), now};
  // The buffer already has the declared length, so with length 200 and 150 bytes present the last
  // 50 stay zero.
  std::copy(view->bytes.begin(), view->bytes.end(), fragment.data.begin());
  return fragment;
}

FragmentQueue::FragmentQueue(common::LoggerPtr log, const common::Clock& clock) : log_(std::move(log)), clock_(clock) {}

bool FragmentQueue::IsStale(const Bucket& bucket, common::Clock::TimePoint now) const {
  // Whole milliseconds: 100.9 ms is not yet stale.
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - bucket.insert_time) > kFragmentLifetime;
}

void FragmentQueue::Hold(Bucket& bucket, const FragmentView& fragment, common::Clock::TimePoint now) {
  bucket.used = true;
  bucket.id = fragment.id;
  bucket.eop = fragment.eop;
  bucket.length = fragment.length;
  bucket.insert_time = now;
  // Relies on the checks in AddAt: the length fits the bucket and is not below the byte count,
  // otherwise the subtraction in the fill would wrap.
  std::memcpy(bucket.data.data(), fragment.bytes.data(), fragment.bytes.size());
  std::memset(bucket.data.data() + fragment.bytes.size(), 0, fragment.length - fragment.bytes.size());
}

std::optional<std::size_t> FragmentQueue::AddFragment(const FragmentView& fragment, MutableByteView output) {
  // Parsed now: the parse time and the insert time are the same instant.
  return AddAt(fragment, clock_.Now(), output);
}

std::optional<std::size_t> FragmentQueue::AddAt(const FragmentView& fragment, common::Clock::TimePoint insert_time,
                                                MutableByteView output) {
  if (fragment.length == 0 || fragment.length > kMaxFragmentLength || fragment.bytes.size() > fragment.length) {
    return std::nullopt;  // only a hand-made fragment can look like this; ParseFragment never yields one
  }
  // One clock reading judges every bucket, while insert_time may be an earlier parse time; the
  // time in between then counts towards the wait.
  const common::Clock::TimePoint now = clock_.Now();
  for (Bucket& bucket : buckets_) {
    if (!bucket.used || bucket.id != fragment.id) continue;
    if (IsStale(bucket, now)) {
      Hold(bucket, fragment, insert_time);  // the old part is discarded; the new one starts a fresh wait
      return std::nullopt;
    }
    // The part with EOP goes last; without it the new part goes in front of the waiting one.
    const bool new_last = fragment.eop != 0;
    std::uint8_t* out = output.data();
    const auto put_new = [&](std::uint8_t* at) {
      std::memcpy(at, fragment.bytes.data(), fragment.bytes.size());
      std::memset(at + fragment.bytes.size(), 0, fragment.length - fragment.bytes.size());
    };
    if (new_last) {
      std::memcpy(out, bucket.data.data(), bucket.length);
      put_new(out + bucket.length);
    } else {
      put_new(out);
      std::memcpy(out + fragment.length, bucket.data.data(), bucket.length);
    }
    // Freed at once, so a later part with the same id starts a new packet.
    bucket.used = false;
    return std::size_t{bucket.length} + fragment.length;
  }

  // The id search has to finish first, because a free bucket may stand before the matching one.
  // Stale parts are overwritten here; the queue is full only when all eight buckets hold fresh
  // parts, and then the new part is dropped and the waiting ones stay.
  for (Bucket& bucket : buckets_) {
    if (!bucket.used || IsStale(bucket, now)) {
      Hold(bucket, fragment, insert_time);
      return std::nullopt;
    }
  }
  if (log_) {
    log_->Warn("Fragment queue is full, dropping fragment", common::Any("id", fragment.id),
               common::Any("eop", fragment.eop), common::Any("offset", fragment.offset),
               common::Any("length", fragment.length));
  }
  return std::nullopt;
}

std::optional<ByteBuffer> FragmentQueue::AddFragment(const IPFragment& fragment) {
  const ByteView bytes = ByteView(fragment.data).first(std::min<std::size_t>(fragment.data.size(), fragment.length));
  const FragmentView view{fragment.id, fragment.eop, fragment.offset, fragment.length, bytes};
  ByteBuffer joined(2 * kMaxFragmentLength);
  auto length = AddAt(view, fragment.insert_time, joined);
  if (!length) return std::nullopt;
  joined.resize(*length);
  return joined;
}

}  // namespace zelvane::protocol
