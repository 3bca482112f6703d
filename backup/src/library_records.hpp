#pragma once

#include "backup/photo_library.hpp"
#include "folder_walk.hpp"
#include "library_index.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumisafe {

// A time in nanoseconds since 1970 as a Date.
Date dateOf(std::int64_t nanoseconds);

// The index as this process knows it: one record an asset, their identifiers and paths in one text, roots and
// types each kept once.
class LibraryRecords {
 public:
  struct Record {
    std::uint32_t id = 0;  // where the identifier and the path lie in text
    std::uint32_t idSize = 0;
    std::uint32_t path = 0;
    std::uint32_t pathSize = 0;
    std::uint32_t root = 0;  // in roots
    std::uint32_t mime = 0;  // in mimes
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
    std::int64_t created = 0;   // when hasCreated: from the file's metadata
    int mediaType = 0;
    bool hasCreated = false;
    bool hasCreatedOffset = false;
    std::int16_t createdOffset = 0;  // when hasCreatedOffset: the zone of `created`, in minutes east of UTC
    std::int64_t unreadChange = 0;  // not 0: the date could not be read; the file's change time then
    bool live = true;               // false once removed, until the records are tidied
  };

  // What matching a walk's files to the records gave.
  struct Matched {
    std::size_t files = 0;                    // with a record
    std::vector<std::uint32_t> edited;        // records whose size or modification time changed
    std::vector<std::uint32_t> relocated;     // records only whose device or inode changed
    std::vector<const FoundFile*> unmatched;  // files without a record
  };

  std::vector<Record> records;
  std::string text;
  std::vector<std::string> roots;
  std::vector<std::string> mimes;

  std::string_view id(const Record& record) const { return {text.data() + record.id, record.idSize}; }
  std::string_view path(const Record& record) const { return {text.data() + record.path, record.pathSize}; }
  std::int64_t createdOrModified(const Record& record) const {
    return record.hasCreated ? record.created : record.modified;
  }

  std::optional<int> createdOffset(const Record& record) const {
    return record.hasCreated && record.hasCreatedOffset ? std::optional<int>(record.createdOffset)
                                                        : std::nullopt;
  }

  std::uint32_t rootNumber(std::string_view root) { return intern(roots, root); }
  std::uint32_t mimeNumber(std::string_view mime) { return intern(mimes, mime); }

  // A new record with this identifier, and nothing else set.
  std::uint32_t add(std::string_view id);
  void add(const IndexedFile& file);
  // Gives a record its place: a new one its first, a moved one another, leaving the old path's text unused.
  void place(std::uint32_t number, std::uint32_t root, std::string_view path);
  void remove(std::uint32_t number);

  Asset asset(const Record& record) const;
  AssetSummary summary(const Record& record) const;
  IndexedFile row(const Record& record) const;

  // Builds the table of records by path unless it is current; findPath does when needed.
  void indexPaths();
  std::optional<std::uint32_t> findPath(std::uint32_t root, std::string_view path);
  std::optional<std::uint32_t> findId(std::string_view id);
  // The record of an asset in one of `scanned`, or none: an asset whose root is no longer named is gone.
  const Record* findInRoots(std::string_view id, const std::vector<std::string>& scanned);

  // Matches found files to their records by path (`rootNumbers` turns a walked root into a record's) and
  // takes in their size, modification time, device and inode; marks each matched record in `seen`.
  Matched match(const FoundFiles& found, const std::vector<std::uint32_t>& rootNumbers,
                std::vector<std::uint8_t>& seen);

  // Newest first; records of the same moment in root and path order, so the order is the same on every fetch.
  void sortNewestFirst(std::vector<std::uint32_t>& numbers) const;
  // Drops removed records and text no record uses any more.
  void tidy();

 private:
  std::uint32_t append(std::string_view bytes);
  static std::uint32_t intern(std::vector<std::string>& values, std::string_view value);
  // The look-up tables' keys view `text`, which may move as it grows: every change drops them, and the next
  // look-up builds them again.
  void stale();

  std::vector<std::unordered_map<std::string_view, std::uint32_t>> byPath_;  // a table a root
  std::unordered_map<std::string_view, std::uint32_t> byId_;
  bool pathsReady_ = false;
  bool idsReady_ = false;
  bool untidy_ = false;
};

}  // namespace lumisafe
