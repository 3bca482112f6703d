/*
 * Keeps accounts in SQLite, together with the sessions and invitations tied to them. Each method
 * holds the database's lock from its first query to its return, and insertSessionLocked() is
 * called with it already held. createAccount() spends an invitation, adds the account and opens
 * its first session all in one transaction; openSession() does the same for a later session and a
 * renewed key hash.
 */
#include "sqlite_storage.hpp"

namespace lumisafe::server {

// The answer can be out of date once the lock is released, so createAccount() relies on the UNIQUE
// constraint instead.
bool SqliteStorage::loginTaken(const std::string& login) {
  auto lock = db_.lock();
  return db_.prepare("SELECT 1 FROM accounts WHERE login = ?").bind(1, login).step();
}

NewAccountResult SqliteStorage::createAccount(const NewAccount& account) {
  auto lock = db_.lock();
  Transaction transaction(db_);
  if (!transaction.began()) return {};
  // Read inside the transaction that later marks the invitation used, so the check and the use
  // belong together. It stays empty for an unknown code.
  std::optional<InvitationRecord> record;
  {
    Statement query = db_.prepare("SELECT expires, used FROM invitations WHERE code_hash = ?");
    query.bind(1, account.inviteHash);
    if (query.step()) record = InvitationRecord{query.integer(0), !query.isNull(1)};
  }
  if (const InvitationState state = invitationState(record, account.now); state != InvitationState::Valid)
    return {state == InvitationState::Expired ? SignInOutcome::ExpiredInvitation : SignInOutcome::BadInvitation};
  Statement insert = db_.prepare("INSERT INTO accounts(login, key_hash, created) VALUES (?, ?, ?) RETURNING id");
  insert.bind(1, account.login).bind(2, account.keyHash).bind(3, account.now);
  // `login` is the table's only UNIQUE column, so this code can only mean a taken login.
  if (!insert.step())
    return {insert.code() == SQLITE_CONSTRAINT_UNIQUE ? SignInOutcome::LoginTaken : SignInOutcome::Failed};
  const std::int64_t id = insert.integer(0);
  // The RETURNING row arrives while the insert is still open; it is run to its end because SQLite
  // refuses to commit with a write statement pending.
  insert.run();
  // Comes after the insert because the invitation and the session both refer to the new account's
  // row.
  if (!db_.prepare("UPDATE invitations SET used = ?, account = ? WHERE code_hash = ? AND used IS NULL")
           .bind(1, account.now)
           .bind(2, id)
           .bind(3, account.inviteHash)
           .run() ||
      !insertSessionLocked(id, account.tokenHash, account.device, account.now) || !transaction.commit())
    return {};
  return {SignInOutcome::Ok, id};
}

std::optional<StoredKey> SqliteStorage::storedKey(const std::string& login) {
  auto lock = db_.lock();
  Statement query = db_.prepare("SELECT id, key_hash FROM accounts WHERE login = ?");
  query.bind(1, login);
  if (!query.step()) return std::nullopt;
  return StoredKey{query.integer(0), query.text(1)};
}

// Without `renewedKeyHash` the stored hash stays as it is; with it, the hash and the session are
// committed together.
bool SqliteStorage::openSession(std::int64_t account, const std::optional<std::string>& renewedKeyHash,
                                const std::string& tokenHash, const std::string& device, std::int64_t now) {
  auto lock = db_.lock();
  Transaction transaction(db_);
  if (!transaction.began()) return false;
  if (renewedKeyHash &&
      !db_.prepare("UPDATE accounts SET key_hash = ? WHERE id = ?").bind(1, *renewedKeyHash).bind(2, account).run())
    return false;
  return insertSessionLocked(account, tokenHash, device, now) && transaction.commit();
}

std::vector<AccountSummary> SqliteStorage::accounts() {
  auto lock = db_.lock();
  // Separate subqueries, because joining both tables would multiply their rows: 3 photos and 2
  // sessions would count as 6 of each.
  Statement query = db_.prepare(
      "SELECT id, login, created,"
      " (SELECT count(*) FROM photos WHERE photos.account = accounts.id),"
      " (SELECT coalesce(sum(size), 0) FROM photos WHERE photos.account = accounts.id),"
      " (SELECT count(*) FROM sessions WHERE sessions.account = accounts.id)"
      " FROM accounts ORDER BY login");
  std::vector<AccountSummary> out;
  while (query.step())
    out.push_back({query.integer(0), query.text(1), query.integer(2), query.integer(3), query.integer(4),
                   query.integer(5)});
  return out;
}

}  // namespace lumisafe::server
