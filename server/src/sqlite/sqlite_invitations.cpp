/*
 * Stores invitations under the hash of their code, and lists, reads and revokes them. A used one
 * stays as a record, and only an unused one can be deleted. The first 12 characters of the hash
 * serve as the id that invitations() shows and revokeInvitation() accepts.
 */
#include "sqlite_storage.hpp"

namespace lumisafe::server {

// The hash is the primary key, so adding the same code twice fails.
bool SqliteStorage::addInvitation(const std::string& codeHash, std::int64_t created, std::int64_t expires) {
  auto lock = db_.lock();
  return db_.prepare("INSERT INTO invitations(code_hash, created, expires) VALUES (?, ?, ?)")
      .bind(1, codeHash)
      .bind(2, created)
      .bind(3, expires)
      .run();
}

std::optional<InvitationRecord> SqliteStorage::invitation(const std::string& codeHash) {
  auto lock = db_.lock();
  Statement query = db_.prepare("SELECT expires, used FROM invitations WHERE code_hash = ?");
  query.bind(1, codeHash);
  if (!query.step()) return std::nullopt;
  return InvitationRecord{query.integer(0), !query.isNull(1)};
}

std::vector<InvitationSummary> SqliteStorage::invitations() {
  auto lock = db_.lock();
  // The LEFT JOIN keeps invitations without an account: an unused one shows 0 and '', a used one
  // whose account was removed shows its time and ''.
  Statement query = db_.prepare(
      "SELECT substr(code_hash, 1, 12), invitations.created, expires, coalesce(used, 0), coalesce(login, '')"
      " FROM invitations LEFT JOIN accounts ON accounts.id = invitations.account"
      " ORDER BY invitations.created DESC, code_hash");
  std::vector<InvitationSummary> out;
  while (query.step())
    out.push_back({query.text(0), query.integer(1), query.integer(2), query.integer(3), query.text(4)});
  return out;
}

Revocation SqliteStorage::revokeInvitation(const std::string& codeHash, std::string_view id) {
  auto lock = db_.lock();
  // Two rows are enough to tell a single match from an ambiguous one. The id must have exactly 12
  // characters; 11 or 13 match nothing.
  Statement query = db_.prepare(
      "SELECT code_hash, used FROM invitations WHERE code_hash = ? OR substr(code_hash, 1, 12) = ? LIMIT 2");
  query.bind(1, codeHash).bind(2, id);
  if (!query.step()) return Revocation::Unknown;
  const std::string found = query.text(0);
  const bool used = !query.isNull(1);
  if (query.step()) return Revocation::Unknown;  // an id too short to tell two apart
  if (used) return Revocation::Used;
  // No transaction joins the read to this delete, so the delete repeats the condition itself.
  return db_.prepare("DELETE FROM invitations WHERE code_hash = ? AND used IS NULL").bind(1, found).run()
             ? Revocation::Revoked
             : Revocation::Unknown;
}

}  // namespace lumisafe::server
