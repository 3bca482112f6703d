#include "library_index.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace lumisafe {
namespace {

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS asset("
    " id TEXT PRIMARY KEY NOT NULL, root BLOB NOT NULL, path BLOB NOT NULL, device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL, created INTEGER,"
    " media INTEGER NOT NULL, mime TEXT NOT NULL, unread INTEGER NOT NULL DEFAULT 0, created_offset INTEGER)";

// Indexes written before dates were read again kept an unreadable file's date as none, like a file without
// one: those are all read once more (no file changed at 1 ns past 1970), and those without a date settle
// then.
constexpr char kUpgrade[] =
    "BEGIN IMMEDIATE;"
    "ALTER TABLE asset ADD COLUMN unread INTEGER NOT NULL DEFAULT 0;"
    "UPDATE asset SET unread = 1 WHERE created IS NULL;"
    "COMMIT";

// Indexes written before zones, XMP and the older date fields were read: a file without a date is read once
// more, as it may have one now; a dated one keeps its date, its zone unknown.
constexpr char kOffsetUpgrade[] =
    "BEGIN IMMEDIATE;"
    "ALTER TABLE asset ADD COLUMN created_offset INTEGER;"
    "UPDATE asset SET unread = 1 WHERE created IS NULL AND unread = 0;"
    "COMMIT";

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  return Statement(statement);
}

// A column's bytes, valid until the statement steps again.
std::string_view columnBytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string_view();
}

// Binds bytes as they are; an empty view binds an empty value, never NULL.
void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                    SQLITE_STATIC);
}
void bindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) {
  sqlite3_bind_blob(statement, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_STATIC);
}

