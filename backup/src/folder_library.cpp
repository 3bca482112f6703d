#include "backup/folder_library.hpp"

#include "file_export.hpp"
#include "folder_walk.hpp"
#include "library_index.hpp"
#include "media_dates.hpp"
#include "media_type.hpp"
#include "picture_renderer.hpp"
#include "uuid.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

namespace lumisafe {
namespace {

Date dateOf(std::int64_t nanoseconds) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanoseconds)));
}

MediaType mediaTypeOf(const std::string& mime) {
  if (mime.starts_with("video/")) return MediaType::video;
  if (mime.starts_with("image/")) return MediaType::image;
  return MediaType::unknown;
}

// The first bytes of a file, for a type the name leaves uncertain.
std::string head(const std::filesystem::path& file) {
  std::string bytes(4096, '\0');
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

std::optional<std::int64_t> creationTime(const std::filesystem::path& file, MediaType mediaType) {
  return mediaType == MediaType::video ? videoCreationTime(file) : imageCreationTime(file);
}

// Threads for a walk: reading file attributes scales with cores, a few are plenty.
unsigned walkThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Open addressing over record numbers, for lookups by a key the records hold. Rebuilt whole rather than
// edited: the records change rarely, and only during a scan.
class RecordTable {
 public:
  void reset(std::size_t records) {
    std::size_t capacity = 16;
    while (capacity < records * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    ready_ = true;
  }
  void stale() {
    slots_ = {};
    ready_ = false;
  }
  bool ready() const { return ready_; }
  void insert(std::size_t hash, std::uint32_t record) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = record + 1;
  }
  template <class Matches>
  std::optional<std::uint32_t> find(std::size_t hash, const Matches& matches) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask)
      if (matches(slots_[slot] - 1)) return slots_[slot] - 1;
    return std::nullopt;
  }

 private:
  std::vector<std::uint32_t> slots_;  // a record's number plus one; 0 is free
  bool ready_ = false;
};

std::size_t textHash(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

std::size_t pathHash(std::uint32_t root, std::string_view path) {
  return textHash(path) ^ (root * 0x9E3779B97F4A7C15ull);
}

// Roots as absolute, normal paths, without those that lie inside another root (their files would be listed
// twice).
std::vector<std::string> normalRoots(const std::vector<std::filesystem::path>& given) {
  std::vector<std::string> roots;
  for (const auto& root : given) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(root, error);
    if (!error && std::filesystem::is_directory(canonical, error)) roots.push_back(canonical.string());
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<std::string> outer;
  for (const auto& root : roots) {
    const bool inside = std::any_of(outer.begin(), outer.end(), [&root](const std::string& other) {
      return root.starts_with(other) && (other.ends_with('/') || root[other.size()] == '/');
    });
    if (!inside) outer.push_back(root);
  }
  return outer;
}

}  // namespace

