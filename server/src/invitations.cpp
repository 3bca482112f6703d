#include "server/invitations.hpp"

#include "common/content_hash.hpp"
#include "server/secrets.hpp"

namespace lumisafe::server {
namespace {

std::string hashOf(std::string_view typed) { return sha256Hex(normaliseInvitationCode(typed)); }

}  // namespace

std::optional<Invitation> Invitations::create(std::int64_t lifetimeMs) const {
  const std::int64_t now = clock_();
  Invitation invitation{newInvitationCode(), now + lifetimeMs};
  auto lock = db_.lock();
  if (!db_.prepare("INSERT INTO invitations(code_hash, created, expires) VALUES (?, ?, ?)")
           .bind(1, hashOf(invitation.code))
           .bind(2, now)
           .bind(3, invitation.expires)
           .run()) {
    return std::nullopt;
  }
  return invitation;
}

InvitationState Invitations::stateLocked(const std::string& codeHash) const {
  Statement query = db_.prepare("SELECT expires, used FROM invitations WHERE code_hash = ?");
  query.bind(1, codeHash);
  if (!query.step()) return InvitationState::Unknown;
  if (!query.isNull(1)) return InvitationState::Used;
  if (query.integer(0) <= clock_()) return InvitationState::Expired;
  return InvitationState::Valid;
}

InvitationState Invitations::check(std::string_view typed) const {
  const std::string codeHash = hashOf(typed);
  auto lock = db_.lock();
  return stateLocked(codeHash);
}

InvitationState Invitations::useLocked(std::string_view typed, std::int64_t account) const {
  const std::string codeHash = hashOf(typed);
  const InvitationState state = stateLocked(codeHash);
  if (state != InvitationState::Valid) return state;
  const bool marked = db_.prepare("UPDATE invitations SET used = ?, account = ? WHERE code_hash = ? AND used IS NULL")
                          .bind(1, clock_())
                          .bind(2, account)
                          .bind(3, codeHash)
                          .run();
  return marked ? InvitationState::Valid : InvitationState::Unknown;
}

}  // namespace lumisafe::server
