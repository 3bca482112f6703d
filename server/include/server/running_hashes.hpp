#pragma once

#include "common/content_hash.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumisafe::server {

// Which bytes a partial file holds, as far as its metadata tells: any write to it, by this hub or by
// another one sharing the folder, changes the modification time or the size.
struct FileStamp {
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
// None when the file is not there.
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

// The SHA-256 of each upload's bytes so far, fed chunk by chunk as they are written, so that completing
// a large video does not read it all back. Only a hash that saw every byte from the start in order is
// used; anything else (a restart of the hub, a cut-back file, a chunk written by another hub sharing the
// upload folder) leaves the completion to hash the file.
class RunningHashes {
 public:
  // Adds a chunk written at `offset`; `before` and `after` are the partial file's stamps around the write.
  // A chunk at 0 starts afresh; one anywhere else must continue exactly where the hash stands, on a file
  // nobody else wrote since, or the hash is dropped.
  void add(std::int64_t account, const std::string& sha, std::uint64_t offset, std::string_view bytes,
           const std::optional<FileStamp>& before, const std::optional<FileStamp>& after);
  // The finished hash when it covers exactly `size` bytes of the file as it is now (`now`); the entry is
  // removed either way.
  std::optional<std::string> finish(std::int64_t account, const std::string& sha, std::uint64_t size,
                                    const std::optional<FileStamp>& now);
  void drop(std::int64_t account, const std::string& sha);

 private:
  struct Running {
    Sha256 hash;
    std::uint64_t size = 0;
    std::optional<FileStamp> stamp;  // the file's, after this hub's last write
    std::uint64_t used = 0;  // for forgetting the least recently used first
  };
  using Key = std::pair<std::int64_t, std::string>;

  std::mutex mutex_;
  std::map<Key, Running> running_;
  std::uint64_t uses_ = 0;
};

}  // namespace lumisafe::server
