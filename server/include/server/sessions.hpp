#pragma once

#include "server/clock.hpp"
#include "server/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

// The signed-in account a request speaks for.
struct AccountRef {
  std::int64_t id = 0;
  std::string login;
};

// Bearer tokens, one per sign-in. The hub keeps only their SHA-256: a copy of the database does not
// let anyone act for an account.
class Sessions {
 public:
  Sessions(const Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // A new token for the account; the caller holds the database's lock.
  std::optional<std::string> issueLocked(std::int64_t account, std::string_view device) const;
  std::optional<AccountRef> resolve(std::string_view token) const;
  // Ends the one session of this token.
  bool end(std::string_view token) const;

 private:
  const Database& db_;
  Clock clock_;
};

}  // namespace lumisafe::server
