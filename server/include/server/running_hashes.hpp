#pragma once

#include "common/content_hash.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumisafe::server {

// The SHA-256 of each upload's bytes so far, fed chunk by chunk as they are written, so that completing
// a large video does not read it all back. Only a hash that saw every byte from the start in order is
// used; anything else (a restart of the hub, a cut-back file) leaves the completion to hash the file.
class RunningHashes {
 public:
  // Adds a chunk written at `offset`. A chunk at 0 starts afresh; one anywhere else must continue exactly
  // where the hash stands, or the hash is dropped.
  void add(std::int64_t account, const std::string& sha, std::uint64_t offset, std::string_view bytes);
  // The finished hash when it covers exactly `size` bytes; the entry is removed either way.
  std::optional<std::string> finish(std::int64_t account, const std::string& sha, std::uint64_t size);
  void drop(std::int64_t account, const std::string& sha);

 private:
  struct Running {
    Sha256 hash;
    std::uint64_t size = 0;
    std::uint64_t used = 0;  // for forgetting the least recently used first
  };
  using Key = std::pair<std::int64_t, std::string>;

  std::mutex mutex_;
  std::map<Key, Running> running_;
  std::uint64_t uses_ = 0;
};

}  // namespace lumisafe::server
