/*
 * Implements error chains: a message link ends a chain, a wrapped link points to its cause, and
 * Error walks from link to link through Unwrap until it gets an empty Error.
 */
#include "common/error.h"

namespace zelvane::common {
namespace {

class MessageError final : public ErrorValue {
 public:
  explicit MessageError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorValue {
 public:
  WrappedError(std::string context, Error cause) : context_(std::move(context)), cause_(std::move(cause)) {}
  std::string Text() const override { return context_ + ": " + cause_.Text(); }
  Error Unwrap() const override { return cause_; }

 private:
  std::string context_;
  Error cause_;
};

}  // namespace

Error ErrorValue::Unwrap() const { return Error(); }

Error Error::Unwrap() const { return value_ ? value_->Unwrap() : Error(); }

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error; the loop below never visits an empty link.
  if (!target) return !*this;
  // The copy holds a share of each value, keeping it alive while the walk moves on.
  for (Error link = *this; link; link = link.Unwrap()) {
    if (link.Get() == target.Get()) return true;
  }
  return false;
}

Error MakeError(std::string text) { return Error(std::make_shared<MessageError>(std::move(text))); }

Error WrapError(std::string context, Error cause) {
  if (!cause) return Error();
  return Error(std::make_shared<WrappedError>(std::move(context), std::move(cause)));
}

}  // namespace zelvane::common
