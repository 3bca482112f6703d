/*
 * Issues, checks and revokes invitations. Storage gets the hash of a new code with its times,
 * while the code itself goes back to the caller alone.
 */
#include "server/invitations.hpp"

#include "common/content_hash.hpp"
#include "server/secrets.hpp"
#include "server/storage.hpp"

namespace lumisafe::server {

// Normalising first gives every accepted spelling of a code the same hash.
std::string invitationHash(std::string_view typed) {
  return sha256Hex(normaliseInvitationCode(typed));
}

InvitationState invitationState(const std::optional<InvitationRecord>& record, std::int64_t now) {
  if (!record) return InvitationState::Unknown;
  // Tested before expiry, so a used invitation stays Used after its time. One expiring at 1000 is
  // already expired at 1000.
  if (record->used) return InvitationState::Used;
  if (record->expires <= now) return InvitationState::Expired;
  return InvitationState::Valid;
}

std::optional<Invitation> Invitations::create(std::int64_t lifetimeMs) const {
  const std::int64_t now = clock_();
  Invitation invitation{newInvitationCode(), now + lifetimeMs};
  if (!storage_.addInvitation(invitationHash(invitation.code), now, invitation.expires)) return std::nullopt;
  return invitation;
}

InvitationState Invitations::check(std::string_view typed) const {
  return invitationState(storage_.invitation(invitationHash(typed)), clock_());
}

std::vector<InvitationSummary> Invitations::list() const {
  return storage_.invitations();
}

Revocation Invitations::revoke(std::string_view codeOrId) const {
  // The text may be either, so storage gets it both hashed and as typed.
  return storage_.revokeInvitation(invitationHash(codeOrId), codeOrId);
}

}  // namespace lumisafe::server
