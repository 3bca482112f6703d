#pragma once

#include "server/clock.hpp"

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

// What the storage keeps of one invitation.
struct InvitationRecord {
  std::int64_t expires = 0;
  bool used = false;
};

// The state of a stored invitation (none: unknown) at `now`.
InvitationState invitationState(const std::optional<InvitationRecord>& record, std::int64_t now);
// The hash under which an invitation code is kept, however the code was typed.
std::string invitationHash(std::string_view typed);

class Storage;

// Single-use invitations with an expiry.
class Invitations {
 public:
  Invitations(Storage& storage, Clock clock) : storage_(storage), clock_(std::move(clock)) {}

  std::optional<Invitation> create(std::int64_t lifetimeMs) const;
  InvitationState check(std::string_view typed) const;

  // Every invitation, newest first.
  std::vector<InvitationSummary> list() const;
  // Withdraws an unused invitation, named by its code or by its id.
  Revocation revoke(std::string_view codeOrId) const;

 private:
  Storage& storage_;
  Clock clock_;
};

}  // namespace lumisafe::server
