/*
 * Deletes an account, one photo of an account, or its sessions, looking the account up by login.
 * Each operation takes the database lock, begins a transaction, resolves the login to an id,
 * changes rows, and reports Done only once the commit succeeded. Stored files are named by content
 * hash and can be shared by several accounts, so the rows go first and a file follows only when no
 * photo row names its hash any more.
 */
#include "server/account_removal.hpp"

#include "hub/crypto.hpp"

#include <vector>

namespace lumisafe::server {
namespace {

// The login is lower-cased before the lookup, as account creation and sign-in do, so "Anna" finds
// the account stored as "anna".
std::optional<std::int64_t> accountOf(const Database& db, std::string_view login) {
  Statement query = db.prepare("SELECT id FROM accounts WHERE login = ?");
  query.bind(1, Crypto::lowerCase(login));
  if (!query.step()) return std::nullopt;
  return query.integer(0);
}

// `sql` must take the account id as its single parameter and give an integer in its first column;
// no row counts as 0.
std::int64_t countOf(const Database& db, const char* sql, std::int64_t account) {
  Statement query = db.prepare(sql);
  query.bind(1, account);
  return query.step() ? query.integer(0) : 0;
}

// Removes the stored files of these hashes that no photo row names any more; returns how many.
std::int64_t dropUnheld(const Database& db, const ObjectStore& store,
                        const std::vector<std::string>& hashes) {
  std::int64_t dropped = 0;
  for (const std::string& sha : hashes) {
    // This sees the rows as the caller's delete left them, so the delete has to run first. If two
    // accounts hold the same photo, the other's row is still found here and the file stays.
    if (db.prepare("SELECT 1 FROM photos WHERE sha = ? LIMIT 1").bind(1, sha).step()) continue;
    if (store.has(sha) && store.remove(sha)) ++dropped;
  }
  return dropped;
}

}  // namespace

RemovalResult removeAccount(const Database& db, const ObjectStore& store,
                            const std::filesystem::path& uploads, std::string_view login) {
  auto lock = db.lock();
  Transaction transaction(db);
  if (!transaction.began()) return {};
  const std::optional<std::int64_t> account = accountOf(db, login);
  if (!account) return {Removal::NoAccount};
  RemovalResult result{Removal::Done};
  std::vector<std::string> hashes;
  // The hashes are collected before the account is deleted: the cascade takes the photo rows with
  // it, and afterwards nothing would tell which files were the account's.
  Statement photos = db.prepare("SELECT sha FROM photos WHERE account = ?");
  photos.bind(1, *account);
  while (photos.step()) hashes.push_back(photos.text(0));
  // The loop above ends on an error as well as after the last row; without this test a list cut
  // short would pass for the whole one.
  if (photos.failed()) return {};
  result.photos = static_cast<std::int64_t>(hashes.size());
  // Counted ahead of the delete, which removes the session rows too.
  result.sessions = countOf(db, "SELECT count(*) FROM sessions WHERE account = ?", *account);
  // Sessions, photo rows and thumbnails go with the account (ON DELETE CASCADE); the invitation it came
  // with stays, used, without it.
  if (!db.prepare("DELETE FROM accounts WHERE id = ?").bind(1, *account).run()) return {};
  result.objects = dropUnheld(db, store, hashes);
  if (!transaction.commit()) return {};
  // The folder of partial uploads, named by account id as in UploadArea, goes only after the
  // commit, so a failed commit leaves it in place. An error here is ignored: the account is
  // already gone and the result stays Done.
  std::error_code error;
  std::filesystem::remove_all(uploads / std::to_string(*account), error);
  return result;
}

RemovalResult removePhoto(const Database& db, const ObjectStore& store, std::string_view login,
                          const std::string& sha) {
  auto lock = db.lock();
  Transaction transaction(db);
  if (!transaction.began()) return {};
  const std::optional<std::int64_t> account = accountOf(db, login);
  if (!account) return {Removal::NoAccount};
  // RETURNING makes the delete yield a row for the photo it removed, so one statement both deletes
  // and tells whether there was anything to delete.
  Statement remove = db.prepare("DELETE FROM photos WHERE account = ? AND sha = ? RETURNING sha");
  remove.bind(1, *account).bind(2, sha);
  // No row means either that the statement failed or that this account has no such photo; failed()
  // tells the two apart.
  if (!remove.step()) return {remove.failed() ? Removal::Failed : Removal::NoPhoto};
  if (!remove.run()) return {};
  RemovalResult result{Removal::Done, 1};
  result.objects = dropUnheld(db, store, {sha});
  if (!transaction.commit()) return {};
  return result;
}

// Signs the account out everywhere while keeping the account and its photos. An account without
// sessions still gives Done, with a count of 0.
RemovalResult endSessions(const Database& db, std::string_view login) {
  auto lock = db.lock();
  Transaction transaction(db);
  if (!transaction.began()) return {};
  const std::optional<std::int64_t> account = accountOf(db, login);
  if (!account) return {Removal::NoAccount};
  RemovalResult result{Removal::Done};
  result.sessions = countOf(db, "SELECT count(*) FROM sessions WHERE account = ?", *account);
  // The commit is tried only when the delete succeeded, because || stops at the first failure.
  if (!db.prepare("DELETE FROM sessions WHERE account = ?").bind(1, *account).run() || !transaction.commit())
    return {};
  return result;
}

}  // namespace lumisafe::server
