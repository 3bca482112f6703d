/*
 * Remembers which hash was restored to which relative path. Entries load once at construction,
 * change in memory through record(), and reach the disk only when save() is called.
 */
#include "restore_index.hpp"

#include "common/files.hpp"
#include "common/json.hpp"

namespace lumisafe {

RestoreIndex::RestoreIndex(std::filesystem::path file) : file_(std::move(file)) {
  const std::optional<std::string> text = readFileBytes(file_);
  const std::optional<Value> stored = text ? parseJson(*text) : std::nullopt;
  if (!stored || !stored->is_object()) return;
  for (const auto& [sha, relative] : stored->items()) {
    // Entries that are not strings are skipped one by one; the rest still load.
    if (relative.is_string()) entries_.emplace(sha, relative.get<std::string>());
  }
}

std::optional<std::filesystem::path> RestoreIndex::find(const std::string& sha) const {
  auto found = entries_.find(sha);
  if (found == entries_.end()) return std::nullopt;
  const std::filesystem::path relative(found->second);
  // The file is ours only as far as it is read by us: an entry must not lead out of the folder.
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  // Refuses ".." wherever it stands, so even a/../b counts as not found.
  for (const auto& piece : relative) {
    if (piece == "..") return std::nullopt;
  }
  return relative;
}

void RestoreIndex::record(const std::string& sha, const std::filesystem::path& relative) {
  // A hash recorded again takes the new path, and still counts as unsaved.
  entries_[sha] = relative.generic_string();
  ++unsaved_;
}

bool RestoreIndex::save() {
  Value stored = Value::object();
  for (const auto& [sha, relative] : entries_) stored[sha] = relative;
  // On failure the count stays, so unsaved() still shows that there is something to write.
  if (!replaceFileAtomically(file_, toJsonLenient(stored), 0644)) return false;
  unsaved_ = 0;
  return true;
}

}  // namespace lumisafe
