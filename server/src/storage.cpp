/*
 * Picks the storage engine at start: a non-empty URL means PostgreSQL, otherwise hub.db in the
 * data folder is opened with SQLite. Either way the schema is made ready before the storage is
 * handed out, and a null result comes with a text in `problem`.
 */
#include "server/storage.hpp"

#include "postgres/postgres_storage.hpp"
#include "sqlite/sqlite_storage.hpp"

namespace lumisafe::server {

bool isPostgresUrl(std::string_view url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Storage> openStorage(const std::filesystem::path& folder, const StorageChoice& choice,
                                     std::string& problem) {
  if (!choice.url.empty()) {
    // A URL that fails here is an error; it does not fall back to SQLite.
    if (!isPostgresUrl(choice.url)) {
      problem = "Адрес базы должен начинаться с postgresql://";
      return nullptr;
    }
    auto storage = std::make_unique<PostgresStorage>(choice.url, choice.connections);
    if (!storage->prepareSchema(problem)) return nullptr;
    return storage;
  }
  const std::filesystem::path file = folder / "hub.db";
  std::optional<Database> db = Database::open(file);
  if (!db) {
    problem = "Не удалось открыть базу " + file.string();
    return nullptr;
  }
  std::string why;
  if (!ensureSqliteSchema(*db, why)) {
    problem = why.empty() ? "Не удалось открыть базу " + file.string() : why;
    return nullptr;
  }
  return std::make_unique<SqliteStorage>(std::move(*db));
}

}  // namespace lumisafe::server
