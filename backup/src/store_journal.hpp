#pragma once

#include "store_file.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumisafe {

// Between full rewrites of the store file, records go to a journal beside it, one line of JSON a batch:
// {"owner": {...}, "known": {asset key: hash}, "files": {asset key: stamp}}. Writing a batch costs its own
// bytes, where rewriting the store would cost the whole library's.

// The journal of a store file: "backup.json.journal" beside "backup.json".
std::filesystem::path journalOf(const std::filesystem::path& store);

// One backed-up asset, as a batch records it.
struct JournalRecord {
  std::string key;
  std::string hash;
  std::optional<FileStamp> stamp;
};

// Appends the records as one line and flushes it to the disk; the bytes written, or none when the line could
// not be written whole (a key that is not valid UTF-8, a full disk). A line a crash cut short is left to the
// reader, and a line after it starts on a line of its own.
std::optional<std::uintmax_t> appendJournal(const std::filesystem::path& journal, const BackupOwner& owner,
                                            const std::vector<JournalRecord>& records);

// Adds the journal's records to what the store file held: those of lines for the store's owner (a store
// without one takes the first line's), in order. A line that is not whole JSON (the last, cut short by a
// crash) is passed over. Returns the journal's size in bytes; 0 when there is none.
std::uintmax_t applyJournal(const std::filesystem::path& journal, StoreContents& contents);

}  // namespace lumisafe