// The index as this process knows it: one record an asset, their identifiers and paths in one text, roots
// and types each kept once. A hundred thousand assets are a few large blocks rather than many small ones.
class FolderLibrary::State {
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
    bool live = true;  // false once removed, until the records are compacted
  };

  // What matching one thread's found files gave.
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

  std::uint32_t rootNumber(std::string_view root) { return intern(roots, root); }
  std::uint32_t mimeNumber(std::string_view mime) { return intern(mimes, mime); }

  // A new record with this identifier, and nothing else set.
  std::uint32_t add(std::string_view id) {
    Record record;
    record.id = append(id);
    record.idSize = static_cast<std::uint32_t>(id.size());
    records.push_back(record);
    paths_.stale();
    ids_.stale();
    return static_cast<std::uint32_t>(records.size() - 1);
  }
  void add(const IndexedFile& file) {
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
    record.mediaType = file.mediaType;
    record.mime = mimeNumber(file.mime);
  }
  // Gives a record its place: a new one its first, a moved one another, leaving the old path's text unused.
  void place(std::uint32_t number, std::uint32_t root, std::string_view path) {
    const std::uint32_t at = append(path);
    Record& record = records[number];
    if (record.pathSize != 0) untidy_ = true;
    record.root = root;
    record.path = at;
    record.pathSize = static_cast<std::uint32_t>(path.size());
    paths_.stale();
  }
  void remove(std::uint32_t number) {
    records[number].live = false;
    paths_.stale();
    ids_.stale();
    untidy_ = true;
  }

  Asset asset(const Record& record) const {
    const auto mediaType = static_cast<MediaType>(record.mediaType);
    Asset asset;
    asset.localIdentifier = id(record);
    asset.mediaType = mediaType;
    asset.creationDate = dateOf(createdOrModified(record));
    asset.modificationDate = dateOf(record.modified);
    asset.resources.push_back(
        AssetResource{mediaType == MediaType::video ? ResourceType::video : ResourceType::photo,
                      std::string(fileNameOf(path(record))), mimes[record.mime], record.size});
    return asset;
  }

  IndexedFile row(const Record& record) const {
    return IndexedFile{id(record),       roots[record.root],
                       path(record),     record.device,
                       record.inode,     record.size,
                       record.modified,  record.hasCreated ? std::optional(record.created) : std::nullopt,
                       record.mediaType, mimes[record.mime]};
  }

  void indexPaths() {
    if (paths_.ready()) return;
    paths_.reset(records.size());
    // From the last, so that of two records with one path the later one is found, as when loaded one by one.
    for (std::size_t n = records.size(); n-- > 0;)
      if (records[n].live)
        paths_.insert(pathHash(records[n].root, path(records[n])), static_cast<std::uint32_t>(n));
  }
  std::optional<std::uint32_t> findPath(std::uint32_t root, std::string_view path) const {
    return paths_.find(pathHash(root, path), [&](std::uint32_t n) {
      return records[n].root == root && this->path(records[n]) == path;
    });
  }
  std::optional<std::uint32_t> findId(std::string_view id) {
    if (!ids_.ready()) {
      ids_.reset(records.size());
      for (std::size_t n = records.size(); n-- > 0;)
        if (records[n].live) ids_.insert(textHash(this->id(records[n])), static_cast<std::uint32_t>(n));
    }
    return ids_.find(textHash(id), [&](std::uint32_t n) { return this->id(records[n]) == id; });
  }
  // The record of an asset in one of `scanned`, or none: an asset whose root is no longer named is gone.
  const Record* findInRoots(std::string_view id, const std::vector<std::string>& scanned) {
    const std::optional<std::uint32_t> found = findId(id);
    if (!found) return nullptr;
    const Record& record = records[*found];
    return std::find(scanned.begin(), scanned.end(), roots[record.root]) != scanned.end() ? &record : nullptr;
  }

  // Matches found files to their records by path and takes in their size, modification time, device and
  // inode. Threads may match at once, each its own list: no two lists hold one path, so no two threads one
  // record.
  void match(const FoundFiles& list, const std::vector<std::uint32_t>& rootNumbers,
             std::vector<std::uint8_t>& seen, Matched& matched) {
    for (const FoundFile& file : list.files) {
      const std::optional<std::uint32_t> known = findPath(rootNumbers[file.root], list.path(file));
      if (!known) {
        matched.unmatched.push_back(&file);
        continue;
      }
      Record& record = records[*known];
      seen[*known] = 1;
      ++matched.files;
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
  }

  // Newest first; records of the same moment in root and path order, so the order is the same on every fetch.
  void sortNewestFirst(std::vector<std::uint32_t>& numbers) const {
    std::vector<std::uint32_t> rank(roots.size());  // of each root among the roots in name order
    {
      std::vector<std::uint32_t> byName(roots.size());
      for (std::uint32_t n = 0; n < byName.size(); ++n) byName[n] = n;
      std::sort(byName.begin(), byName.end(),
                [this](std::uint32_t a, std::uint32_t b) { return roots[a] < roots[b]; });
      for (std::uint32_t place = 0; place < byName.size(); ++place) rank[byName[place]] = place;
    }
    // Sorted with the dates beside the numbers, so that comparing mostly reads neither records nor text.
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

  // Drops removed records and text no record uses any more.
  void tidy() {
    if (!untidy_) return;
    std::vector<Record> kept;
    kept.reserve(records.size());
    std::string keptText;
    keptText.reserve(text.size());
    for (Record record : records) {
      if (!record.live) continue;
      const std::string_view id = this->id(record), path = this->path(record);
      record.id = static_cast<std::uint32_t>(keptText.size());
      keptText += id;
      record.path = static_cast<std::uint32_t>(keptText.size());
      keptText += path;
      kept.push_back(record);
    }
    records = std::move(kept);
    text = std::move(keptText);
    paths_.stale();
    ids_.stale();
    untidy_ = false;
  }

 private:
  std::uint32_t append(std::string_view bytes) {
    const auto at = static_cast<std::uint32_t>(text.size());
    text += bytes;
    return at;
  }
  static std::uint32_t intern(std::vector<std::string>& values, std::string_view value) {
    // The last one first: rows mostly repeat the one before.
    for (std::size_t n = values.size(); n-- > 0;)
      if (values[n] == value) return static_cast<std::uint32_t>(n);
    values.emplace_back(value);
    return static_cast<std::uint32_t>(values.size() - 1);
  }

  RecordTable paths_;
  RecordTable ids_;
  bool untidy_ = false;
};

struct FolderLibrary::Located {
  ListedFile file;
  MediaType mediaType = MediaType::unknown;
};

FolderLibrary::FolderLibrary(FolderLibraryOptions options) : options_(std::move(options)) {}

FolderLibrary::~FolderLibrary() = default;

void FolderLibrary::openIndex() {
  if (!index_) index_ = std::make_unique<LibraryIndex>(options_.index);
}

void FolderLibrary::load(std::size_t expected) {
  openIndex();
  auto state = std::make_unique<State>();
  // Room made once rather than grown: each growth copies everything and touches fresh memory.
  state->records.reserve(expected);
  state->text.reserve(expected * 96);
  index_->load([&state](const IndexedFile& file) { state->add(file); });
  state->indexPaths();
  state_ = std::move(state);
}

std::vector<std::string> FolderLibrary::currentRoots() const {
  return options_.roots ? normalRoots(options_.roots()) : std::vector<std::string>{};
}

std::vector<Asset> FolderLibrary::fetchAssets() {
  std::vector<Asset> assets;
  scan([&assets](const State& state, const std::vector<std::uint32_t>& listed) {
    assets.reserve(listed.size());
    for (const std::uint32_t n : listed) assets.push_back(state.asset(state.records[n]));
  });
  return assets;
}

void FolderLibrary::listAssets(const std::function<void(std::size_t)>& count,
                               const std::function<void(const AssetSummary&)>& visit) {
  bool counted = false;
  scan([&](const State& state, const std::vector<std::uint32_t>& listed) {
    count(listed.size());
    counted = true;
    for (const std::uint32_t n : listed) {
      const State::Record& record = state.records[n];
      visit(AssetSummary{state.id(record), static_cast<MediaType>(record.mediaType),
                         dateOf(state.createdOrModified(record)), dateOf(record.modified), state.path(record),
                         state.mimes[record.mime], record.size});
    }
  });
  if (!counted) count(0);
}

void FolderLibrary::scan(const std::function<void(const State&, const std::vector<std::uint32_t>&)>& use) {
  const std::vector<std::string> roots = currentRoots();
  std::vector<std::filesystem::path> excluded;
  for (const auto& folder : options_.excluded) {
    std::error_code error;
    excluded.push_back(std::filesystem::weakly_canonical(folder, error));
  }

  // One scan at a time; the lock on the records is let go while the disk is read, so that pictures and
  // exports of assets already known are served meanwhile.
  std::lock_guard scanning(scanMutex_);
  std::unique_lock lock(mutex_);
  if (roots.empty()) {  // nothing to read, nor to load the index for
    lastScan_ = {};
    return;
  }
  std::vector<FoundFiles> found;
  if (state_) {
    const std::size_t expected = state_->records.size();
    lock.unlock();
    found = walkFolders(roots, excluded, walkThreads(), expected);
    lock.lock();
  } else {
    // The index is read beside the walk: one is SQLite's work, the other mostly the kernel's.
    std::optional<std::jthread> loading;
    openIndex();
    const std::size_t expected = index_->sizeHint();
    try {
      loading.emplace([this, expected] { load(expected); });
    } catch (const std::system_error&) {
      load(expected);
    }
    found = walkFolders(roots, excluded, walkThreads(), expected);
  }
  State& state = *state_;
  state.indexPaths();

  std::vector<std::uint32_t> rootNumbers;
  for (const std::string& root : roots) rootNumbers.push_back(state.rootNumber(root));
  std::vector<bool> scanned(state.roots.size(), false);
  for (const std::uint32_t root : rootNumbers) scanned[root] = true;

  ScanStats stats;
  std::vector<std::uint8_t> seen(state.records.size(), 0);
  std::vector<std::uint32_t> changed;  // records to write
  std::vector<std::pair<const FoundFiles*, const FoundFile*>> unmatched;
  struct Edited {
    std::uint32_t number;
    std::filesystem::path path;
    MediaType mediaType;
    std::optional<std::int64_t> created;
  };
  std::vector<Edited> edited;
  struct Arrival {
    const FoundFiles* list;
    const FoundFile* file;
    std::string mime;
    MediaType mediaType = MediaType::unknown;
    std::optional<std::uint32_t> moved;  // the record of the file before it moved
    std::optional<std::int64_t> created;
  };

  // Each walking thread's files are matched on a thread of their own.
  std::vector<State::Matched> matched(found.size());
  {
    std::vector<std::jthread> helpers;
    for (std::size_t n = 1; n < found.size(); ++n) {
      if (found[n].files.empty()) continue;
      try {
        helpers.emplace_back([&, n] { state.match(found[n], rootNumbers, seen, matched[n]); });
      } catch (const std::system_error&) {
        state.match(found[n], rootNumbers, seen, matched[n]);
      }
    }
    state.match(found[0], rootNumbers, seen, matched[0]);
  }
  for (std::size_t n = 0; n < found.size(); ++n) {
    stats.files += matched[n].files;
    changed.insert(changed.end(), matched[n].relocated.begin(), matched[n].relocated.end());
    for (const FoundFile* file : matched[n].unmatched) unmatched.emplace_back(&found[n], file);
    for (const std::uint32_t number : matched[n].edited) {
      // Edited in place: the same asset with a new modification time, so a new key and a new backup.
      const State::Record& record = state.records[number];
      edited.push_back({number, std::filesystem::path(state.roots[record.root]) / state.path(record),
                        static_cast<MediaType>(record.mediaType)});
    }
  }

  // Dates are read from the files without the lock; only this scan changes the records meanwhile.
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>, std::uint32_t> departed;
  if (!unmatched.empty()) {
    for (std::uint32_t n = 0; n < seen.size(); ++n) {
      const State::Record& record = state.records[n];
      if (record.live && scanned[record.root] && !seen[n])
        departed.emplace(std::tuple{record.device, record.inode, record.size, record.modified}, n);
    }
  }
  lock.unlock();
  if (options_.readingDates) options_.readingDates();
  for (Edited& file : edited) file.created = creationTime(file.path, file.mediaType);
  std::vector<Arrival> arrivals;
  if (!unmatched.empty()) {
    // In path order, so that which of two look-alike files takes a moved identifier does not depend on the
    // walk.
    std::sort(unmatched.begin(), unmatched.end(), [&roots](const auto& a, const auto& b) {
      return std::pair(std::string_view(roots[a.second->root]), a.first->path(*a.second)) <
             std::pair(std::string_view(roots[b.second->root]), b.first->path(*b.second));
    });
    // A file that left its place in this scan and shows up elsewhere with the same device, inode, size and
    // modification time was moved or renamed: it keeps its identifier.
    for (const auto& [list, file] : unmatched) {
      const std::string_view path = list->path(*file);
      const std::filesystem::path absolute = std::filesystem::path(roots[file->root]) / path;
      Arrival arrival{list, file,
                      guessMimeType(std::string(fileNameOf(path)), [&absolute] { return head(absolute); })};
      arrival.mediaType = mediaTypeOf(arrival.mime);
      if (arrival.mediaType == MediaType::unknown) continue;
      auto moved = departed.find(std::tuple{file->device, file->inode, file->size, file->modified});
      if (moved != departed.end()) {
        arrival.moved = moved->second;
        departed.erase(moved);
      } else {
        arrival.created = creationTime(absolute, arrival.mediaType);
      }
      arrivals.push_back(std::move(arrival));
    }
  }
  lock.lock();

  for (const Edited& file : edited) {
    State::Record& record = state.records[file.number];
    record.hasCreated = file.created.has_value();
    record.created = file.created.value_or(0);
    ++stats.parsed;
    changed.push_back(file.number);
  }
  {
    for (const Arrival& arrival : arrivals) {
      const FoundFile* file = arrival.file;
      const std::string_view path = arrival.list->path(*file);
      const MediaType mediaType = arrival.mediaType;
      const std::string& mime = arrival.mime;
      ++stats.files;
      std::uint32_t n = 0;
      if (arrival.moved) {
        n = *arrival.moved;
      } else {
        n = state.add(newUuid() + "/L0/001");
        state.records[n].hasCreated = arrival.created.has_value();
        state.records[n].created = arrival.created.value_or(0);
        seen.resize(state.records.size(), 0);
        ++stats.parsed;
      }
      state.place(n, rootNumbers[file->root], path);
      State::Record& record = state.records[n];
      record.device = file->device;
      record.inode = file->inode;
      record.size = file->size;
      record.modified = file->modified;
      record.mediaType = static_cast<int>(mediaType);
      record.mime = state.mimeNumber(mime);
      seen[n] = 1;
      changed.push_back(n);
    }
  }

  std::vector<std::uint32_t> removed;
  std::vector<std::uint32_t> listed;
  listed.reserve(stats.files);
  for (std::uint32_t n = 0; n < state.records.size(); ++n) {
    const State::Record& record = state.records[n];
    if (!record.live || !scanned[record.root])
      continue;  // those of other roots are kept for when they return
    (seen[n] ? listed : removed).push_back(n);
  }
  {
    std::vector<IndexedFile> rows;
    rows.reserve(changed.size());
    for (const std::uint32_t n : changed) rows.push_back(state.row(state.records[n]));
    std::vector<std::string_view> gone;
    gone.reserve(removed.size());
    for (const std::uint32_t n : removed) gone.push_back(state.id(state.records[n]));
    index_->apply(rows, gone);
  }
  for (const std::uint32_t n : removed) state.remove(n);
  lastScan_ = stats;

  state.sortNewestFirst(listed);
  use(state, listed);
  state.tidy();
}

void FolderLibrary::ensureLoaded() {
  if (state_) return;
  openIndex();
  load(index_->sizeHint());
}

std::optional<FolderLibrary::Located> FolderLibrary::locate(const std::string& localIdentifier) {
  const std::vector<std::string> roots = currentRoots();
  std::lock_guard lock(mutex_);
  ensureLoaded();
  const State::Record* record = state_->findInRoots(localIdentifier, roots);
  if (!record) return std::nullopt;
  return Located{ListedFile{std::filesystem::path(state_->roots[record->root]) / state_->path(*record),
                            record->size, record->modified},
                 static_cast<MediaType>(record->mediaType)};
}

std::optional<Asset> FolderLibrary::asset(const std::string& localIdentifier) {
  const std::vector<std::string> roots = currentRoots();
  std::lock_guard lock(mutex_);
  ensureLoaded();
  const State::Record* record = state_->findInRoots(localIdentifier, roots);
  if (!record) return std::nullopt;
  return state_->asset(*record);
}

bool FolderLibrary::exportResource(const Asset& asset, const AssetResource& resource,
                                   const std::filesystem::path& to, const ExportObserver& observer) {
  return exportOutcome(asset, resource, to, observer) == ExportOutcome::exported;
}

ExportOutcome FolderLibrary::exportOutcome(const Asset& asset, const AssetResource&,
                                           const std::filesystem::path& to, const ExportObserver& observer) {
  std::optional<Located> located = locate(asset.localIdentifier);
  return located ? exportFile(located->file, to, observer) : ExportOutcome::unreadable;
}

std::optional<std::string> FolderLibrary::picture(const Asset& asset, const PictureRequest& request) {
  std::optional<Located> located = locate(asset.localIdentifier);
  if (!located) return std::nullopt;
  return renderPicture(located->file.path, located->mediaType, request);
}

std::optional<std::filesystem::path> FolderLibrary::videoFile(const Asset& asset) {
  std::optional<Located> located = locate(asset.localIdentifier);
  if (!located || located->mediaType != MediaType::video) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_regular_file(located->file.path, error)) return std::nullopt;
  return located->file.path;
}

bool FolderLibrary::indexError() const {
  std::lock_guard lock(mutex_);
  return index_ && index_->failed();
}

ScanStats FolderLibrary::lastScan() const {
  std::lock_guard lock(mutex_);
  return lastScan_;
}

}  // namespace lumisafe
