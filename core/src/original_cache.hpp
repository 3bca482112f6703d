#pragma once

#include "common/file_descriptor.hpp"
#include "hub/hub_client.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace lumisafe {

// Originals fetched from the hub, kept as files so that none is ever held whole in memory. Each account has
// its own folder, and only the signed-in account's folder is kept; the whole cache stays within a bound,
// the least recently used going first.
class OriginalCache {
 public:
  explicit OriginalCache(std::filesystem::path root);

  // The original, open for reading: from the cache, or brought from the hub in Range pieces and named only
  // once its SHA-256 is `sha`. The descriptor stays readable even if the file is evicted meanwhile. None when
  // the hub has no such file, the bytes came wrong, or the disk refused them.
  std::optional<FileDescriptor> open(const HubClient& hub, const std::string& account,
                                     const std::string& sha);

  // Empties the cache (at sign-out).
  void clear();

  // The bound in bytes: min(2 GiB, a tenth of the free space) unless set.
  std::uint64_t bound() const;
  void setBound(std::optional<std::uint64_t> bytes);
  void setPiece(std::size_t bytes) { piece_ = bytes; }

  // The account's folder (named by a hash, so no login ever becomes a path).
  std::filesystem::path folderOf(const std::string& account) const;

 private:
  bool download(const HubClient& hub, const std::string& sha, const std::filesystem::path& folder) const;
  void keepWithinBound(const std::filesystem::path& folder, const std::string& inUse) const;
  void dropOtherAccounts(const std::filesystem::path& keep) const;

  const std::filesystem::path root_;
  std::optional<std::uint64_t> bound_;
  std::size_t piece_ = 4u << 20;
  mutable std::mutex mutex_;  // guards naming, eviction and clearing; downloads run outside it
};

}  // namespace lumisafe
