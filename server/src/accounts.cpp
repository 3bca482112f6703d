#include "server/accounts.hpp"

#include "hub/crypto.hpp"

#include <optional>

namespace lumisafe::server {
namespace {

SignInOutcome refusal(InvitationState state) {
  return state == InvitationState::Expired ? SignInOutcome::ExpiredInvitation : SignInOutcome::BadInvitation;
}

}  // namespace

SignInResult Accounts::create(std::string_view typedLogin, std::string_view key, std::string_view invite,
                              std::string_view device) const {
  const std::string login = Crypto::lowerCase(typedLogin);
  // The invitation is judged first, so that without one nobody learns which logins exist.
  if (const InvitationState state = invitations_.check(invite); state != InvitationState::Valid)
    return {refusal(state)};
  {
    auto lock = db_.lock();
    if (db_.prepare("SELECT 1 FROM accounts WHERE login = ?").bind(1, login).step())
      return {SignInOutcome::LoginTaken};
  }
  const std::optional<std::string> keyHash = passwords_.hash(key);
  if (!keyHash) return {SignInOutcome::Failed};

  auto lock = db_.lock();
  Transaction transaction(db_);
  if (!transaction.began()) return {SignInOutcome::Failed};
  Statement insert =
      db_.prepare("INSERT INTO accounts(login, key_hash, created) VALUES (?, ?, ?) RETURNING id");
  insert.bind(1, login).bind(2, *keyHash).bind(3, clock_());
  if (!insert.step()) {
    return {insert.code() == SQLITE_CONSTRAINT_UNIQUE ? SignInOutcome::LoginTaken : SignInOutcome::Failed};
  }
  const std::int64_t account = insert.integer(0);
  insert.run();
  if (const InvitationState state = invitations_.useLocked(invite, account); state != InvitationState::Valid)
    return {refusal(state)};
  std::optional<std::string> token = sessions_.issueLocked(account, device);
  if (!token || !transaction.commit()) return {SignInOutcome::Failed};
  return {SignInOutcome::Ok, std::move(*token), login, account};
}

SignInResult Accounts::signIn(std::string_view typedLogin, std::string_view key,
                              std::string_view device) const {
  const std::string login = Crypto::lowerCase(typedLogin);
  std::optional<std::int64_t> account;
  std::string keyHash;
  {
    auto lock = db_.lock();
    Statement query = db_.prepare("SELECT id, key_hash FROM accounts WHERE login = ?");
    query.bind(1, login);
    if (query.step()) {
      account = query.integer(0);
      keyHash = query.text(1);
    }
  }
  if (!account) {
    passwords_.verifyNothing(key);
    return {SignInOutcome::WrongKey};
  }
  if (!passwords_.verify(keyHash, key)) return {SignInOutcome::WrongKey};

  // Work factors raised since the account was made take effect at its next sign-in.
  std::optional<std::string> renewed = passwords_.outdated(keyHash) ? passwords_.hash(key) : std::nullopt;
  auto lock = db_.lock();
  if (renewed)
    db_.prepare("UPDATE accounts SET key_hash = ? WHERE id = ?").bind(1, *renewed).bind(2, *account).run();
  std::optional<std::string> token = sessions_.issueLocked(*account, device);
  if (!token) return {SignInOutcome::Failed};
  return {SignInOutcome::Ok, std::move(*token), login, *account};
}

std::vector<AccountSummary> listAccounts(const Database& db) {
  auto lock = db.lock();
  Statement query = db.prepare(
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
