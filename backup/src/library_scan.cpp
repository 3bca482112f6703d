#include "backup/folder_library.hpp"

#include "folder_walk.hpp"
#include "library_index.hpp"
#include "library_records.hpp"
#include "media_helper.hpp"
#include "media_type.hpp"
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
  return mediaHelper().creationTime(file, mediaType);
}

std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file that changed in place: the same asset with a new modification time, so a new key and a new backup.
struct Edited {
  std::uint32_t number;
  std::filesystem::path path;
  MediaType mediaType;
  std::optional<std::int64_t> created;
};

// A file without a record: new, or moved here from a place it left in this scan.
struct Arrival {
  const FoundFile* file;
  std::string mime;
  MediaType mediaType = MediaType::unknown;
  std::optional<std::uint32_t> moved;  // the record of the file before it moved
  std::optional<std::int64_t> created;
};

}  // namespace

void FolderLibrary::scan(
    const std::function<void(const LibraryRecords&, const std::vector<std::uint32_t>&)>& use) {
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
  FoundFiles found;
  if (records_) {
    const std::size_t expected = records_->records.size();
    lock.unlock();
    found = walkFolders(roots, excluded, expected);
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
    found = walkFolders(roots, excluded, expected);
  }
  LibraryRecords& records = *records_;

  std::vector<std::uint32_t> rootNumbers;
  for (const std::string& root : roots) rootNumbers.push_back(records.rootNumber(root));
  std::vector<bool> scanned(records.roots.size(), false);
  for (const std::uint32_t root : rootNumbers) scanned[root] = true;

  ScanStats stats;
  std::vector<std::uint8_t> seen(records.records.size(), 0);
  LibraryRecords::Matched matched = records.match(found, rootNumbers, seen);
  stats.files = matched.files;
  std::vector<std::uint32_t> changed = std::move(matched.relocated);  // records to write
  std::vector<Edited> edited;
  for (const std::uint32_t number : matched.edited) {
    const LibraryRecords::Record& record = records.records[number];
    edited.push_back({number, std::filesystem::path(records.roots[record.root]) / records.path(record),
                      static_cast<MediaType>(record.mediaType)});
  }

  // Dates are read from the files without the lock; only this scan changes the records meanwhile.
  std::map<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>, std::uint32_t> departed;
  if (!matched.unmatched.empty()) {
    for (std::uint32_t n = 0; n < seen.size(); ++n) {
      const LibraryRecords::Record& record = records.records[n];
      if (record.live && scanned[record.root] && !seen[n])
        departed.emplace(std::tuple{record.device, record.inode, record.size, record.modified}, n);
    }
  }
  lock.unlock();
  if (options_.readingDates) options_.readingDates();
  for (Edited& file : edited) file.created = creationTime(file.path, file.mediaType);
  std::vector<Arrival> arrivals;
  // In path order, so that which of two look-alike files takes a moved identifier does not depend on the
  // walk.
  std::vector<const FoundFile*>& unmatched = matched.unmatched;
  std::sort(unmatched.begin(), unmatched.end(), [&roots, &found](const FoundFile* a, const FoundFile* b) {
    return std::pair(std::string_view(roots[a->root]), found.path(*a)) <
           std::pair(std::string_view(roots[b->root]), found.path(*b));
  });
  // A file that left its place in this scan and shows up elsewhere with the same device, inode, size and
  // modification time was moved or renamed: it keeps its identifier.
  for (const FoundFile* file : unmatched) {
    const std::string_view path = found.path(*file);
    const std::filesystem::path absolute = std::filesystem::path(roots[file->root]) / path;
    Arrival arrival{file,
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
  lock.lock();

  for (const Edited& file : edited) {
    LibraryRecords::Record& record = records.records[file.number];
    record.hasCreated = file.created.has_value();
    record.created = file.created.value_or(0);
    ++stats.parsed;
    changed.push_back(file.number);
  }
  for (const Arrival& arrival : arrivals) {
    const FoundFile* file = arrival.file;
    ++stats.files;
    std::uint32_t n = 0;
    if (arrival.moved) {
      n = *arrival.moved;
    } else {
      n = records.add(newUuid() + "/L0/001");
      records.records[n].hasCreated = arrival.created.has_value();
      records.records[n].created = arrival.created.value_or(0);
      seen.resize(records.records.size(), 0);
      ++stats.parsed;
    }
    records.place(n, rootNumbers[file->root], found.path(*file));
    LibraryRecords::Record& record = records.records[n];
    record.device = file->device;
    record.inode = file->inode;
    record.size = file->size;
    record.modified = file->modified;
    record.mediaType = static_cast<int>(arrival.mediaType);
    record.mime = records.mimeNumber(arrival.mime);
    seen[n] = 1;
    changed.push_back(n);
  }

  std::vector<std::uint32_t> removed;
  std::vector<std::uint32_t> listed;
  listed.reserve(stats.files);
  for (std::uint32_t n = 0; n < records.records.size(); ++n) {
    const LibraryRecords::Record& record = records.records[n];
    if (!record.live || !scanned[record.root])
      continue;  // those of other roots are kept for when they return
    (seen[n] ? listed : removed).push_back(n);
  }
  {
    std::vector<IndexedFile> rows;
    rows.reserve(changed.size());
    for (const std::uint32_t n : changed) rows.push_back(records.row(records.records[n]));
    std::vector<std::string_view> gone;
    gone.reserve(removed.size());
    for (const std::uint32_t n : removed) gone.push_back(records.id(records.records[n]));
    index_->apply(rows, gone);
  }
  for (const std::uint32_t n : removed) records.remove(n);
  lastScan_ = stats;

  records.sortNewestFirst(listed);
  use(records, listed);
  records.tidy();
}

}  // namespace lumisafe
