#pragma once

#include "server/clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

class Storage;

// The signed-in account a request speaks for.
struct AccountRef {
  std::int64_t id = 0;
  std::string login;
};

// Bearer tokens, one per sign-in. The hub keeps only their SHA-256: a copy of the database does not
// let anyone act for an account.
class Sessions {
 public:
  explicit Sessions(Storage& storage) : storage_(storage) {}

  std::optional<AccountRef> resolve(std::string_view token) const;
  // Ends the one session of this token.
  bool end(std::string_view token) const;

 private:
  Storage& storage_;
};

}  // namespace lumisafe::server
