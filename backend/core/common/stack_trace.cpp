#include "common/stack_trace.h"

#include <mutex>
#include <unordered_map>

#include <boost/stacktrace.hpp>

namespace zelvane::common {
namespace {

// Names, files and lines come from the debug information through one libbacktrace state shared
// by every thread. That state is not safe for concurrent use, so every lookup holds this lock.
// Errors are logged with their stack from the same few call sites again and again (a flood of bad
// datagrams), so each address is resolved once; code addresses do not move while the process runs.
class FrameResolver {
 public:
  std::string Text(const boost::stacktrace::frame& frame) {
    std::lock_guard lock(mutex_);
    if (auto found = texts_.find(frame.address()); found != texts_.end()) return found->second;
    if (texts_.size() >= kMaxEntries) texts_.clear();
    return texts_.emplace(frame.address(), boost::stacktrace::to_string(frame)).first->second;
  }

  StackTrace::Frame Resolve(const boost::stacktrace::frame& frame) {
    std::lock_guard lock(mutex_);
    return StackTrace::Frame{frame.name(), frame.source_file(), frame.source_line()};
  }

 private:
  static constexpr std::size_t kMaxEntries = 4096;
  std::mutex mutex_;
  std::unordered_map<const void*, std::string> texts_;
};

FrameResolver& Resolver() {
  static FrameResolver* const resolver = new FrameResolver;  // never destroyed: threads may log during exit
  return *resolver;
}

}  // namespace

struct StackTrace::Impl {
  boost::stacktrace::stacktrace trace;
};

StackTrace StackTrace::Capture(std::size_t skip) {
  StackTrace captured;
  // One frame for Capture itself, one for the boost constructor's own entry.
  captured.impl_ = std::make_shared<Impl>(Impl{boost::stacktrace::stacktrace(skip + 1, 128)});
  return captured;
}

std::string StackTrace::Text() const {
  std::string text;
  if (!impl_) return text;
  std::size_t index = 0;
  for (const auto& frame : impl_->trace) {
    if (index < 10) text += ' ';
    text += std::to_string(index++);
    text += "# ";
    text += Resolver().Text(frame);
    text += '\n';
  }
  return text;
}

std::vector<StackTrace::Frame> StackTrace::Frames(std::size_t limit) const {
  std::vector<Frame> frames;
  if (!impl_) return frames;
  for (const auto& frame : impl_->trace) {
    if (frames.size() >= limit) break;
    frames.push_back(Resolver().Resolve(frame));
  }
  return frames;
}

std::size_t StackTrace::Depth() const { return impl_ ? impl_->trace.size() : 0; }

}  // namespace zelvane::common
