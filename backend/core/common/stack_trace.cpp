#include "common/stack_trace.h"

#include <boost/stacktrace.hpp>

namespace zelvane::common {

struct StackTrace::Impl {
  boost::stacktrace::stacktrace trace;
};

StackTrace StackTrace::Capture(std::size_t skip) {
  StackTrace captured;
  // One frame for Capture itself, one for the boost constructor's own entry.
  captured.impl_ = std::make_shared<Impl>(Impl{boost::stacktrace::stacktrace(skip + 1, 128)});
  return captured;
}

std::string StackTrace::Text() const { return impl_ ? boost::stacktrace::to_string(impl_->trace) : std::string(); }

std::vector<StackTrace::Frame> StackTrace::Frames(std::size_t limit) const {
  std::vector<Frame> frames;
  if (!impl_) return frames;
  for (const auto& frame : impl_->trace) {
    if (frames.size() >= limit) break;
    frames.push_back(Frame{frame.name(), frame.source_file(), frame.source_line()});
  }
  return frames;
}

std::size_t StackTrace::Depth() const { return impl_ ? impl_->trace.size() : 0; }

}  // namespace zelvane::common
