#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zelvane::common {

// A captured call stack. Capturing only records return addresses (cheap); names, files and lines are
// resolved when the text or the frames are asked for.
class StackTrace {
 public:
  struct Frame {
    std::string function;
    std::string file;
    std::size_t line = 0;
  };

  // The stack of the calling thread, without this call's own frame and `skip` further frames.
  static StackTrace Capture(std::size_t skip = 0);

  // One line per frame: "<index># <function> at <file>:<line>".
  std::string Text() const;
  // At most `limit` resolved frames, innermost first.
  std::vector<Frame> Frames(std::size_t limit) const;
  std::size_t Depth() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace zelvane::common
