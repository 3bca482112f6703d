/*
 * Brings an SQLite database up to the newest schema in the list below, with the database's own
 * user_version as the record of how far it has come. ensureSchema() runs the entries from that
 * number onward, each in one transaction with the number's increase. A run that breaks off
 * therefore resumes at the first entry not committed.
 */
#include "server/schema.hpp"

#include <array>

namespace lumisafe::server {
namespace {

// Each entry upgrades the schema by one version; entry i brings version i to i + 1. Never edit an entry
// that has shipped: add a new one.
constexpr std::array kMigrations = {
    R"sql(
      CREATE TABLE accounts(
        id INTEGER PRIMARY KEY,
        login TEXT NOT NULL UNIQUE,
        key_hash TEXT NOT NULL,          -- Argon2id of the key the client derived from the password
        created INTEGER NOT NULL);
      CREATE TABLE invitations(
        code_hash TEXT PRIMARY KEY,      -- SHA-256 of the normalised code
        created INTEGER NOT NULL,
        expires INTEGER NOT NULL,
        used INTEGER,                    -- when it was used, or NULL
        account INTEGER REFERENCES accounts(id) ON DELETE SET NULL);
      CREATE TABLE sessions(
        token_hash TEXT PRIMARY KEY,     -- SHA-256 of the bearer token
        account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        device TEXT NOT NULL,
        created INTEGER NOT NULL);
      CREATE INDEX sessions_by_account ON sessions(account);
      CREATE TABLE photos(
        account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        sha TEXT NOT NULL,
        name TEXT NOT NULL,
        mime TEXT NOT NULL,
        taken INTEGER NOT NULL,
        size INTEGER NOT NULL,
        device TEXT NOT NULL,
        added INTEGER NOT NULL,
        PRIMARY KEY(account, sha));
      CREATE INDEX photos_by_taken ON photos(account, taken DESC, sha DESC);
      CREATE INDEX photos_by_sha ON photos(sha);
      CREATE TABLE thumbs(
        account INTEGER NOT NULL,
        sha TEXT NOT NULL,
        jpeg BLOB NOT NULL,
        PRIMARY KEY(account, sha),
        FOREIGN KEY(account, sha) REFERENCES photos(account, sha) ON DELETE CASCADE);
    )sql",
};

}  // namespace

// False means a version out of range or a step that failed; steps committed before the failure
// stay in place.
bool ensureSchema(const Database& db) {
  auto lock = db.lock();
  // Stays -1 when the query gives no row, which the range check below refuses.
  std::int64_t version = -1;
  {
    // The inner block ends the query's life before the migrations start to write.
    Statement query = db.prepare("PRAGMA user_version");
    if (query.step()) version = query.integer(0);
  }
  // A database from a newer hub is left alone rather than misread.
  if (version < 0 || static_cast<std::size_t>(version) > kMigrations.size()) return false;
  // A new database has version 0 and runs every entry; one whose version equals the number of
  // entries skips the loop.
  for (auto current = static_cast<std::size_t>(version); current < kMigrations.size(); ++current) {
    Transaction transaction(db);
    const std::string bump = "PRAGMA user_version=" + std::to_string(current + 1);
    if (!transaction.began() || !db.exec(kMigrations[current]) || !db.exec(bump.c_str()) || !transaction.commit())
      return false;
  }
  return true;
}

}  // namespace lumisafe::server
