/*
 * Admits connections for a listener and limits what is logged about refusals and failures. Admit
 * asks the authorizer who the peer is, then asks admission_ for a ticket; StillAllowed asks the
 * authorizer again later and compares the users. Refusals and accept failures pass through
 * separate rate limiters, which return a count when a line is due. AcceptFailed and
 * AcceptSucceeded share the back-off delay under mutex_, the one growing it and the other
 * resetting it.
 */
#include "api/listener_guard.h"

#include <algorithm>
#include <utility>

#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include "common/panic_logger.h"

namespace zelvane::api {
namespace {

using common::Field;
using common::Int;
using common::String;
using namespace std::chrono_literals;

// A refusal of the same user for the same reason is logged once a minute at most, with the count
// of those since; accept failures once a second.
constexpr auto kRefusalLogInterval = 60s;
constexpr auto kAcceptFailureLogInterval = 1s;
constexpr std::size_t kLoggedKeys = 1024;
constexpr auto kFirstAcceptDelay = 50ms;
constexpr auto kLongestAcceptDelay = 1000ms;

// Shortages that an immediate retry would likely meet again; other accept errors get no delay.
bool IsOutOfResources(const boost::system::error_code& error) {
  namespace errc = boost::system::errc;
  return error == errc::too_many_files_open || error == errc::too_many_files_open_in_system ||
         error == errc::no_buffer_space || error == errc::not_enough_memory;
}

}  // namespace

std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), endpoint.port())
                         : fmt::format("{}:{}", address.to_string(), endpoint.port());
}

ListenerGuard::ListenerGuard(common::LoggerPtr log, std::string refusal_line, std::string listener,
                             ConnectionLimits limits)
    : log_(std::move(log)),
      refusal_line_(std::move(refusal_line)),
      listener_(std::move(listener)),
      admission_(std::move(limits)),
      refusals_(kRefusalLogInterval, kLoggedKeys),
      accept_failures_(kAcceptFailureLogInterval, kLoggedKeys) {}

// Written without a lock, so it must be set before other threads call Admit or StillAllowed.
void ListenerGuard::SetAuthorizer(CallerAuthorizer authorizer) { authorizer_ = std::move(authorizer); }

common::CallerVerdict ListenerGuard::Ask(const boost::asio::ip::tcp::endpoint& local,
                                         const boost::asio::ip::tcp::endpoint& remote) {
  if (!authorizer_) return {};
  try {
    return authorizer_(local, remote);
  } catch (...) {
    // An exception becomes a refusal without a user, so a failed check is not taken for the
    // default verdict.
    return {std::nullopt,
            common::MakeError("caller check failed: " + common::DescribeException(std::current_exception()))};
  }
}

void ListenerGuard::LogRefusal(const char* reason, const common::CallerVerdict& caller,
                               const boost::asio::ip::tcp::endpoint& remote) {
  // The key joins user and reason, as in "1000|user not allowed"; callers without a known user
  // share "-". No count means the line is held back.
  const auto count =
      refusals_.Admit(fmt::format("{}|{}", caller.user.value_or("-"), reason), std::chrono::steady_clock::now());
  if (!count) return;
  log_->Warn(refusal_line_, String("reason", reason), Field{"error", caller.refusal},
             String("uid", caller.user.value_or("")), String("remote_addr", EndpointText(remote)),
             Int("count", static_cast<std::int64_t>(*count)));
}

std::optional<ListenerGuard::Admitted> ListenerGuard::Admit(const boost::asio::ip::tcp::endpoint& local,
                                                            const boost::asio::ip::tcp::endpoint& remote) {
  common::CallerVerdict caller = Ask(local, remote);
  auto ticket = admission_.Admit(caller);
  if (!ticket) {
    // A caller the authorizer refused keeps that error; an allowed one is given one here, so the
    // log line has a cause.
    common::CallerVerdict full = caller;
    if (!full.refusal) full.refusal = common::MakeError("too many connections");
    LogRefusal("too many connections", full, remote);
    return std::nullopt;
  }
  if (!caller.Allowed()) LogRefusal(caller.user ? "user not allowed" : "no live socket", caller, remote);
  return Admitted{std::move(caller), std::move(*ticket)};
}

bool ListenerGuard::StillAllowed(const common::CallerVerdict& admitted, const boost::asio::ip::tcp::endpoint& local,
                                 const boost::asio::ip::tcp::endpoint& remote) {
  if (!authorizer_) return true;
  common::CallerVerdict now = Ask(local, remote);
  // Being allowed is not enough: another permitted user on the same endpoints is refused as well.
  if (now.Allowed() && now.user == admitted.user) return true;
  if (now.Allowed()) now.refusal = common::MakeError("the connection changed hands");
  LogRefusal("caller gone before its request ran", now, remote);
  return false;
}

std::chrono::milliseconds ListenerGuard::AcceptFailed(const boost::system::error_code& error) {
  std::chrono::milliseconds delay{0};
  if (IsOutOfResources(error)) {
    std::lock_guard lock(mutex_);
    // From 0 the delays run 50, 100, 200, 400, 800 and then 1000 ms, since 1600 is cut to the
    // limit.
    accept_delay_ = std::clamp(accept_delay_ * 2, std::chrono::milliseconds(kFirstAcceptDelay),
                               std::chrono::milliseconds(kLongestAcceptDelay));
    delay = accept_delay_;
  }
  // Keyed by the message, so one kind of error does not hold back the first line of another.
  const auto count = accept_failures_.Admit(error.message(), std::chrono::steady_clock::now());
  if (count) {
    log_->Warn("Failed to accept " + listener_ + " connection", String("error", error.message()),
               Int("count", static_cast<std::int64_t>(*count)), Int("retry_ms", delay.count()));
  }
  return delay;
}

void ListenerGuard::AcceptSucceeded() {
  // The next shortage starts again at 50 ms.
  std::lock_guard lock(mutex_);
  accept_delay_ = std::chrono::milliseconds(0);
}

}  // namespace zelvane::api
