/*
 * Answers questions about the media files under a set of folders from records in memory, which are
 * filled from an index on disk when first needed. A lookup takes the current roots before locking
 * the mutex, finds the record under the lock and copies out what it needs. Stamps, pictures and
 * video checks touch the file itself only after the lock is released, so slow disk work does not
 * hold up other lookups. Scan progress goes through atomics and needs no lock.
 */
#include "backup/folder_library.hpp"

#include "library_index.hpp"
#include "library_records.hpp"
#include "media_helper.hpp"

#include <algorithm>
#include <system_error>

namespace lumisafe {
namespace {

// Roots as absolute, normal paths, without those that lie inside another root (their files would be listed
// twice).
std::vector<std::string> normalRoots(const std::vector<std::filesystem::path>& given) {
  std::vector<std::string> roots;
  for (const auto& root : given) {
    std::error_code error;
    // Fails for a path that does not exist, so such a root drops out without an error.
    const std::filesystem::path canonical = std::filesystem::canonical(root, error);
    if (!error && std::filesystem::is_directory(canonical, error)) roots.push_back(canonical.string());
  }
  // A folder sorts before whatever lies inside it, so one pass that looks back at the kept roots
  // is enough.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::vector<std::string> outer;
  for (const auto& root : roots) {
    // Compares with all the kept roots, not just the last: "/a-b" sorts between "/a" and "/a/c".
    // The slash test keeps "/photos2" beside "/photos", as its character at 7 is '2'; a root of
    // "/" already ends with the slash.
    const bool inside = std::any_of(outer.begin(), outer.end(), [&root](const std::string& other) {
      return root.starts_with(other) && (other.ends_with('/') || root[other.size()] == '/');
    });
    if (!inside) outer.push_back(root);
  }
  return outer;
}

}  // namespace

struct FolderLibrary::Located {
  SourceFile file;
  MediaType mediaType = MediaType::unknown;
};

FolderLibrary::FolderLibrary(FolderLibraryOptions options) : options_(std::move(options)) {}

FolderLibrary::~FolderLibrary() = default;

void FolderLibrary::openIndex() {
  if (!index_) index_ = std::make_unique<LibraryIndex>(options_.index);
}

// Fills a new set of records aside and puts it in place only when its paths are indexed. An empty
// index still leaves records_ set, so ensureLoaded does not load again.
void FolderLibrary::load(std::size_t expected) {
  openIndex();
  auto records = std::make_unique<LibraryRecords>();
  records->records.reserve(expected);
  index_->load([&records](const IndexedFile& file) { records->add(file); });
  records->indexPaths();
  records_ = std::move(records);
}

// Call with mutex_ held, as the lookups do: it may replace records_.
void FolderLibrary::ensureLoaded() {
  if (records_) return;
  openIndex();
  load(index_->sizeHint());
}

std::vector<std::string> FolderLibrary::currentRoots() const {
  return options_.roots ? normalRoots(options_.roots()) : std::vector<std::string>{};
}

// The counters are cleared before the flag goes up, so that scanProgress does not show the last
// scan's numbers as this one's.
FolderLibrary::ScanCount::ScanCount(FolderLibrary& library) : library(library) {
  library.found_ = 0;
  library.toRead_ = 0;
  library.read_ = 0;
  library.scanning_ = true;
}

// Lowers the flag on every way out of the scope, exceptions included.
FolderLibrary::ScanCount::~ScanCount() {
  library.scanning_ = false;
}

ScanProgress FolderLibrary::scanProgress() const {
  if (!scanning_.load()) return {};
  return {true, found_.load(), toRead_.load(), read_.load()};
}

std::vector<Asset> FolderLibrary::fetchAssets() {
  std::vector<Asset> assets;
  // The listed numbers are positions in records.records.
  scan([&assets](const LibraryRecords& records, const std::vector<std::uint32_t>& listed) {
    assets.reserve(listed.size());
    for (const std::uint32_t n : listed) assets.push_back(records.asset(records.records[n]));
  });
  return assets;
}

void FolderLibrary::listAssets(const std::function<void(std::size_t)>& count,
                               const std::function<void(const AssetSummary&)>& visit) {
  bool counted = false;
  scan([&](const LibraryRecords& records, const std::vector<std::uint32_t>& listed) {
    count(listed.size());
    counted = true;
    for (const std::uint32_t n : listed) visit(records.summary(records.records[n]));
  });
  // The caller hears a count even when scan never calls back.
  if (!counted) count(0);
}

// Returns copies, because the record belongs to records_ and may be gone once the lock is
// released.
std::optional<FolderLibrary::Located> FolderLibrary::locate(const std::string& localIdentifier) {
  const std::vector<std::string> roots = currentRoots();
  std::lock_guard lock(mutex_);
  ensureLoaded();
  const LibraryRecords::Record* record = records_->findInRoots(localIdentifier, roots);
  if (!record) return std::nullopt;
  return Located{SourceFile{std::filesystem::path(records_->roots[record->root]) / records_->path(*record),
                            record->size, record->modified},
                 static_cast<MediaType>(record->mediaType)};
}

std::optional<Asset> FolderLibrary::asset(const std::string& localIdentifier) {
  const std::vector<std::string> roots = currentRoots();
  std::lock_guard lock(mutex_);
  ensureLoaded();
  const LibraryRecords::Record* record = records_->findInRoots(localIdentifier, roots);
  if (!record) return std::nullopt;
  // Built while the lock is held, as the record pointer is good only until records_ is replaced.
  return records_->asset(*record);
}

// The identifier alone picks the file; the resource plays no part.
std::optional<SourceFile> FolderLibrary::sourceFile(const Asset& asset, const AssetResource&) {
  std::optional<Located> located = locate(asset.localIdentifier);
  if (!located) return std::nullopt;
  return std::move(located->file);
}

std::optional<FileStamp> FolderLibrary::stamp(const Asset& asset) {
  std::optional<Located> located = locate(asset.localIdentifier);
  if (!located) return std::nullopt;
  // The record gives only the path; the stamp is taken from the file as it is now.
  return fileStamp(located->file.path);
}

// Looks up all the assets under one lock, then stamps the files without it. Answers keep the order
// of the assets, with none for an asset that has no record in the roots.
std::vector<std::optional<FileStamp>> FolderLibrary::stamps(const std::vector<Asset>& assets) {
  const std::vector<std::string> roots = currentRoots();
  std::vector<std::string> files(assets.size());
  {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    for (std::size_t n = 0; n < assets.size(); ++n) {
      const LibraryRecords::Record* record = records_->findInRoots(assets[n].localIdentifier, roots);
      if (record) files[n] = records_->roots[record->root] + "/" + std::string(records_->path(*record));
    }
  }
  std::vector<std::optional<FileStamp>> all(assets.size());
  for (std::size_t n = 0; n < assets.size(); ++n) {
    if (!files[n].empty()) all[n] = fileStamp(files[n]);
  }
  return all;
}

std::optional<std::string> FolderLibrary::picture(const Asset& asset, const PictureRequest& request) {
  std::optional<Located> located = locate(asset.localIdentifier);
  if (!located) return std::nullopt;
  return mediaHelper().picture(located->file.path, located->mediaType, request);
}

std::optional<std::filesystem::path> FolderLibrary::videoFile(const Asset& asset) {
  std::optional<Located> located = locate(asset.localIdentifier);
  if (!located || located->mediaType != MediaType::video) return std::nullopt;
  std::error_code error;
  // The record may outlive its file, so the disk is asked before the path is handed out.
  if (!std::filesystem::is_regular_file(located->file.path, error)) return std::nullopt;
  return located->file.path;
}

bool FolderLibrary::indexError() const {
  std::lock_guard lock(mutex_);
  // No index is open before the first load, which does not count as an error.
  return index_ && index_->failed();
}

ScanStats FolderLibrary::lastScan() const {
  std::lock_guard lock(mutex_);
  return lastScan_;
}

}  // namespace lumisafe
