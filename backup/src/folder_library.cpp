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
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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

std::string fileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

Asset assetOf(const IndexedFile& file) {
  const auto mediaType = static_cast<MediaType>(file.mediaType);
  Asset asset;
  asset.localIdentifier = file.id;
  asset.mediaType = mediaType;
  asset.creationDate = dateOf(file.created.value_or(file.modified));
  asset.modificationDate = dateOf(file.modified);
  asset.resources.push_back(
      AssetResource{mediaType == MediaType::video ? ResourceType::video : ResourceType::photo,
                    fileNameOf(file.path), file.mime});
  return asset;
}

std::string pathKey(const std::string& root, const std::string& path) {
  return root + '\0' + path;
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

// The index as this process knows it, and the scan that brings it up to date.
class FolderLibrary::State {
 public:
  std::unordered_map<std::string, IndexedFile> byId;
  std::unordered_map<std::string, std::string> byPath;  // pathKey -> id

  void put(IndexedFile file) {
    byPath[pathKey(file.root, file.path)] = file.id;
    std::string id = file.id;
    byId.insert_or_assign(std::move(id), std::move(file));
  }
  void erase(const std::string& id) {
    auto found = byId.find(id);
    if (found == byId.end()) return;
    auto path = byPath.find(pathKey(found->second.root, found->second.path));
    if (path != byPath.end() && path->second == id) byPath.erase(path);
    byId.erase(found);
  }
};

struct FolderLibrary::Located {
  ListedFile file;
  MediaType mediaType = MediaType::unknown;
};

FolderLibrary::FolderLibrary(FolderLibraryOptions options)
    : options_(std::move(options)),
      index_(std::make_unique<LibraryIndex>(options_.index)),
      state_(std::make_unique<State>()) {
  for (IndexedFile& file : index_->load()) state_->put(std::move(file));
}

FolderLibrary::~FolderLibrary() = default;

std::vector<std::string> FolderLibrary::currentRoots() const {
  return options_.roots ? normalRoots(options_.roots()) : std::vector<std::string>{};
}

std::vector<Asset> FolderLibrary::fetchAssets() {
  const std::vector<std::string> roots = currentRoots();
  std::vector<std::filesystem::path> excluded;
  for (const auto& folder : options_.excluded) {
    std::error_code error;
    excluded.push_back(std::filesystem::weakly_canonical(folder, error));
  }

  std::lock_guard lock(mutex_);
  State& state = *state_;
  ScanStats stats;
  std::vector<IndexedFile> changed;
  std::unordered_set<std::string> seen;
  std::vector<std::pair<std::string, FoundFile>> unmatched;  // root, file

  for (const std::string& root : roots) {
    walkFolder(root, excluded, [&](FoundFile&& found) {
      auto known = state.byPath.find(pathKey(root, found.path));
      if (known == state.byPath.end()) {
        unmatched.emplace_back(root, std::move(found));
        return;
      }
      IndexedFile& file = state.byId.at(known->second);
      seen.insert(file.id);
      ++stats.files;
      if (file.size == found.size && file.modified == found.modified) {
        if (file.device != found.device || file.inode != found.inode) {
          file.device = found.device;
          file.inode = found.inode;
          changed.push_back(file);
        }
        return;
      }
      // Edited in place: the same asset with a new modification time, so a new key and a new backup.
      file.device = found.device;
      file.inode = found.inode;
      file.size = found.size;
      file.modified = found.modified;
      file.created =
          creationTime(std::filesystem::path(root) / file.path, static_cast<MediaType>(file.mediaType));
      ++stats.parsed;
      changed.push_back(file);
    });
  }

  if (!unmatched.empty()) {
    // A file that left its place in this scan and shows up elsewhere with the same device, inode, size and
    // modification time was moved or renamed: it keeps its identifier.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>, std::string> departed;
    for (const auto& [id, file] : state.byId) {
      const bool scanned = std::find(roots.begin(), roots.end(), file.root) != roots.end();
      if (scanned && !seen.contains(id))
        departed.emplace(std::tuple{file.device, file.inode, file.size, file.modified}, id);
    }
    for (auto& [root, found] : unmatched) {
      const std::filesystem::path absolute = std::filesystem::path(root) / found.path;
      const std::string mime = guessMimeType(fileNameOf(found.path), [&absolute] { return head(absolute); });
      const MediaType mediaType = mediaTypeOf(mime);
      if (mediaType == MediaType::unknown) continue;
      ++stats.files;
      IndexedFile file;
      auto moved = departed.find(std::tuple{found.device, found.inode, found.size, found.modified});
      if (moved != departed.end()) {
        file = state.byId.at(moved->second);
        state.erase(file.id);
        departed.erase(moved);
      } else {
        file.id = newUuid() + "/L0/001";
        file.created = creationTime(absolute, mediaType);
        ++stats.parsed;
      }
      file.root = root;
      file.path = std::move(found.path);
      file.device = found.device;
      file.inode = found.inode;
      file.size = found.size;
      file.modified = found.modified;
      file.mediaType = static_cast<int>(mediaType);
      file.mime = mime;
      seen.insert(file.id);
      state.put(file);
      changed.push_back(std::move(file));
    }
  }

  std::vector<std::string> removed;
  std::vector<const IndexedFile*> listed;
  for (const auto& [id, file] : state.byId) {
    if (std::find(roots.begin(), roots.end(), file.root) == roots.end())
      continue;  // kept for when it returns
    if (seen.contains(id))
      listed.push_back(&file);
    else
      removed.push_back(id);
  }
  for (const std::string& id : removed) state.erase(id);
  index_->apply(changed, removed);
  lastScan_ = stats;

  // Newest first; files of the same moment in path order, so the order is the same on every fetch.
  std::sort(listed.begin(), listed.end(), [](const IndexedFile* a, const IndexedFile* b) {
    const std::int64_t createdA = a->created.value_or(a->modified);
    const std::int64_t createdB = b->created.value_or(b->modified);
    if (createdA != createdB) return createdA > createdB;
    return std::tie(a->root, a->path) < std::tie(b->root, b->path);
  });
  std::vector<Asset> assets;
  assets.reserve(listed.size());
  for (const IndexedFile* file : listed) assets.push_back(assetOf(*file));
  return assets;
}

std::optional<FolderLibrary::Located> FolderLibrary::locate(const std::string& localIdentifier) {
  const std::vector<std::string> roots = currentRoots();
  std::lock_guard lock(mutex_);
  auto found = state_->byId.find(localIdentifier);
  if (found == state_->byId.end()) return std::nullopt;
  const IndexedFile& file = found->second;
  if (std::find(roots.begin(), roots.end(), file.root) == roots.end()) return std::nullopt;
  return Located{ListedFile{std::filesystem::path(file.root) / file.path, file.size, file.modified},
                 static_cast<MediaType>(file.mediaType)};
}

std::optional<Asset> FolderLibrary::asset(const std::string& localIdentifier) {
  const std::vector<std::string> roots = currentRoots();
  std::lock_guard lock(mutex_);
  auto found = state_->byId.find(localIdentifier);
  if (found == state_->byId.end()) return std::nullopt;
  if (std::find(roots.begin(), roots.end(), found->second.root) == roots.end()) return std::nullopt;
  return assetOf(found->second);
}

bool FolderLibrary::exportResource(const Asset& asset, const AssetResource&, const std::filesystem::path& to,
                                   const ExportObserver& observer) {
  std::optional<Located> located = locate(asset.localIdentifier);
  return located && exportFile(located->file, to, observer);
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

ScanStats FolderLibrary::lastScan() const {
  std::lock_guard lock(mutex_);
  return lastScan_;
}

}  // namespace lumisafe
