#include "schema_version.hpp"
#include "sqlite_storage.hpp"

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
    // Version 1 kept its number in PRAGMA user_version; from 2 on it is a row both engines have.
    R"sql(
      CREATE TABLE schema_version(version INTEGER NOT NULL);
      INSERT INTO schema_version(version) VALUES (1);
    )sql",
    // The zone a photo was taken in, in minutes east of UTC, when the client knows it.
    R"sql(
      ALTER TABLE photos ADD COLUMN taken_offset INTEGER;
    )sql",
};
static_assert(kMigrations.size() == kSchemaVersion);

// The version the database is at: the table's, else (before version 2) PRAGMA user_version.
std::int64_t versionOf(const Database& db) {
  if (db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'").step()) {
    Statement query = db.prepare("SELECT max(version) FROM schema_version");
    return query.step() ? query.integer(0) : -1;
  }
  Statement query = db.prepare("PRAGMA user_version");
  return query.step() ? query.integer(0) : -1;
}

}  // namespace

bool ensureSqliteSchema(const Database& db, std::string& problem) {
  auto lock = db.lock();
  const std::int64_t version = versionOf(db);
  if (version < 0) {
    return false;
  }
  // A database from a newer hub is left alone rather than misread.
  if (version > kSchemaVersion) {
    problem = newerSchemaProblem(version);
    return false;
  }
  for (auto current = static_cast<std::size_t>(version); current < kMigrations.size(); ++current) {
    Transaction transaction(db);
    const std::string bump = current + 1 < 2 ? "PRAGMA user_version=" + std::to_string(current + 1)
                                             : "UPDATE schema_version SET version = " + std::to_string(current + 1);
    if (!transaction.began() || !db.exec(kMigrations[current]) || !db.exec(bump.c_str()) || !transaction.commit()) {
      return false;
    }
  }
  return true;
}

}  // namespace lumisafe::server
