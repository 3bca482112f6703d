#include "sqlite_storage.hpp"

#include "hub/crypto.hpp"

#include <vector>

namespace lumisafe::server {
namespace {

std::optional<std::int64_t> accountOf(const Database& db, std::string_view login) {
  Statement query = db.prepare("SELECT id FROM accounts WHERE login = ?");
  query.bind(1, Crypto::lowerCase(login));
  if (!query.step()) return std::nullopt;
  return query.integer(0);
}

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
    if (db.prepare("SELECT 1 FROM photos WHERE sha = ? LIMIT 1").bind(1, sha).step()) continue;
    if (store.has(sha) && store.remove(sha)) ++dropped;
  }
  return dropped;
}

// Runs `change` for the account named `login` inside one write transaction under the database's lock,
// and commits what it did only when it reports Done.
template <class Change>
RemovalResult withAccount(const Database& db, std::string_view login, Change change) {
  auto lock = db.lock();
  Transaction transaction(db);
  if (!transaction.began()) return {};
  const std::optional<std::int64_t> account = accountOf(db, login);
  if (!account) return {Removal::NoAccount};
  RemovalResult result = change(*account);
  if (result.outcome == Removal::Done && !transaction.commit()) return {};
  return result;
}

}  // namespace

RemovalResult SqliteStorage::removeAccount(const ObjectStore& store, const std::filesystem::path& uploads,
                                           std::string_view login) {
  const Database& db = db_;
  std::int64_t removed = 0;
  RemovalResult result = withAccount(db, login, [&](std::int64_t account) -> RemovalResult {
    RemovalResult done{Removal::Done};
    std::vector<std::string> hashes;
    Statement photos = db.prepare("SELECT sha FROM photos WHERE account = ?");
    photos.bind(1, account);
    while (photos.step()) hashes.push_back(photos.text(0));
    if (photos.failed()) return {};
    done.photos = static_cast<std::int64_t>(hashes.size());
    done.sessions = countOf(db, "SELECT count(*) FROM sessions WHERE account = ?", account);
    // Sessions, photo rows and thumbnails go with the account (ON DELETE CASCADE); the invitation it came
    // with stays, used, without it.
    if (!db.prepare("DELETE FROM accounts WHERE id = ?").bind(1, account).run()) return {};
    done.objects = dropUnheld(db, store, hashes);
    removed = account;
    return done;
  });
  // Partial uploads go once the account is gone for good.
  if (result.outcome == Removal::Done) {
    std::error_code error;
    std::filesystem::remove_all(uploads / std::to_string(removed), error);
  }
  return result;
}

RemovalResult SqliteStorage::removePhotoOf(const ObjectStore& store, std::string_view login,
                                           const std::string& sha) {
  const Database& db = db_;
  return withAccount(db, login, [&](std::int64_t account) -> RemovalResult {
    Statement remove = db.prepare("DELETE FROM photos WHERE account = ? AND sha = ? RETURNING sha");
    remove.bind(1, account).bind(2, sha);
    if (!remove.step()) return {remove.failed() ? Removal::Failed : Removal::NoPhoto};
    if (!remove.run()) return {};
    RemovalResult done{Removal::Done, 1};
    done.objects = dropUnheld(db, store, {sha});
    return done;
  });
}

RemovalResult SqliteStorage::endSessions(std::string_view login) {
  const Database& db = db_;
  return withAccount(db, login, [&](std::int64_t account) -> RemovalResult {
    RemovalResult done{Removal::Done};
    done.sessions = countOf(db, "SELECT count(*) FROM sessions WHERE account = ?", account);
    if (!db.prepare("DELETE FROM sessions WHERE account = ?").bind(1, account).run()) return {};
    return done;
  });
}

}  // namespace lumisafe::server
