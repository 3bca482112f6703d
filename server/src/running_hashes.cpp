/*
 * Hashes uploads while their chunks arrive, so that a digest is at hand without reading the file
 * back. add() carries a hash on only while chunks come in order and the file's stamp is the one
 * the last chunk left; finish() gives the digest out once. An entry that was lost or does not fit
 * yields no digest, which means "unknown" and not "wrong". All entries share one mutex.
 */
#include "server/running_hashes.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace lumisafe::server {
namespace {

// Uploads abandoned half-way would otherwise keep their entries for ever.
constexpr std::size_t kMostRunning = 256;

}  // namespace

// Any failure of stat, not only a missing file, gives no stamp.
std::optional<FileStamp> stampOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(info.st_size)};
}

// With 100 bytes hashed so far, a chunk at offset 100 goes on; one at 50 or 150, or a changed
// stamp, drops the entry, and only a chunk at offset 0 starts a new one.
void RunningHashes::add(std::int64_t account, const std::string& sha, std::uint64_t offset, std::string_view bytes,
                        const std::optional<FileStamp>& before, const std::optional<FileStamp>& after) {
  std::lock_guard lock(mutex_);
  const Key key{account, sha};
  auto found = running_.find(key);
  if (offset == 0) {
    if (found != running_.end()) running_.erase(found);
    // At the cap the entry fed longest ago makes room; this upload's own old entry is already gone
    // and does not count.
    if (running_.size() >= kMostRunning) {
      running_.erase(std::min_element(running_.begin(), running_.end(),
                                      [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    }
    found = running_.emplace(key, Running{}).first;
  } else if (found == running_.end() || found->second.size != offset || !before || found->second.stamp != before) {
    if (found != running_.end()) running_.erase(found);
    return;
  }
  found->second.hash.update(bytes);
  found->second.size += bytes.size();
  found->second.stamp = after;
  found->second.used = ++uses_;
  // Without a stamp the next chunk could not be checked against the file.
  if (!after) running_.erase(found);
}

std::optional<std::string> RunningHashes::finish(std::int64_t account, const std::string& sha, std::uint64_t size,
                                                 const std::optional<FileStamp>& now) {
  std::lock_guard lock(mutex_);
  auto found = running_.find({account, sha});
  if (found == running_.end()) return std::nullopt;
  std::optional<std::string> hex;
  if (found->second.size == size && now && found->second.stamp == now) hex = found->second.hash.finish();
  // The entry goes whether it matched or not, so a second call finds nothing.
  running_.erase(found);
  if (hex && hex->empty()) return std::nullopt;
  return hex;
}

void RunningHashes::drop(std::int64_t account, const std::string& sha) {
  std::lock_guard lock(mutex_);
  running_.erase({account, sha});
}

}  // namespace lumisafe::server
