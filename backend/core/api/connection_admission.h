#pragma once

// How many connections a listener of the local API keeps open, in all and per local user, so
// that no one user can use up the service's descriptors or threads and lock the others out.
//
// Allowed callers count against the total; every caller except the uncapped users (the system's
// account, the service's own) also counts against its user's cap. A refused caller counts only
// against its user's cap — those whose socket names no user share one — so refusals never take
// a place an allowed caller needs.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/caller_verdict.h"
#include "common/user_id.h"

namespace zelvane::api {

struct ConnectionLimits {
  std::size_t total = 256;
  std::size_t per_user = 32;
  std::vector<common::UserId> uncapped_users = {"0"};
};

class ConnectionAdmission {
 public:
  // Holds a connection's places; gives them back when destroyed. May outlive the admission.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class ConnectionAdmission;
    struct Counts;
    void Release();
    std::shared_ptr<Counts> counts_;
    std::optional<std::string> user_key_;
    bool counts_in_total_ = false;
  };

  explicit ConnectionAdmission(ConnectionLimits limits);

  // The places of a new connection, or none when its user's cap or the total is reached.
  std::optional<Ticket> Admit(const common::CallerVerdict& caller);

 private:
  ConnectionLimits limits_;
  std::shared_ptr<Ticket::Counts> counts_;
};

}  // namespace zelvane::api
