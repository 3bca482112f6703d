/*
 * Keeps the known assets in memory as fixed-size records that point by offset into one shared
 * text, and converts them to and from index rows and to the asset types handed out. A record's
 * number is its place in the vector, and callers hold on to such numbers until tidy() closes the
 * gaps and renumbers. Look-ups by path or identifier use hash tables built on first need; whatever
 * appends text or removes a record drops them. A scan matches found files first, then adds, places
 * and removes records, sorts, and tidies last.
 */
#include "library_records.hpp"

#include <algorithm>

namespace lumisafe {
namespace {

// The result views the argument's memory: "trip/a.jpg" gives "a.jpg", and a path without a slash
// comes back whole.
std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Date dateOf(std::int64_t nanoseconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

std::uint32_t LibraryRecords::add(std::string_view id) {
  Record record;
  record.id = append(id);
  record.idSize = static_cast<std::uint32_t>(id.size());
  records.push_back(record);
  return static_cast<std::uint32_t>(records.size() - 1);
}

// The reference stays good through the appends below because they grow only the text, not the
// vector of records.
void LibraryRecords::add(const IndexedFile& file) {
  Record& record = records[add(file.id)];
  record.root = rootNumber(file.root);
  record.path = append(file.path);
  record.pathSize = static_cast<std::uint32_t>(file.path.size());
  record.device = file.device;
  record.inode = file.inode;
  record.size = file.size;
  record.modified = file.modified;
  record.hasCreated = file.created.has_value();
  record.created = file.created.value_or(0);
  // An offset means nothing without the time it belongs to, so it counts only when both are
  // present.
  record.hasCreatedOffset = file.created && file.createdOffset;
  record.createdOffset = static_cast<std::int16_t>(file.createdOffset.value_or(0));
  record.unreadChange = file.unreadChange;
  record.mediaType = file.mediaType;
  record.mime = mimeNumber(file.mime);
}

void LibraryRecords::place(std::uint32_t number, std::uint32_t root, std::string_view path) {
  const std::uint32_t at = append(path);
  Record& record = records[number];
  if (record.pathSize != 0) untidy_ = true;
  record.root = root;
  record.path = at;
  record.pathSize = static_cast<std::uint32_t>(path.size());
}

// The record stays in its slot, marked dead, so the numbers of the others hold until tidy().
// Dropping the tables keeps a look-up from still finding it.
void LibraryRecords::remove(std::uint32_t number) {
  records[number].live = false;
  stale();
  untidy_ = true;
}

Asset LibraryRecords::asset(const Record& record) const {
  const auto mediaType = static_cast<MediaType>(record.mediaType);
  Asset asset;
  asset.localIdentifier = id(record);
  asset.mediaType = mediaType;
  // Without a creation date the modification time stands in, and the offset below then stays
  // empty, since it describes only a real creation date.
  asset.creationDate = dateOf(createdOrModified(record));
  asset.modificationDate = dateOf(record.modified);
  asset.creationOffset = createdOffset(record);
  asset.resources.push_back(
      AssetResource{mediaType == MediaType::video ? ResourceType::video : ResourceType::photo,
                    std::string(fileNameOf(path(record))), mimes[record.mime], record.size});
  return asset;
}

AssetSummary LibraryRecords::summary(const Record& record) const {
  return AssetSummary{id(record),
                      static_cast<MediaType>(record.mediaType),
                      dateOf(createdOrModified(record)),
                      dateOf(record.modified),
                      path(record),
                      mimes[record.mime],
                      record.size,
                      roots[record.root],
                      createdOffset(record)};
}

// The row's text fields view this object's text, roots and mimes, so the row must be used before
// anything is appended or tidied.
IndexedFile LibraryRecords::row(const Record& record) const {
  return IndexedFile{id(record),          roots[record.root],
                     path(record),        record.device,
                     record.inode,        record.size,
                     record.modified,     record.hasCreated ? std::optional(record.created) : std::nullopt,
                     record.mediaType,    mimes[record.mime],
                     record.unreadChange, createdOffset(record)};
}

void LibraryRecords::indexPaths() {
  if (pathsReady_) return;
  byPath_.assign(roots.size(), {});
  std::vector<std::size_t> perRoot(roots.size(), 0);
  // Counting the live records of each root first lets each table reserve its size once instead of
  // rehashing as it fills.
  for (const Record& record : records) perRoot[record.root] += record.live ? 1 : 0;
  for (std::size_t root = 0; root < roots.size(); ++root) byPath_[root].reserve(perRoot[root]);
  // From the last, so that of two records with one path the later one is found, as when loaded one by one.
  for (std::size_t n = records.size(); n-- > 0;)
    if (records[n].live) byPath_[records[n].root].emplace(path(records[n]), static_cast<std::uint32_t>(n));
  pathsReady_ = true;
}

std::optional<std::uint32_t> LibraryRecords::findPath(std::uint32_t root, std::string_view path) {
  indexPaths();
  // Naming a new root does not drop the tables, so a root added since they were built has a number
  // past their end; no record can lie in it yet.
  if (root >= byPath_.size()) return std::nullopt;
  const auto found = byPath_[root].find(path);
  if (found == byPath_[root].end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint32_t> LibraryRecords::findId(std::string_view id) {
  if (!idsReady_) {
    byId_.clear();
    byId_.reserve(records.size());
    for (std::size_t n = records.size(); n-- > 0;)
      if (records[n].live) byId_.emplace(this->id(records[n]), static_cast<std::uint32_t>(n));
    idsReady_ = true;
  }
  const auto found = byId_.find(id);
  if (found == byId_.end()) return std::nullopt;
  return found->second;
}

// The pointer leads into the vector of records, so adding a record or tidying ends its validity.
const LibraryRecords::Record* LibraryRecords::findInRoots(std::string_view id,
                                                          const std::vector<std::string>& scanned) {
  const std::optional<std::uint32_t> found = findId(id);
  if (!found) return nullptr;
  const Record& record = records[*found];
  return std::find(scanned.begin(), scanned.end(), roots[record.root]) != scanned.end() ? &record : nullptr;
}

// `seen` needs an entry for each record. `unmatched` points into `found.files`, which must
// therefore outlive the result. No text is appended here, so the path table built by the first
// look-up serves the whole loop.
LibraryRecords::Matched LibraryRecords::match(const FoundFiles& found,
                                              const std::vector<std::uint32_t>& rootNumbers,
                                              std::vector<std::uint8_t>& seen) {
  Matched matched;
  for (const FoundFile& file : found.files) {
    const std::optional<std::uint32_t> known = findPath(rootNumbers[file.root], found.path(file));
    if (!known) {
      matched.unmatched.push_back(&file);
      continue;
    }
    Record& record = records[*known];
    seen[*known] = 1;
    ++matched.files;
    // Both comparisons must come before the fields are overwritten. A file with a new inode but
    // the same size and time is relocated; if its size changed too, it is listed as edited only.
    const bool edited = record.size != file.size || record.modified != file.modified;
    const bool relocated = record.device != file.device || record.inode != file.inode;
    record.device = file.device;
    record.inode = file.inode;
    record.size = file.size;
    record.modified = file.modified;
    if (edited)
      matched.edited.push_back(*known);
    else if (relocated)
      matched.relocated.push_back(*known);
  }
  return matched;
}

void LibraryRecords::sortNewestFirst(std::vector<std::uint32_t>& numbers) const {
  std::vector<std::uint32_t> rank(roots.size());  // of each root among the roots in name order
  {
    std::vector<std::uint32_t> byName(roots.size());
    for (std::uint32_t n = 0; n < byName.size(); ++n) byName[n] = n;
    std::sort(byName.begin(), byName.end(),
              [this](std::uint32_t a, std::uint32_t b) { return roots[a] < roots[b]; });
    // Inverts the sorted list so that a root's number gives its rank: roots {"/b", "/a"} sort to
    // byName {1, 0}, hence rank {1, 0}. Ties on date then compare two integers instead of two root
    // names.
    for (std::uint32_t place = 0; place < byName.size(); ++place) rank[byName[place]] = place;
  }
  // Dates beside the numbers, where most comparisons are decided.
  std::vector<std::pair<std::int64_t, std::uint32_t>> order;
  order.reserve(numbers.size());
  for (const std::uint32_t n : numbers) order.emplace_back(createdOrModified(records[n]), n);
  std::sort(order.begin(), order.end(), [this, &rank](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    const Record& recordA = records[a.second];
    const Record& recordB = records[b.second];
    if (recordA.root != recordB.root) return rank[recordA.root] < rank[recordB.root];
    return path(recordA) < path(recordB);
  });
  for (std::size_t place = 0; place < order.size(); ++place) numbers[place] = order[place].second;
}

void LibraryRecords::tidy() {
  if (!untidy_) return;
  std::vector<Record> kept;
  kept.reserve(records.size());
  std::string keptText;
  keptText.reserve(text.size());
  // Each record is copied because its offsets are rewritten while the old text is still being
  // read. With the text "A", "old", "new.jpg" run together, a moved record has its path at 4; the
  // new text is "Anew.jpg" and the path lies at 1.
  for (Record record : records) {
    if (!record.live) continue;
    // Both views are taken before either offset changes, as they are found through those offsets.
    const std::string_view id = this->id(record), path = this->path(record);
    record.id = static_cast<std::uint32_t>(keptText.size());
    keptText += id;
    record.path = static_cast<std::uint32_t>(keptText.size());
    keptText += path;
    kept.push_back(record);
  }
  records = std::move(kept);
  text = std::move(keptText);
  stale();
  untidy_ = false;
}

// Returns an offset, not a pointer, so that records stay right when the text moves to a larger
// buffer.
std::uint32_t LibraryRecords::append(std::string_view bytes) {
  const auto at = static_cast<std::uint32_t>(text.size());
  text += bytes;
  stale();
  return at;
}

// Values are only added at the end, so a number once given keeps its meaning, even across tidy().
std::uint32_t LibraryRecords::intern(std::vector<std::string>& values, std::string_view value) {
  // The last one first: rows mostly repeat the one before.
  for (std::size_t n = values.size(); n-- > 0;)
    if (values[n] == value) return static_cast<std::uint32_t>(n);
  values.emplace_back(value);
  return static_cast<std::uint32_t>(values.size() - 1);
}

void LibraryRecords::stale() {
  // Tables not marked ready are already empty, so loading many rows in a run costs just these
  // tests for each append.
  if (pathsReady_) byPath_.clear();
  if (idsReady_) byId_.clear();
  pathsReady_ = idsReady_ = false;
}

}  // namespace lumisafe
