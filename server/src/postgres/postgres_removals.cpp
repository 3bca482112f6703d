/*
 * Carries out removals by login: a whole account, one of its photos, or its sessions. Each call
 * first finds and locks the account row with accountOf(), and ends with NoAccount when there is
 * none. For an account or a photo, the rows go first, then dropUnheld() removes stored files left
 * without a holder, inside the same transaction.
 */
#include "hub/crypto.hpp"
#include "postgres_storage.hpp"

namespace lumisafe::server {
namespace {

std::optional<std::int64_t> accountOf(pg::Connection& db, std::string_view login) {
  // The row lock lasts until the transaction ends, so two removals for one account run one after
  // the other.
  const pg::Rows rows = db.run("SELECT id FROM accounts WHERE login = $1 FOR UPDATE", {Crypto::lowerCase(login)});
  if (rows.empty()) return std::nullopt;
  return rows.integer(0, 0);
}

// Removes the stored files of these hashes that no photo row names any more; returns how many.
std::int64_t dropUnheld(pg::Connection& db, const ObjectStore& store, const std::vector<std::string>& hashes) {
  std::int64_t dropped = 0;
  for (const std::string& sha : hashes) {
    // Call this after the rows are deleted, as a row still present counts as a holder. These are
    // the locks addPhoto() and removePhoto() take, and they add up until the transaction ends.
    db.run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {sha});
    if (!db.run("SELECT 1 FROM photos WHERE sha = $1 LIMIT 1", {sha}).empty()) continue;
    if (store.has(sha) && store.remove(sha)) ++dropped;
  }
  return dropped;
}

}  // namespace

RemovalResult PostgresStorage::removeAccount(const ObjectStore& store, const std::filesystem::path& uploads,
                                             std::string_view login) {
  std::int64_t removed = 0;
  const RemovalResult result = transaction([&](pg::Connection& db) -> RemovalResult {
    const std::optional<std::int64_t> account = accountOf(db, login);
    if (!account) return {Removal::NoAccount};
    RemovalResult done{Removal::Done};
    // The hashes and the session count are read while the account still exists; dropUnheld() needs
    // the list after the delete.
    const pg::Rows photos = db.run("SELECT sha FROM photos WHERE account = $1", {*account});
    std::vector<std::string> hashes;
    for (int i = 0; i < photos.count(); ++i) hashes.push_back(photos.text(i, 0));
    done.photos = static_cast<std::int64_t>(hashes.size());
    done.sessions = db.run("SELECT count(*) FROM sessions WHERE account = $1", {*account}).integer(0, 0);
    db.run("DELETE FROM accounts WHERE id = $1", {*account});
    done.objects = dropUnheld(db, store, hashes);
    removed = *account;
    return done;
  });
  // Runs after the commit, so a rolled-back removal keeps its uploads. The error code is ignored:
  // a directory that cannot be removed does not change the result.
  if (result.outcome == Removal::Done) {
    std::error_code error;
    std::filesystem::remove_all(uploads / std::to_string(removed), error);
  }
  return result;
}

RemovalResult PostgresStorage::removePhotoOf(const ObjectStore& store, std::string_view login,
                                             const std::string& sha) {
  return transaction([&](pg::Connection& db) -> RemovalResult {
    const std::optional<std::int64_t> account = accountOf(db, login);
    if (!account) return {Removal::NoAccount};
    if (db.run("DELETE FROM photos WHERE account = $1 AND sha = $2", {*account, sha}).affected() == 0)
      return {Removal::NoPhoto};
    RemovalResult done{Removal::Done, 1};
    done.objects = dropUnheld(db, store, {sha});
    return done;
  });
}

RemovalResult PostgresStorage::endSessions(std::string_view login) {
  return transaction([&](pg::Connection& db) -> RemovalResult {
    const std::optional<std::int64_t> account = accountOf(db, login);
    if (!account) return {Removal::NoAccount};
    RemovalResult done{Removal::Done};
    done.sessions = db.run("DELETE FROM sessions WHERE account = $1", {*account}).affected();
    return done;
  });
}

}  // namespace lumisafe::server
