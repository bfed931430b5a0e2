/*
 * Admits connections against shared counts and records in each ticket which places it took, so
 * that releasing gives back exactly those. Admit notes the claims first, checks both limits under
 * one lock and attaches the counts last. A ticket without counts owns nothing, which makes
 * refused, moved-from and already released tickets harmless to destroy.
 */
#include "api/connection_admission.h"

#include <algorithm>
#include <utility>

namespace zelvane::api {

// A user has an entry only while holding at least one place, so the map does not grow with past
// callers.
struct ConnectionAdmission::Ticket::Counts {
  std::mutex mutex;
  std::size_t total = 0;
  std::map<std::string, std::size_t> per_user;
};

ConnectionAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : counts_(std::move(other.counts_)),
      user_key_(std::exchange(other.user_key_, std::nullopt)),
      counts_in_total_(std::exchange(other.counts_in_total_, false)) {}

ConnectionAdmission::Ticket& ConnectionAdmission::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The places held so far go back before the other ticket's are taken over; the self-assignment
    // test keeps a ticket from dropping its own.
    Release();
    counts_ = std::move(other.counts_);
    user_key_ = std::exchange(other.user_key_, std::nullopt);
    counts_in_total_ = std::exchange(other.counts_in_total_, false);
  }
  return *this;
}

ConnectionAdmission::Ticket::~Ticket() { Release(); }

void ConnectionAdmission::Ticket::Release() {
  if (!counts_) return;
  // The last ticket may outlive its admission: the counts (and their mutex) then go with this
  // reference, which must therefore end after the lock does.
  const std::shared_ptr<Counts> counts = std::move(counts_);
  std::lock_guard lock(counts->mutex);
  if (counts_in_total_) --counts->total;
  if (user_key_) {
    const auto found = counts->per_user.find(*user_key_);
    if (found != counts->per_user.end() && --found->second == 0) counts->per_user.erase(found);
  }
}

ConnectionAdmission::ConnectionAdmission(ConnectionLimits limits)
    : limits_(std::move(limits)), counts_(std::make_shared<Ticket::Counts>()) {}

std::optional<ConnectionAdmission::Ticket> ConnectionAdmission::Admit(const common::CallerVerdict& caller) {
  const bool uncapped = caller.user && std::find(limits_.uncapped_users.begin(), limits_.uncapped_users.end(),
                                                 *caller.user) != limits_.uncapped_users.end();
  Ticket ticket;
  ticket.counts_in_total_ = caller.Allowed();
  // A user id is never empty, so the empty key stands for callers whose socket names no one.
  if (!uncapped) ticket.user_key_ = caller.user.value_or(std::string());

  std::lock_guard lock(counts_->mutex);
  if (ticket.counts_in_total_ && counts_->total >= limits_.total) return std::nullopt;
  if (ticket.user_key_) {
    // The lookup creates a zero entry for a new user. With a cap of 0 that entry is refused at
    // once and must be erased again; with a cap of 2 the third connection finds held == 2.
    std::size_t& held = counts_->per_user[*ticket.user_key_];
    if (held >= limits_.per_user) {
      if (held == 0) counts_->per_user.erase(*ticket.user_key_);
      return std::nullopt;
    }
    ++held;
  }
  if (ticket.counts_in_total_) ++counts_->total;
  ticket.counts_ = counts_;
  return ticket;
}

}  // namespace zelvane::api
