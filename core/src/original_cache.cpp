#include "original_cache.hpp"

#include "common/content_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <vector>

namespace lumisafe {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMostBound = std::uint64_t{2} << 30;
// A dropped connection is usually gone by the next request.
constexpr int kAttemptsPerPiece = 3;
constexpr std::string_view kPartMark = ".part-";

std::atomic<std::uint64_t> partCounter{0};

DataAnswer fetchPiece(const HubClient& hub, const std::string& sha, std::int64_t first, std::int64_t last) {
  const HeaderMap range{{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}};
  DataAnswer answer;
  for (int attempt = 0; attempt < kAttemptsPerPiece && answer.status == 0; ++attempt)
    answer = hub.data("GET", "/v1/photos/" + sha, range);
  return answer;
}

FileDescriptor openCached(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // The modification time marks the last use, which eviction goes by.
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return file;
}

}  // namespace

OriginalCache::OriginalCache(fs::path root) : root_(std::move(root)) {}

fs::path OriginalCache::folderOf(const std::string& account) const {
  return root_ / sha256Hex(account);
}

std::uint64_t OriginalCache::bound() const {
  if (bound_) return *bound_;
  struct statvfs info {};
  if (::statvfs(root_.c_str(), &info) != 0) return kMostBound;
  const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  return std::min(kMostBound, free / 10);
}

void OriginalCache::setBound(std::optional<std::uint64_t> bytes) {
  bound_ = bytes;
}

std::optional<FileDescriptor> OriginalCache::open(const HubClient& hub, const std::string& account,
                                                  const std::string& sha) {
  if (!isContentHash(sha) || account.empty()) return std::nullopt;
  const fs::path folder = folderOf(account);
  {
    std::lock_guard lock(mutex_);
    dropOtherAccounts(folder);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    if (FileDescriptor file = openCached(folder / sha)) return file;
  }
  if (!download(hub, sha, folder)) return std::nullopt;
  std::lock_guard lock(mutex_);
  FileDescriptor file = openCached(folder / sha);
  if (!file) return std::nullopt;
  keepWithinBound(folder, sha);
  return file;
}

// Pieces are asked for until the hub sends a shorter one or says the range is past the end, so no size need
// be known beforehand; the hash decides whether what came is the original.
bool OriginalCache::download(const HubClient& hub, const std::string& sha, const fs::path& folder) const {
  const fs::path part = folder / (sha + std::string(kPartMark) + std::to_string(::getpid()) + "-" +
                                  std::to_string(++partCounter));
  FileDescriptor file(::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return false;
  Sha256 hash;
  std::int64_t length = 0;
  bool whole = false;
  bool ok = true;
  const auto piece = static_cast<std::int64_t>(piece_);
  while (ok && !whole) {
    const DataAnswer answer = fetchPiece(hub, sha, length, length + piece - 1);
    const auto size = static_cast<std::int64_t>(answer.bytes.size());
    switch (answer.status) {
      case 206:
        ok = size > 0 && size <= piece;
        whole = size < piece;
        break;
      case 200:
        // A hub that ignores Range sends the whole file at once; usable only as the first answer.
        ok = length == 0;
        whole = true;
        break;
      case 416:
        // The previous piece ended exactly at the end of the file.
        ok = length > 0;
        whole = true;
        continue;
      default:
        ok = false;
        continue;
    }
    if (!ok || !writeAllAt(file.get(), answer.bytes, static_cast<std::uint64_t>(length))) {
      ok = false;
      break;
    }
    hash.update(answer.bytes);
    length += size;
  }
  // Flushed before it is named, so a crash cannot leave a named original without its content.
  ok = ok && hash.finish() == sha && ::fsync(file.get()) == 0 && file.close();
  if (ok) {
    std::lock_guard lock(mutex_);
    ok = ::rename(part.c_str(), (folder / sha).c_str()) == 0;
  }
  if (!ok) ::unlink(part.c_str());
  return ok;
}

void OriginalCache::keepWithinBound(const fs::path& folder, const std::string& inUse) const {
  struct Entry {
    fs::path path;
    struct timespec used;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    total += size;
    // A file being downloaded counts towards the bound but is not this thread's to remove.
    const std::string name = it->path().filename().string();
    if (name == inUse || name.find(kPartMark) != std::string::npos) continue;
    entries.push_back({it->path(), info.st_mtim, size});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
  });
  const std::uint64_t most = bound();
  for (const Entry& entry : entries) {
    if (total <= most) break;
    if (::unlink(entry.path.c_str()) == 0) total -= entry.size;
  }
}

void OriginalCache::dropOtherAccounts(const fs::path& keep) const {
  std::error_code error;
  for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->path() != keep) fs::remove_all(it->path(), ignored);
  }
}

void OriginalCache::clear() {
  std::lock_guard lock(mutex_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

}  // namespace lumisafe
