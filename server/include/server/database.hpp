#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// One prepared statement. Parameters are bound by position (1-based); columns are read by index (0-based).
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);

  bool valid() const { return statement_ != nullptr; }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bindNull(int index);

  // True while a row is available; false at the end and on failure (see `failed`).
  bool step();
  // Runs a statement that returns no rows; true when it completed.
  bool run();
  bool failed() const { return failed_; }
  // The extended result code of the last step, to tell a constraint violation from other failures.
  int code() const { return code_; }

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  bool isNull(int column) const;

 private:
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
  bool failed_ = false;
  int code_ = SQLITE_OK;
};

// The hub's SQLite database in WAL mode. One connection serves every thread: `lock()` is held for each
// unit of work, which stays short because the slow parts (password hashing, file I/O) happen outside.
class Database {
 public:
  static std::optional<Database> open(const std::filesystem::path& file);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  std::unique_lock<std::mutex> lock() const { return std::unique_lock(*mutex_); }
  Statement prepare(std::string_view sql) const { return Statement(db_.get(), sql); }
  bool exec(const char* sql) const;

 private:
  explicit Database(sqlite3* db);

  std::unique_ptr<sqlite3, SqliteCloser> db_;
  std::unique_ptr<std::mutex> mutex_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless `commit()` succeeded. The caller holds the database's lock.
class Transaction {
 public:
  explicit Transaction(const Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool began() const { return began_; }
  bool commit();

 private:
  const Database& db_;
  bool began_ = false;
  bool done_ = false;
};

}  // namespace lumisafe::server