bool execute(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

LibraryIndex::LibraryIndex(const std::filesystem::path& file) {
  std::error_code ignored;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
  int opened = open(file.string());
  if (opened == SQLITE_NOTADB || opened == SQLITE_CORRUPT) {
    // The index only remembers what the folders hold: a damaged one is set aside, for a look if anyone
    // wants one, and the next scan builds a new one.
    const std::string aside = file.string() + ".damaged";
    for (const char* part : {"", "-wal", "-shm"}) {
      std::filesystem::rename(file.string() + part, aside + part, ignored);
    }
    opened = open(file.string());
  }
  if (opened != SQLITE_OK) {
    failed_ = true;
    open(":memory:");
  }
}

int LibraryIndex::open(const std::string& name) {
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(
      name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(db);
  if (opened != SQLITE_OK) {
    db_.reset();
    return opened;
  }
  sqlite3_busy_timeout(db, 2000);
  if (!execute(db, kSchema) || !upgrade()) {
    const int error = sqlite3_errcode(db) & 0xff;
    db_.reset();
    return error == SQLITE_OK ? SQLITE_ERROR : error;
  }
  return SQLITE_OK;
}

bool LibraryIndex::upgrade() {
  for (const auto& [column, sql] :
       {std::pair{"unread", kUpgrade}, std::pair{"created_offset", kOffsetUpgrade}}) {
    if (prepare(db_.get(), (std::string("SELECT ") + column + " FROM asset LIMIT 0").c_str())) continue;
    if (execute(db_.get(), sql)) continue;
    execute(db_.get(), "ROLLBACK");
    return false;
  }
  return true;
}

std::size_t LibraryIndex::sizeHint() {
  if (!db_) return 0;
  // Row ids are positive and distinct, so the largest is at least the count, and reading it is one lookup
  // where counting reads the whole table. Ids grow with every replaced row, though: no row takes less than
  // 32 bytes of the file, which bounds it.
  Statement select = prepare(db_.get(),
                             "SELECT max(rowid), (SELECT page_count FROM pragma_page_count()) * "
                             "(SELECT page_size FROM pragma_page_size()) / 32 FROM asset");
  if (!select || sqlite3_step(select.get()) != SQLITE_ROW) return 0;
  const sqlite3_int64 hint =
      std::min(sqlite3_column_int64(select.get(), 0), sqlite3_column_int64(select.get(), 1));
  return static_cast<std::size_t>(std::max<sqlite3_int64>(hint, 0));
}

void LibraryIndex::load(const std::function<void(const IndexedFile&)>& visit) {
  if (!db_) return;
  Statement select =
      prepare(db_.get(),
              "SELECT id, root, path, device, inode, size, modified, created, media, mime, unread, "
              "created_offset FROM asset");
  if (!select) return;
  sqlite3_stmt* row = select.get();
  IndexedFile file;
  while (sqlite3_step(row) == SQLITE_ROW) {
    file.id = columnBytes(row, 0);
    file.root = columnBytes(row, 1);
    file.path = columnBytes(row, 2);
    file.device = static_cast<std::uint64_t>(sqlite3_column_int64(row, 3));
    file.inode = static_cast<std::uint64_t>(sqlite3_column_int64(row, 4));
    file.size = sqlite3_column_int64(row, 5);
    file.modified = sqlite3_column_int64(row, 6);
    file.created.reset();
    if (sqlite3_column_type(row, 7) != SQLITE_NULL) file.created = sqlite3_column_int64(row, 7);
    file.mediaType = sqlite3_column_int(row, 8);
    file.mime = columnBytes(row, 9);
    file.unreadChange = sqlite3_column_int64(row, 10);
    file.createdOffset.reset();
    if (sqlite3_column_type(row, 11) != SQLITE_NULL) file.createdOffset = sqlite3_column_int(row, 11);
    visit(file);
  }
}

bool LibraryIndex::apply(const std::vector<IndexedFile>& changed,
                         const std::vector<std::string_view>& removed) {
  if (!db_) failed_ = true;
  if (!db_ || (changed.empty() && removed.empty())) return db_ != nullptr;
  if (!execute(db_.get(), "BEGIN IMMEDIATE")) {
    failed_ = true;
    return false;
  }
  Statement remove = prepare(db_.get(), "DELETE FROM asset WHERE id = ?1");
  Statement insert = prepare(
      db_.get(),
      "INSERT OR REPLACE INTO asset(id, root, path, device, inode, size, modified, created, "
      "media, mime, unread, created_offset) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  bool ok = remove && insert;
  for (const std::string_view id : removed) {
    if (!ok) break;
    bindText(remove.get(), 1, id);
    ok = sqlite3_step(remove.get()) == SQLITE_DONE;
    sqlite3_reset(remove.get());
  }
  for (const IndexedFile& file : changed) {
    if (!ok) break;
    sqlite3_stmt* row = insert.get();
    bindText(row, 1, file.id);
    bindBlob(row, 2, file.root);
    bindBlob(row, 3, file.path);
    sqlite3_bind_int64(row, 4, static_cast<sqlite3_int64>(file.device));
    sqlite3_bind_int64(row, 5, static_cast<sqlite3_int64>(file.inode));
    sqlite3_bind_int64(row, 6, file.size);
    sqlite3_bind_int64(row, 7, file.modified);
    if (file.created)
      sqlite3_bind_int64(row, 8, *file.created);
    else
      sqlite3_bind_null(row, 8);
    sqlite3_bind_int(row, 9, file.mediaType);
    bindText(row, 10, file.mime);
    sqlite3_bind_int64(row, 11, file.unreadChange);
    if (file.createdOffset)
      sqlite3_bind_int(row, 12, *file.createdOffset);
    else
      sqlite3_bind_null(row, 12);
    ok = sqlite3_step(row) == SQLITE_DONE;
    sqlite3_reset(row);
  }
  remove.reset();
  insert.reset();
  if (!ok || !execute(db_.get(), "COMMIT")) {
    execute(db_.get(), "ROLLBACK");
    failed_ = true;
    return false;
  }
  return true;
}

}  // namespace lumisafe
