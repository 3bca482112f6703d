/*
 * Keeps invitations, accounts and sessions in the database, with one transaction per call.
 * createAccount() spends an invitation and writes the account and its first session together;
 * openSession() adds later sessions, sessionAccount() turns a token hash back into its account,
 * and endSession() removes that link. invitation(), storedKey() and sessionAccount() return an
 * empty optional when no row matches. A database failure leaves as StorageFailure, except from
 * createAccount(), which catches it.
 */
#include "postgres_storage.hpp"

namespace lumisafe::server {

bool PostgresStorage::addInvitation(const std::string& codeHash, std::int64_t created, std::int64_t expires) {
  return transaction([&](pg::Connection& db) {
    db.run("INSERT INTO invitations(code_hash, created, expires) VALUES ($1, $2, $3)", {codeHash, created, expires});
    // The lambda has to return something, because Pool::transaction() stores its result in a
    // variable before COMMIT. False never comes back; a failure throws instead.
    return true;
  });
}

std::optional<InvitationRecord> PostgresStorage::invitation(const std::string& codeHash) {
  return transaction([&](pg::Connection& db) -> std::optional<InvitationRecord> {
    const pg::Rows rows = db.run("SELECT expires, used FROM invitations WHERE code_hash = $1", {codeHash});
    if (rows.empty()) return std::nullopt;
    return InvitationRecord{rows.integer(0, 0), !rows.isNull(0, 1)};
  });
}

std::vector<InvitationSummary> PostgresStorage::invitations() {
  return transaction([&](pg::Connection& db) {
    // LEFT JOIN keeps invitations nobody has used, whose used and login columns are NULL; coalesce
    // turns them into 0 and an empty text.
    const pg::Rows rows = db.run(
        "SELECT substr(code_hash, 1, 12), invitations.created, expires, coalesce(used, 0), coalesce(login, '')"
        " FROM invitations LEFT JOIN accounts ON accounts.id = invitations.account"
        " ORDER BY invitations.created DESC, code_hash");
    std::vector<InvitationSummary> out;
    for (int i = 0; i < rows.count(); ++i)
      out.push_back({rows.text(i, 0), rows.integer(i, 1), rows.integer(i, 2), rows.integer(i, 3), rows.text(i, 4)});
    return out;
  });
}

Revocation PostgresStorage::revokeInvitation(const std::string& codeHash, std::string_view id) {
  return transaction([&](pg::Connection& db) {
    // LIMIT 2 is enough to tell one match from several. The row lock makes a registration with the
    // same code wait, or makes this call wait for it and then see used filled in.
    const pg::Rows found = db.run(
        "SELECT code_hash, used FROM invitations WHERE code_hash = $1 OR substr(code_hash, 1, 12) = $2 LIMIT 2"
        " FOR UPDATE",
        {codeHash, id});
    if (found.count() != 1) return Revocation::Unknown;  // none, or an id too short to tell two apart
    if (!found.isNull(0, 1)) return Revocation::Used;
    // Deletes by the full hash that was found, since the caller may have matched on the
    // 12-character id alone.
    return db.run("DELETE FROM invitations WHERE code_hash = $1 AND used IS NULL", {found.text(0, 0)}).affected() == 1
               ? Revocation::Revoked
               : Revocation::Unknown;
  });
}

bool PostgresStorage::loginTaken(const std::string& login) {
  // The answer holds only for the moment of the query: another registration may take the login
  // right after, so createAccount() settles it again through ON CONFLICT.
  return transaction(
      [&](pg::Connection& db) { return !db.run("SELECT 1 FROM accounts WHERE login = $1", {login}).empty(); });
}

NewAccountResult PostgresStorage::createAccount(const NewAccount& account) {
  try {
    return transaction([&](pg::Connection& db) -> NewAccountResult {
      // The row lock makes a second registration with the same code wait, then see it used.
      const pg::Rows invite =
          db.run("SELECT expires, used FROM invitations WHERE code_hash = $1 FOR UPDATE", {account.inviteHash});
      std::optional<InvitationRecord> record;
      if (!invite.empty()) record = InvitationRecord{invite.integer(0, 0), !invite.isNull(0, 1)};
      if (const InvitationState state = invitationState(record, account.now); state != InvitationState::Valid)
        return {state == InvitationState::Expired ? SignInOutcome::ExpiredInvitation : SignInOutcome::BadInvitation};
      // With a taken login the insert returns no row instead of raising an error, so the answer is
      // LoginTaken and the invitation, not yet updated, stays unused.
      const pg::Rows made = db.run(
          "INSERT INTO accounts(login, key_hash, created) VALUES ($1, $2, $3) ON CONFLICT (login) DO NOTHING"
          " RETURNING id",
          {account.login, account.keyHash, account.now});
      if (made.empty()) return {SignInOutcome::LoginTaken};
      const std::int64_t id = made.integer(0, 0);
      db.run("UPDATE invitations SET used = $1, account = $2 WHERE code_hash = $3",
             {account.now, id, account.inviteHash});
      db.run("INSERT INTO sessions(token_hash, account, device, created) VALUES ($1, $2, $3, $4)",
             {account.tokenHash, id, account.device, account.now});
      return {SignInOutcome::Ok, id};
    });
  } catch (const StorageFailure&) {
    // Here the caller gets a value-initialised result instead of the exception.
    return {};
  }
}

std::optional<StoredKey> PostgresStorage::storedKey(const std::string& login) {
  return transaction([&](pg::Connection& db) -> std::optional<StoredKey> {
    const pg::Rows rows = db.run("SELECT id, key_hash FROM accounts WHERE login = $1", {login});
    if (rows.empty()) return std::nullopt;
    return StoredKey{rows.integer(0, 0), rows.text(0, 1)};
  });
}

bool PostgresStorage::openSession(std::int64_t account, const std::optional<std::string>& renewedKeyHash,
                                  const std::string& tokenHash, const std::string& device, std::int64_t now) {
  return transaction([&](pg::Connection& db) {
    // The renewed key hash and the session commit together, so a failed insert leaves the old hash
    // in place.
    if (renewedKeyHash) db.run("UPDATE accounts SET key_hash = $1 WHERE id = $2", {*renewedKeyHash, account});
    db.run("INSERT INTO sessions(token_hash, account, device, created) VALUES ($1, $2, $3, $4)",
           {tokenHash, account, device, now});
    return true;
  });
}

std::vector<AccountSummary> PostgresStorage::accounts() {
  return transaction([&](pg::Connection& db) {
    // Separate subqueries keep the figures independent: joining photos and sessions directly would
    // give an account with 3 photos and 2 sessions 6 rows and inflate both counts.
    const pg::Rows rows = db.run(
        "SELECT id, login, created,"
        " (SELECT count(*) FROM photos WHERE photos.account = accounts.id),"
        " (SELECT coalesce(sum(size), 0) FROM photos WHERE photos.account = accounts.id),"
        " (SELECT count(*) FROM sessions WHERE sessions.account = accounts.id)"
        " FROM accounts ORDER BY login");
    std::vector<AccountSummary> out;
    for (int i = 0; i < rows.count(); ++i)
      out.push_back({rows.integer(i, 0), rows.text(i, 1), rows.integer(i, 2), rows.integer(i, 3),
                     rows.integer(i, 4), rows.integer(i, 5)});
    return out;
  });
}

std::optional<AccountRef> PostgresStorage::sessionAccount(const std::string& tokenHash) {
  return transaction([&](pg::Connection& db) -> std::optional<AccountRef> {
    const pg::Rows rows = db.run(
        "SELECT accounts.id, accounts.login FROM sessions JOIN accounts ON accounts.id = sessions.account"
        " WHERE sessions.token_hash = $1",
        {tokenHash});
    if (rows.empty()) return std::nullopt;
    return AccountRef{rows.integer(0, 0), rows.text(0, 1)};
  });
}

bool PostgresStorage::endSession(const std::string& tokenHash) {
  return transaction([&](pg::Connection& db) {
    // An unknown token deletes nothing and still counts as success, so ending the same session
    // twice gives true both times.
    db.run("DELETE FROM sessions WHERE token_hash = $1", {tokenHash});
    return true;
  });
}

}  // namespace lumisafe::server
