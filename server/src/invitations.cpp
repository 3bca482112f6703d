#include "server/invitations.hpp"

#include "common/content_hash.hpp"
#include "server/secrets.hpp"

namespace lumisafe::server {
namespace {

std::string hashOf(std::string_view typed) {
  return sha256Hex(normaliseInvitationCode(typed));
}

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

std::vector<InvitationSummary> Invitations::list() const {
  auto lock = db_.lock();
  Statement query = db_.prepare(
      "SELECT substr(code_hash, 1, 12), invitations.created, expires, coalesce(used, 0), coalesce(login, '')"
      " FROM invitations LEFT JOIN accounts ON accounts.id = invitations.account"
      " ORDER BY invitations.created DESC, code_hash");
  std::vector<InvitationSummary> out;
  while (query.step())
    out.push_back({query.text(0), query.integer(1), query.integer(2), query.integer(3), query.text(4)});
  return out;
}

Revocation Invitations::revoke(std::string_view codeOrId) const {
  const std::string codeHash = hashOf(codeOrId);
  auto lock = db_.lock();
  Statement query = db_.prepare(
      "SELECT code_hash, used FROM invitations WHERE code_hash = ? OR substr(code_hash, 1, 12) = ? LIMIT 2");
  query.bind(1, codeHash).bind(2, codeOrId);
  if (!query.step()) return Revocation::Unknown;
  const std::string found = query.text(0);
  const bool used = !query.isNull(1);
  if (query.step()) return Revocation::Unknown;  // an id too short to tell two apart
  if (used) return Revocation::Used;
  return db_.prepare("DELETE FROM invitations WHERE code_hash = ? AND used IS NULL").bind(1, found).run()
             ? Revocation::Revoked
             : Revocation::Unknown;
}

InvitationState Invitations::useLocked(std::string_view typed, std::int64_t account) const {
  const std::string codeHash = hashOf(typed);
  const InvitationState state = stateLocked(codeHash);
  if (state != InvitationState::Valid) return state;
  const bool marked =
      db_.prepare("UPDATE invitations SET used = ?, account = ? WHERE code_hash = ? AND used IS NULL")
          .bind(1, clock_())
          .bind(2, account)
          .bind(3, codeHash)
          .run();
  return marked ? InvitationState::Valid : InvitationState::Unknown;
}

}  // namespace lumisafe::server
