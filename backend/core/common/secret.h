#pragma once

#include <string>
#include <utility>

namespace zelvane::common {

// A password or key in memory. It cannot become a log field, be formatted or be streamed; the code
// that needs the bytes says so with Reveal(). The buffer is wiped when the Secret goes away.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret&) = default;
  Secret(Secret&&) noexcept = default;
  Secret& operator=(const Secret&) = default;
  Secret& operator=(Secret&& other) noexcept {
    Wipe();
    value_ = std::move(other.value_);
    return *this;
  }
  ~Secret() { Wipe(); }

  const std::string& Reveal() const noexcept { return value_; }
  bool Empty() const noexcept { return value_.empty(); }

 private:
  void Wipe() noexcept {
    volatile char* bytes = value_.data();
    for (std::size_t i = 0; i < value_.size(); ++i) bytes[i] = 0;
  }
  std::string value_;
};

}  // namespace zelvane::common
