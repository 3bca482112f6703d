/*
 * Sessions are rows keyed by the token's hash: one is inserted for an account, looked up to find
 * whose it is and deleted to end it, with a small query to show that the database answers.
 */
#include "sqlite_storage.hpp"

namespace lumisafe::server {

// Takes no lock itself, unlike the methods below, so the caller must already hold db_.lock(). A
// token hash that is already stored breaks the primary key and the insert fails.
bool SqliteStorage::insertSessionLocked(std::int64_t account, const std::string& tokenHash,
                                        const std::string& device, std::int64_t now) {
  return db_.prepare("INSERT INTO sessions(token_hash, account, device, created) VALUES (?, ?, ?, ?)")
      .bind(1, tokenHash)
      .bind(2, account)
      .bind(3, device)
      .bind(4, now)
      .run();
}

std::optional<AccountRef> SqliteStorage::sessionAccount(const std::string& tokenHash) {
  auto lock = db_.lock();
  Statement query = db_.prepare(
      "SELECT accounts.id, accounts.login FROM sessions JOIN accounts ON accounts.id = sessions.account "
      "WHERE sessions.token_hash = ?");
  query.bind(1, tokenHash);
  if (!query.step()) return std::nullopt;
  return AccountRef{query.integer(0), query.text(1)};
}

bool SqliteStorage::endSession(const std::string& tokenHash) {
  auto lock = db_.lock();
  return db_.prepare("DELETE FROM sessions WHERE token_hash = ?").bind(1, tokenHash).run();
}

bool SqliteStorage::reachable() {
  auto lock = db_.lock();
  return db_.prepare("SELECT 1").step();
}

}  // namespace lumisafe::server
