#pragma once

#include "server/clock.hpp"
#include "server/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe::server {

struct Invitation {
  std::string code;      // shown once to the operator; only its hash is kept
  std::int64_t expires;  // ms since 1970
};

enum class InvitationState { Valid, Unknown, Used, Expired };

// One invitation as the operator sees it. The code itself is not kept; `id`, the first 12 digits of its
// hash, names it instead.
struct InvitationSummary {
  std::string id;
  std::int64_t created = 0;
  std::int64_t expires = 0;
  std::int64_t used = 0;  // when it was used; 0 while unused
  std::string login;      // of the account made with it, while that account exists
};

enum class Revocation { Revoked, Unknown, Used };

// Single-use invitations with an expiry.
class Invitations {
 public:
  Invitations(const Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  std::optional<Invitation> create(std::int64_t lifetimeMs) const;
  InvitationState check(std::string_view typed) const;
  // Marks the invitation used by `account`, if it is still valid. The caller holds the database's lock
  // inside a transaction, so that two registrations cannot both use one code.
  InvitationState useLocked(std::string_view typed, std::int64_t account) const;

  // Every invitation, newest first.
  std::vector<InvitationSummary> list() const;
  // Withdraws an unused invitation, named by its code or by its id.
  Revocation revoke(std::string_view codeOrId) const;

 private:
  InvitationState stateLocked(const std::string& codeHash) const;

  const Database& db_;
  Clock clock_;
};

}  // namespace lumisafe::server
