#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisafe {

// What the folder library remembers of one asset. The text fields view memory the caller keeps alive for
// the call (for load(), the row's own, until the visitor returns).
struct IndexedFile {
  std::string_view id;
  std::string_view root;  // the root folder, absolute
  std::string_view path;  // relative to the root
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;            // nanoseconds since 1970
  std::optional<std::int64_t> created;  // nanoseconds since 1970, from the file's metadata
  int mediaType = 0;
  std::string_view mime;
  // Not 0 while the file could not be read for its date: its status-change time then (a scan tries again once
  // that moves on, as writing to the file or changing its permissions does).
  std::int64_t unreadChange = 0;
  std::optional<int> createdOffset;  // the zone of `created`, in minutes east of UTC, when the file says it
};

// The SQLite index of the folder library. Paths are kept as bytes, as the file system has them. A damaged
// file is set aside (renamed to NAME.damaged) and a new one begun. When the file cannot be opened the index
// lives in memory for this process, so the library can still be shown, and says it failed.
class LibraryIndex {
 public:
  explicit LibraryIndex(const std::filesystem::path& file);

  // No fewer than the stored assets, for making room before load(); cheap.
  std::size_t sizeHint();
  // Visits every stored asset.
  void load(const std::function<void(const IndexedFile&)>& visit);
  // Writes the changes of one scan in one transaction; false when they could not be kept.
  bool apply(const std::vector<IndexedFile>& changed, const std::vector<std::string_view>& removed);
  // True once the file could not be opened or a change could not be written to it.
  bool failed() const { return failed_; }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  // SQLite's primary result code: SQLITE_OK once open and up to date.
  int open(const std::string& name);
  bool upgrade();

  std::unique_ptr<sqlite3, Close> db_;
  bool failed_ = false;
};

}  // namespace lumisafe
