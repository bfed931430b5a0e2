#include "common/stack_trace.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>

#include <boost/stacktrace.hpp>

namespace zelvane::common {
namespace {

// "<module>+0x<offset>" of a return address, the form addr2line takes (addr2line -Cfie <module>
// <offset>). Boost's frame code brings in the loader's dladdr: reading the module that holds an
// address from the loader's own tables costs neither memory nor time, where resolving names and
// lines reads the whole binary's debug information.
std::string ModuleAndOffset(const boost::stacktrace::frame& frame) {
#if defined(BOOST_WINDOWS)
  return boost::stacktrace::to_string(frame);
#else
  ::Dl_info info{};
  if (::dladdr(const_cast<void*>(frame.address()), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(frame.address()));
    return text;
  }
  const auto offset = reinterpret_cast<std::uintptr_t>(frame.address()) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  char text[32];
  std::snprintf(text, sizeof text, "+0x%" PRIxPTR, offset);
  return std::string(info.dli_fname) + text;
#endif
}

// Names, files and lines come from the debug information through one libbacktrace state shared
// by every thread; it is built on first use and costs tens of MB for the rest of the process, so
// only crash reports ask for it. The state is not safe for concurrent use: every lookup holds the lock.
std::mutex& ResolverMutex() {
  static std::mutex* const mutex = new std::mutex;  // never destroyed: threads may report during exit
  return *mutex;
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
    text += ModuleAndOffset(frame);
    text += '\n';
  }
  return text;
}

std::vector<StackTrace::Frame> StackTrace::Frames(std::size_t limit) const {
  std::vector<Frame> frames;
  if (!impl_) return frames;
  std::lock_guard lock(ResolverMutex());
  for (const auto& frame : impl_->trace) {
    if (frames.size() >= limit) break;
    frames.push_back(Frame{frame.name(), frame.source_file(), frame.source_line()});
  }
  return frames;
}

std::size_t StackTrace::Depth() const { return impl_ ? impl_->trace.size() : 0; }

}  // namespace zelvane::common
