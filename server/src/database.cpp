/*
 * Wraps SQLite: a Database opens and configures a connection, a Statement prepares, binds and
 * steps one query, and a Transaction rolls back unless it was committed. Failures are kept as
 * state, not thrown: a statement that did not prepare ignores its binds, and its step and run
 * return false. Columns may be read only after a step that returned true.
 */
#include "server/database.hpp"

namespace lumisafe::server {

Statement::Statement(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) == SQLITE_OK) {
    statement_.reset(raw);
  } else {
    sqlite3_finalize(raw);
    failed_ = true;
  }
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (statement_) sqlite3_bind_int64(statement_.get(), index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may be gone before the
  // statement runs.
  if (statement_)
    sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  if (statement_) sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (statement_) sqlite3_bind_null(statement_.get(), index);
  return *this;
}

// False means either that the rows have ended or that an error occurred; run tells the two apart
// through failed_.
bool Statement::step() {
  if (!statement_ || failed_) return false;
  code_ = sqlite3_step(statement_.get());
  if (code_ == SQLITE_ROW) return true;
  if (code_ != SQLITE_DONE) {
    code_ = sqlite3_extended_errcode(sqlite3_db_handle(statement_.get()));
    failed_ = true;
  }
  return false;
}

bool Statement::run() {
  while (step()) {
  }
  return !failed_;
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

std::string Statement::text(int column) const {
  // Reading as a blob with its byte count keeps embedded zero bytes. NULL and a zero-length value
  // both come back as an empty string; isNull separates them.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }

Database::Database(sqlite3* db) : db_(db), mutex_(std::make_unique<std::mutex>()) {}

std::optional<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Database db(raw);  // owns the handle even when opening failed
  if (opened != SQLITE_OK) return std::nullopt;
  // Waits up to 10 seconds for another connection's lock before a call fails as busy.
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_extended_result_codes(raw, 1);
  // A photo the hub has confirmed must survive a power cut, so every commit reaches the disk.
  if (!db.exec("PRAGMA journal_mode=WAL") || !db.exec("PRAGMA synchronous=FULL") ||
      !db.exec("PRAGMA foreign_keys=ON")) {
    return std::nullopt;
  }
  return db;
}

bool Database::exec(const char* sql) const {
  return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// IMMEDIATE takes the write lock at once, so a conflict with another writer shows here, in began_,
// and not at a later write.
Transaction::Transaction(const Database& db) : db_(db), began_(db.exec("BEGIN IMMEDIATE")) {}

Transaction::~Transaction() {
  if (began_ && !done_) db_.exec("ROLLBACK");
}

bool Transaction::commit() {
  if (!began_ || done_) return false;
  // A failed COMMIT leaves done_ false, so the destructor still rolls back.
  done_ = db_.exec("COMMIT");
  return done_;
}

}  // namespace lumisafe::server
