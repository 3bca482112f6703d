#include "server/running_hashes.hpp"

#include <algorithm>

namespace lumisafe::server {
namespace {

// Uploads abandoned half-way would otherwise keep their entries for ever.
constexpr std::size_t kMostRunning = 256;

}  // namespace

void RunningHashes::add(std::int64_t account, const std::string& sha, std::uint64_t offset, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const Key key{account, sha};
  auto found = running_.find(key);
  if (offset == 0) {
    if (found != running_.end()) running_.erase(found);
    if (running_.size() >= kMostRunning) {
      running_.erase(std::min_element(running_.begin(), running_.end(),
                                      [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
    }
    found = running_.emplace(key, Running{}).first;
  } else if (found == running_.end() || found->second.size != offset) {
    if (found != running_.end()) running_.erase(found);
    return;
  }
  found->second.hash.update(bytes);
  found->second.size += bytes.size();
  found->second.used = ++uses_;
}

std::optional<std::string> RunningHashes::finish(std::int64_t account, const std::string& sha, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  auto found = running_.find({account, sha});
  if (found == running_.end()) return std::nullopt;
  std::optional<std::string> hex;
  if (found->second.size == size) hex = found->second.hash.finish();
  running_.erase(found);
  if (hex && hex->empty()) return std::nullopt;
  return hex;
}

void RunningHashes::drop(std::int64_t account, const std::string& sha) {
  std::lock_guard lock(mutex_);
  running_.erase({account, sha});
}

}  // namespace lumisafe::server
