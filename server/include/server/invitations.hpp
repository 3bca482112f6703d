#pragma once

#include "server/clock.hpp"
#include "server/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

struct Invitation {
  std::string code;     // shown once to the operator; only its hash is kept
  std::int64_t expires;  // ms since 1970
};

enum class InvitationState { Valid, Unknown, Used, Expired };

// Single-use invitations with an expiry.
class Invitations {
 public:
  Invitations(const Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  std::optional<Invitation> create(std::int64_t lifetimeMs) const;
  InvitationState check(std::string_view typed) const;
  // Marks the invitation used by `account`, if it is still valid. The caller holds the database's lock
  // inside a transaction, so that two registrations cannot both use one code.
  InvitationState useLocked(std::string_view typed, std::int64_t account) const;

 private:
  InvitationState stateLocked(const std::string& codeHash) const;

  const Database& db_;
  Clock clock_;
};

}  // namespace lumisafe::server
