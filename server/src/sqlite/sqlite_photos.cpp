/*
 * Keeps each account's photo rows and thumbnails in SQLite, and the stored files in step with the
 * rows. Rows are keyed by account and hash, so several accounts can hold one hash and share its
 * file. addPhoto() and removePhoto() therefore call back to place or drop the file while they hold
 * the lock and an open transaction. photos() walks an account's rows page by page, newest first,
 * through a cursor.
 */
#include "sqlite_storage.hpp"

namespace lumisafe::server {
namespace {

// photoFrom() reads these by position, so the order here and the indexes there must change
// together.
constexpr const char* kColumns = "sha, name, mime, taken, size, device, added, taken_offset";

Photo photoFrom(const Statement& row) {
  Photo photo{row.text(0),    row.text(1), row.text(2),   row.integer(3),
              row.integer(4), row.text(5), row.integer(6)};
  // NULL leaves the offset unset, which is different from an offset of 0.
  if (!row.isNull(7)) photo.takenOffset = static_cast<int>(row.integer(7));
  return photo;
}

}  // namespace

// A query that fails looks the same as a photo the account does not hold.
std::optional<Photo> SqliteStorage::photo(std::int64_t account, const std::string& sha) {
  auto lock = db_.lock();
  Statement query = db_.prepare(std::string("SELECT ") + kColumns + " FROM photos WHERE account = ? AND sha = ?");
  query.bind(1, account).bind(2, sha);
  if (!query.step()) return std::nullopt;
  return photoFrom(query);
}

// The cursor names the last row given out, not a row number, so photos added or removed between
// calls do not shift the pages. `limit` has to be at least 1, since the cursor is read from the
// last row kept.
PhotoPage SqliteStorage::photos(std::int64_t account, int limit, const std::optional<PhotoCursor>& after) {
  std::string sql = std::string("SELECT ") + kColumns + " FROM photos WHERE account = ?";
  // Follows the ORDER BY exactly, or pages would skip or repeat rows; `sha` breaks ties. After
  // (20, "b") come (20, "a") and then anything taken before 20.
  if (after) sql += " AND (taken < ? OR (taken = ? AND sha < ?))";
  sql += " ORDER BY taken DESC, sha DESC LIMIT ?";

  auto lock = db_.lock();
  Statement query = db_.prepare(sql);
  query.bind(1, account);
  if (after) query.bind(2, after->taken).bind(3, after->taken).bind(4, after->sha);
  // One row more than asked tells whether another page follows.
  query.bind(after ? 5 : 2, static_cast<std::int64_t>(limit) + 1);

  PhotoPage page;
  while (query.step()) page.photos.push_back(photoFrom(query));
  // With limit 2 and photos taken at 30, 20 and 10, three rows arrive, 10 is dropped again and the
  // cursor points at 20.
  if (page.photos.size() > static_cast<std::size_t>(limit)) {
    page.photos.pop_back();
    page.next = PhotoCursor{page.photos.back().taken, page.photos.back().sha};
  }
  return page;
}

AccountTotals SqliteStorage::totals(std::int64_t account) {
  auto lock = db_.lock();
  // The sum over no rows is NULL, hence the 0 for an account without photos.
  Statement query = db_.prepare("SELECT count(*), coalesce(sum(size), 0) FROM photos WHERE account = ?");
  query.bind(1, account);
  if (!query.step()) return {};
  return {query.integer(0), query.integer(1)};
}

bool SqliteStorage::addPhoto(std::int64_t account, const Photo& photo, const std::function<bool()>& adoptFile) {
  auto lock = db_.lock();
  Transaction transaction(db_);
  // The file is put in place before the row is written, so a failed adoption leaves no row behind.
  if (!transaction.began() || !adoptFile()) return false;
  // A photo the account already holds is no error: the earlier row stays, with its name and dates.
  Statement insert = db_.prepare(
      "INSERT INTO photos(account, sha, name, mime, taken, size, device, added, taken_offset)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(account, sha) DO NOTHING");
  if (photo.takenOffset)
    insert.bind(9, std::int64_t{*photo.takenOffset});
  else
    insert.bindNull(9);
  return insert.bind(1, account)
             .bind(2, photo.sha)
             .bind(3, photo.name)
             .bind(4, photo.mime)
             .bind(5, photo.taken)
             .bind(6, photo.size)
             .bind(7, photo.device)
             .bind(8, photo.added)
             .run() &&
         transaction.commit();
}

PhotoRemoval SqliteStorage::removePhoto(std::int64_t account, const std::string& sha,
                                        const std::function<void()>& dropFile) {
  auto lock = db_.lock();
  Transaction transaction(db_);
  if (!transaction.began()) return PhotoRemoval::Failed;
  // RETURNING gives a row only when one was deleted, so a single statement both deletes and tells
  // Absent from Removed.
  Statement remove = db_.prepare("DELETE FROM photos WHERE account = ? AND sha = ? RETURNING sha");
  remove.bind(1, account).bind(2, sha);
  if (!remove.step()) return remove.failed() ? PhotoRemoval::Failed : PhotoRemoval::Absent;
  if (!remove.run()) return PhotoRemoval::Failed;
  // This account's row is already gone within the transaction, so a row found here is another
  // account's and still needs the file. With two holders, the first removal keeps it and the
  // second drops it.
  if (!db_.prepare("SELECT 1 FROM photos WHERE sha = ? LIMIT 1").bind(1, sha).step()) dropFile();
  return transaction.commit() ? PhotoRemoval::Removed : PhotoRemoval::Failed;
}

// A second thumbnail for the same photo replaces the first.
ThumbWrite SqliteStorage::putThumb(std::int64_t account, const std::string& sha, const std::string& jpeg) {
  auto lock = db_.lock();
  // The foreign key refuses a thumbnail for a photo the account does not hold.
  Statement insert = db_.prepare("INSERT OR REPLACE INTO thumbs(account, sha, jpeg) VALUES (?, ?, ?)");
  if (insert.bind(1, account).bind(2, sha).bindBlob(3, jpeg).run()) return ThumbWrite::Stored;
  // SQLite reports a write that failed with ENOSPC as SQLITE_FULL.
  if ((insert.code() & 0xff) == SQLITE_FULL) return ThumbWrite::NoSpace;
  // Compared whole, because the low byte is the same for every kind of constraint.
  if (insert.code() == SQLITE_CONSTRAINT_FOREIGNKEY) return ThumbWrite::NotHeld;
  return ThumbWrite::Failed;
}

std::optional<std::string> SqliteStorage::thumb(std::int64_t account, const std::string& sha) {
  auto lock = db_.lock();
  Statement query = db_.prepare("SELECT jpeg FROM thumbs WHERE account = ? AND sha = ?");
  query.bind(1, account).bind(2, sha);
  if (!query.step()) return std::nullopt;
  return query.text(0);
}

}  // namespace lumisafe::server
