#pragma once

#include "common/file_descriptor.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

// What an account has sent so far of one file.
struct PartialUpload {
  std::uint64_t total = 0;  // the size the client announced
  std::uint64_t size = 0;   // bytes received: where the next chunk must start
  std::filesystem::path file;
};

enum class WriteOutcome { Ok, NoSpace, Failed };

// Files being uploaded, one folder per account, one file per content hash named "<hash>-<total>".
// Partial files of one account are never visible to another, not even their offsets.
class UploadArea {
 public:
  explicit UploadArea(std::filesystem::path root) : root_(std::move(root)) {}

  // Every step of one upload (offset check, write, completion) happens under this lock, so two uploads of
  // the same file by one account take turns and can never interleave their chunks. Locks are striped:
  // unrelated uploads rarely share one.
  std::mutex& lockFor(std::int64_t account, const std::string& sha);

  std::optional<PartialUpload> find(std::int64_t account, const std::string& sha) const;
  // Writes `bytes` at `offset` of the partial file for this total, creating it at offset 0. On failure the
  // file is cut back to `offset`, so a half-written chunk is never counted as received.
  WriteOutcome write(std::int64_t account, const std::string& sha, std::uint64_t total, std::uint64_t offset,
                     std::string_view bytes) const;
  bool discard(std::int64_t account, const std::string& sha) const;
  // Bytes the account's other partial uploads hold on disk.
  std::uint64_t bytesBesides(std::int64_t account, const std::string& sha) const;
  // Removes partial files untouched since `before` (file time); returns how many. Takes each file's lock.
  int sweep(std::filesystem::file_time_type before);

 private:
  std::filesystem::path folderOf(std::int64_t account) const { return root_ / std::to_string(account); }

  std::filesystem::path root_;
  std::array<std::mutex, 64> stripes_;
};

}  // namespace lumisafe::server
