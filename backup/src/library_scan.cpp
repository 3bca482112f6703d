#include "backup/folder_library.hpp"

#include "folder_walk.hpp"
#include "library_index.hpp"
#include "library_records.hpp"
#include "media_helper.hpp"
#include "media_type.hpp"
#include "uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

MediaDate creationTime(const std::filesystem::path& file, MediaType mediaType) {
  return mediaHelper().creationTime(file, mediaType);
}

// The file's status-change time, which every write, truncation, rename or change of permissions moves on: a
// file that could not be read is tried again only once it has, so a broken file costs a rescan one stat.
// Never 0, which means "read".
std::int64_t changeTime(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return -1;
  const std::int64_t time =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return time != 0 ? time : -1;
}

// A date read from a file, with the change time it had just before, kept while the date is unreadable.
struct DateRead {
  MediaDate date;
  std::int64_t changed = 0;
};

DateRead readDate(const std::filesystem::path& file, MediaType mediaType) {
  const std::int64_t changed = changeTime(file);
  return {creationTime(file, mediaType), changed};
}

std::string_view fileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A file whose date is read again: one that changed in place (the same asset with a new modification time,
// so a new key and a new backup), or one that could not be read for it before.
struct Edited {
  std::uint32_t number;
  std::filesystem::path path;
  MediaType mediaType;
  std::int64_t unreadChange = 0;  // not 0: unchanged in size and time, but its date could not be read then
  std::optional<DateRead> read;   // none: still as it was when it could not be read
};

void takeDate(LibraryRecords::Record& record, const DateRead& read) {
  record.hasCreated = read.date.time.has_value();
  record.created = read.date.time.value_or(0);
  record.hasCreatedOffset = read.date.time && read.date.offsetMinutes;
  record.createdOffset = static_cast<std::int16_t>(read.date.offsetMinutes.value_or(0));
  record.unreadChange = read.date.unread ? read.changed : 0;
}

// A file without a record: new, or moved here from a place it left in this scan.
struct Arrival {
  const FoundFile* file;
  std::string mime;
  MediaType mediaType = MediaType::unknown;
  std::optional<std::uint32_t> moved;  // the record of the file before it moved
  std::optional<DateRead> date;        // read for a new file
  std::int64_t unreadChange = 0;       // of a moved one whose date could not be read: its change time now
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
  ScanCount counting(*this);
  std::unique_lock lock(mutex_);
  if (roots.empty()) {  // nothing to read, nor to load the index for
    lastScan_ = {};
    return;
  }
  FoundFiles found;
  if (records_) {
    const std::size_t expected = records_->records.size();
    lock.unlock();
    found = walkFolders(roots, excluded, expected, &found_);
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
    found = walkFolders(roots, excluded, expected, &found_);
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
  auto reread = [&records, &edited](std::uint32_t number, std::int64_t unreadChange) {
    const LibraryRecords::Record& record = records.records[number];
    edited.push_back({number, std::filesystem::path(records.roots[record.root]) / records.path(record),
                      static_cast<MediaType>(record.mediaType), unreadChange});
  };
  for (const std::uint32_t number : matched.edited) reread(number, 0);
  // Dates that could not be read before are looked at again: only these few, and read once their file
  // changed. A file only replaced by a copy of the same size and time (a new inode) holds what it held: it is
  // not read, but its change time is taken, or it would be read at every scan.
  std::vector<std::uint8_t> copied;
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> recopied;
  for (const std::uint32_t number : changed) {
    if (records.records[number].unreadChange == 0) continue;
    copied.resize(seen.size(), 0);
    copied[number] = 1;
    const LibraryRecords::Record& record = records.records[number];
    recopied.emplace_back(number, std::filesystem::path(records.roots[record.root]) / records.path(record));
  }
  for (std::uint32_t n = 0; n < seen.size(); ++n)
    if (seen[n] && records.records[n].unreadChange != 0 && (copied.empty() || !copied[n]))
      reread(n, records.records[n].unreadChange);
  if (!matched.edited.empty() && edited.size() > matched.edited.size()) {
    // An edited file that was also unread is read once, as edited.
    std::sort(edited.begin(), edited.end(), [](const Edited& a, const Edited& b) {
      return std::pair(a.number, a.unreadChange != 0) < std::pair(b.number, b.unreadChange != 0);
    });
    edited.erase(std::unique(edited.begin(), edited.end(),
                             [](const Edited& a, const Edited& b) { return a.number == b.number; }),
                 edited.end());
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
  toRead_ = static_cast<std::int64_t>(edited.size() + matched.unmatched.size());
  if (options_.readingDates) options_.readingDates();
  for (Edited& file : edited) {
    if (file.unreadChange == 0 || changeTime(file.path) != file.unreadChange)
      file.read = readDate(file.path, file.mediaType);
    ++read_;
  }
  std::vector<std::int64_t> recopiedChange;
  for (const auto& [number, path] : recopied) recopiedChange.push_back(changeTime(path));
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
    ++read_;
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
      // Moving a file changes neither what it holds nor who may read it.
      if (records.records[*arrival.moved].unreadChange != 0) arrival.unreadChange = changeTime(absolute);
    } else {
      arrival.date = readDate(absolute, arrival.mediaType);
    }
    arrivals.push_back(std::move(arrival));
  }
  lock.lock();

  for (std::size_t n = 0; n < recopied.size(); ++n)
    records.records[recopied[n].first].unreadChange = recopiedChange[n];
  for (const Edited& file : edited) {
    if (!file.read) continue;
    ++stats.parsed;
    takeDate(records.records[file.number], *file.read);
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
      seen.resize(records.records.size(), 0);
    }
    if (arrival.date) {
      takeDate(records.records[n], *arrival.date);
      ++stats.parsed;
    }
    if (arrival.unreadChange != 0) records.records[n].unreadChange = arrival.unreadChange;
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
