#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace zelvane::testing {

// Moves the calling thread (and the threads and commands it starts) into a fresh, empty network
// namespace, and back when destroyed; the kernel removes the namespace and everything in it.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    entered_ = original_ >= 0 && ::unshare(CLONE_NEWNET) == 0;
  }
  ~PrivateNetwork() {
    if (entered_) (void)::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // False without the right to make namespaces (not root).
  bool Entered() const { return entered_; }

 private:
  int original_ = -1;
  bool entered_ = false;
};

// Runs a shell command in the calling thread's namespaces; its standard output, and whether it
// exited with 0.
struct CommandResult {
  std::string output;
  bool ok = false;
};
inline CommandResult Shell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) result.output.append(chunk.data(), got);
  result.ok = ::pclose(pipe) == 0;
  return result;
}

}  // namespace zelvane::testing
