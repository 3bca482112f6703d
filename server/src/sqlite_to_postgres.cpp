/*
 * Moves a hub's SQLite database into an empty PostgreSQL one. The source is opened and brought to
 * the current schema, the target's schema is prepared, and then the tables are copied row by row
 * inside one PostgreSQL transaction. A failed read or write is thrown as pg::Failure, which leaves
 * the transaction and becomes the text in `problem`. The result holds the number of rows copied
 * per table.
 */
#include "server/sqlite_to_postgres.hpp"

#include "postgres/postgres_storage.hpp"
#include "sqlite/sqlite_storage.hpp"

namespace lumisafe::server {
namespace {

// Copies the rows of `select` (SQLite) with `insert` (PostgreSQL, one parameter per column); `binary`
// marks the columns sent as bytes. Integer columns are read as integers, the rest as text.
std::int64_t copyTable(const Database& from, pg::Connection& to, const char* select, const char* insert,
                       const std::vector<char>& kinds) {
  // `kinds` has one letter per selected column, in the order of the select and of $1, $2 and so
  // on: 'i' is an integer, 'b' is bytes and other letters mean text.
  Statement rows = from.prepare(select);
  std::int64_t copied = 0;
  while (rows.step()) {
    std::vector<pg::Param> params;
    for (std::size_t column = 0; column < kinds.size(); ++column) {
      const int index = static_cast<int>(column);
      // NULL is tested before the kind, or an unused invitation's `used` and an unknown
      // `taken_offset` would arrive as values instead of NULL.
      if (rows.isNull(index)) params.push_back(pg::Param::null());
      else if (kinds[column] == 'i') params.emplace_back(rows.integer(index));
      else if (kinds[column] == 'b') params.push_back(pg::Param::bytes(rows.text(index)));
      else params.emplace_back(rows.text(index));
    }
    to.run(insert, params);
    ++copied;
  }
  // The loop ends on a read error as well as after the last row. Without this check a half-read
  // table would be committed as a complete one.
  if (rows.failed()) throw pg::Failure(std::string("SQLite: ") + select, "", false);
  return copied;
}

}  // namespace

std::optional<CopiedRows> copySqliteToPostgres(const std::filesystem::path& folder, const std::string& url,
                                               std::string& problem) {
  std::optional<Database> from = Database::open(folder / "hub.db");
  // This may upgrade the source file itself, which the copy relies on: `taken_offset` exists only
  // from schema version 3 on.
  if (!from || !ensureSqliteSchema(*from, problem)) {
    // ensureSqliteSchema gives a text only for a database from a newer hub; other failures get
    // theirs here.
    if (problem.empty()) problem = "Не удалось открыть базу " + (folder / "hub.db").string();
    return std::nullopt;
  }
  PostgresStorage to(url, 1);
  if (!to.prepareSchema(problem)) return std::nullopt;
  // Taken after ensureSqliteSchema has returned, as that function takes the same lock, and held
  // until the last table is copied.
  auto lock = from->lock();
  try {
    return to.pool().transaction([&](pg::Connection& db) -> std::optional<CopiedRows> {
      if (!db.run("SELECT 1 FROM accounts LIMIT 1").empty()) {
        problem = "В базе PostgreSQL уже есть учётные записи; перенос возможен только в пустую базу";
        return std::nullopt;
      }
      // Tables go in the order of their references: accounts before the invitations, sessions and
      // photos that name them, and photos before their thumbs. With 7 as the highest copied id,
      // the sequence is set so that the next account gets 8; with no accounts it gets 1.
      CopiedRows copied;
      copied.accounts = copyTable(*from, db, "SELECT id, login, key_hash, created FROM accounts",
                                  "INSERT INTO accounts(id, login, key_hash, created) VALUES ($1, $2, $3, $4)",
                                  {'i', 't', 't', 'i'});
      // New accounts continue after the copied numbers.
      db.run("SELECT setval(pg_get_serial_sequence('accounts', 'id'), coalesce(max(id), 0) + 1, false) FROM accounts");
      copied.invitations = copyTable(
          *from, db, "SELECT code_hash, created, expires, used, account FROM invitations",
          "INSERT INTO invitations(code_hash, created, expires, used, account) VALUES ($1, $2, $3, $4, $5)",
          {'t', 'i', 'i', 'i', 'i'});
      copied.sessions = copyTable(
          *from, db, "SELECT token_hash, account, device, created FROM sessions",
          "INSERT INTO sessions(token_hash, account, device, created) VALUES ($1, $2, $3, $4)", {'t', 'i', 't', 'i'});
      copied.photos = copyTable(
          *from, db, "SELECT account, sha, name, mime, taken, size, device, added, taken_offset FROM photos",
          "INSERT INTO photos(account, sha, name, mime, taken, size, device, added, taken_offset)"
          " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
          {'i', 't', 't', 't', 'i', 'i', 't', 'i', 'i'});
      copied.thumbs = copyTable(*from, db, "SELECT account, sha, jpeg FROM thumbs",
                                "INSERT INTO thumbs(account, sha, jpeg) VALUES ($1, $2, $3)", {'i', 't', 'b'});
      return copied;
    });
  } catch (const pg::Failure& failure) {
    problem = std::string("Перенос не удался, в PostgreSQL ничего не записано: ") + failure.what();
    return std::nullopt;
  }
}

}  // namespace lumisafe::server
