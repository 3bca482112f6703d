/*
 * Stores photo rows and thumbnails per account, and keeps the content files in step with them
 * through callbacks. Several accounts may hold the same content hash: addPhoto() has the file
 * adopted before its row is written, and removePhoto() has it dropped once no row names the hash.
 * Both take the same per-hash advisory lock, which lasts until the transaction ends, so these
 * steps cannot interleave. Listing runs from the highest taken value down, page by page, with the
 * last photo returned as the cursor.
 */
#include "postgres_storage.hpp"

namespace lumisafe::server {
namespace {

// photoFrom() reads these columns by position, so a change of order here must be made there too.
constexpr const char* kColumns =
    "SELECT sha, name, mime, taken, size, device, added, taken_offset FROM photos";

Photo photoFrom(const pg::Rows& rows, int i) {
  Photo photo{rows.text(i, 0),    rows.text(i, 1), rows.text(i, 2),   rows.integer(i, 3),
              rows.integer(i, 4), rows.text(i, 5), rows.integer(i, 6)};
  // NULL leaves takenOffset unset, which keeps a missing offset apart from an offset of 0.
  if (!rows.isNull(i, 7)) photo.takenOffset = static_cast<int>(rows.integer(i, 7));
  return photo;
}

}  // namespace

std::optional<Photo> PostgresStorage::photo(std::int64_t account, const std::string& sha) {
  return transaction([&](pg::Connection& db) -> std::optional<Photo> {
    const pg::Rows rows = db.run(std::string(kColumns) + " WHERE account = $1 AND sha = $2", {account, sha});
    if (rows.empty()) return std::nullopt;
    return photoFrom(rows, 0);
  });
}

PhotoPage PostgresStorage::photos(std::int64_t account, int limit, const std::optional<PhotoCursor>& after) {
  return transaction([&](pg::Connection& db) {
    // One row more than asked tells whether another page follows.
    const std::int64_t rowsWanted = static_cast<std::int64_t>(limit) + 1;
    // The cursor condition follows the sort order, with sha settling equal taken values: after
    // (100, "b") come (100, "a") and then (99, "z"). Rows added or removed between calls therefore
    // do not shift the next page, as they would with OFFSET.
    const pg::Rows rows =
        after ? db.run(std::string(kColumns) +
                           " WHERE account = $1 AND (taken < $2 OR (taken = $2 AND sha < $3))"
                           " ORDER BY taken DESC, sha DESC LIMIT $4",
                       {account, after->taken, after->sha, rowsWanted})
              : db.run(std::string(kColumns) + " WHERE account = $1 ORDER BY taken DESC, sha DESC LIMIT $2",
                       {account, rowsWanted});
    PhotoPage page;
    for (int i = 0; i < rows.count(); ++i) page.photos.push_back(photoFrom(rows, i));
    // With limit 2, three rows mean that more follow: the third is dropped and the second becomes
    // the cursor. Two rows or fewer leave next unset.
    if (page.photos.size() > static_cast<std::size_t>(limit)) {
      page.photos.pop_back();
      page.next = PhotoCursor{page.photos.back().taken, page.photos.back().sha};
    }
    return page;
  });
}

AccountTotals PostgresStorage::totals(std::int64_t account) {
  return transaction([&](pg::Connection& db) {
    const pg::Rows rows = db.run("SELECT count(*), coalesce(sum(size), 0) FROM photos WHERE account = $1", {account});
    return AccountTotals{rows.integer(0, 0), rows.integer(0, 1)};
  });
}

bool PostgresStorage::addPhoto(std::int64_t account, const Photo& photo, const std::function<bool()>& adoptFile) {
  return transaction([&](pg::Connection& db) {
    // Taken first: the operator's removal of the last holder of this content locks the same key, so it
    // cannot delete the file between its adoption and the new row.
    db.run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {photo.sha});
    // A refusal returns before any row is written. If the connection is lost later in the
    // transaction, the retry calls adoptFile() again.
    if (!adoptFile()) return false;
    // A photo the account already holds keeps its first row, and the call still returns true.
    db.run(
        "INSERT INTO photos(account, sha, name, mime, taken, size, device, added, taken_offset)"
        " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (account, sha) DO NOTHING",
        {account, photo.sha, photo.name, photo.mime, photo.taken, photo.size, photo.device, photo.added,
         photo.takenOffset ? pg::Param(*photo.takenOffset) : pg::Param::null()});
    return true;
  });
}

PhotoRemoval PostgresStorage::removePhoto(std::int64_t account, const std::string& sha,
                                          const std::function<void()>& dropFile) {
  return transaction([&](pg::Connection& db) {
    // Without this lock, two accounts removing the last two rows at once could each still see the
    // other's uncommitted row, and neither would drop the file.
    db.run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {sha});
    if (db.run("DELETE FROM photos WHERE account = $1 AND sha = $2", {account, sha}).affected() == 0)
      return PhotoRemoval::Absent;
    // The delete above is already visible to this transaction, so an empty answer means no other
    // account holds the content.
    if (db.run("SELECT 1 FROM photos WHERE sha = $1 LIMIT 1", {sha}).empty()) dropFile();
    return PhotoRemoval::Removed;
  });
}

ThumbWrite PostgresStorage::putThumb(std::int64_t account, const std::string& sha, const std::string& jpeg) {
  return transaction([&](pg::Connection& db) {
    // Only for a photo the account holds; the row lock keeps it from going meanwhile.
    if (db.run("SELECT 1 FROM photos WHERE account = $1 AND sha = $2 FOR SHARE", {account, sha}).empty())
      return ThumbWrite::NotHeld;
    db.run(
        "INSERT INTO thumbs(account, sha, jpeg) VALUES ($1, $2, $3)"
        " ON CONFLICT (account, sha) DO UPDATE SET jpeg = excluded.jpeg",
        {account, sha, pg::Param::bytes(jpeg)});
    return ThumbWrite::Stored;
  });
}

std::optional<std::string> PostgresStorage::thumb(std::int64_t account, const std::string& sha) {
  return transaction([&](pg::Connection& db) -> std::optional<std::string> {
    const pg::Rows rows = db.run("SELECT jpeg FROM thumbs WHERE account = $1 AND sha = $2", {account, sha});
    if (rows.empty()) return std::nullopt;
    return rows.bytes(0, 0);
  });
}

}  // namespace lumisafe::server
