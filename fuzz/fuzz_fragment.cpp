// A stream of fragments into one queue. The input is cut into records: one byte of time step
// (milliseconds), one byte of record length, then that many bytes of IPFRAG data part.
#include <cstdint>
#include <cstdlib>

#include "protocol/fragment.h"

using namespace zelvane::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvane::common::ManualClock clock;
  FragmentQueue queue(nullptr, clock);
  ByteBuffer joined(2 * kMaxFragmentLength);
  std::size_t at = 0;
  while (at + 2 <= size) {
    clock.Advance(std::chrono::milliseconds(data[at]));
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const ByteView record(data + at + 2, length);
    at += 2 + length;

    auto view = ParseFragmentView(record);
    auto owned = ParseFragment(record, clock.Now());
    if (view.Ok() != owned.Ok()) std::abort();
    if (!view) continue;
    if (view->length == 0 || view->length > kMaxFragmentLength || owned->data.size() != view->length) std::abort();
    if (auto result = queue.AddFragment(*view, joined)) {
      // Two parts: the new one and the one that waited.
      if (*result <= view->length || *result > view->length + kMaxFragmentLength) std::abort();
    }
  }
  return 0;
}
