#pragma once

#include "server/clock.hpp"
#include "server/object_store.hpp"
#include "server/photo_index.hpp"
#include "server/running_hashes.hpp"
#include "server/upload_area.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumisafe::server {

class Storage;

// What a chunk says about itself and the file it belongs to (its "X-" headers, already checked).
struct ChunkHeaders {
  std::uint64_t total = 0;
  std::uint64_t offset = 0;
  std::string name;
  std::string mime;
  std::int64_t taken = 0;
  std::optional<int> takenOffset;  // minutes east of UTC
  std::string device;
};

struct ProbeAnswer {
  bool exists = false;
  std::uint64_t offset = 0;
};

enum class ChunkOutcome {
  Stored,       // more chunks to come; `offset` is where the next one starts
  Completed,    // the whole file arrived, matched its hash and is stored
  WrongOffset,  // the chunk does not start where the stored part ends; `offset` is where it ends
  Invalid,      // the chunk contradicts itself or the file; `problem` says how
  NoSpace,      // the account's quota or the disk would be exceeded
  Mismatch,     // the file's content does not have the hash it was sent under; the upload was discarded
  Failed,       // the disk refused
};

struct ChunkResult {
  ChunkOutcome outcome = ChunkOutcome::Failed;
  std::uint64_t offset = 0;
  std::string problem;
};

// How much room an account and the disk have.
struct SpaceRules {
  std::uint64_t quota = 0;               // bytes per account; 0 means no limit
  std::uint64_t keepFree = 256ull << 20;  // never fill the disk beyond this
  // Bytes available to the hub on its disk; none when unknown (then only the quota applies).
  std::function<std::optional<std::uint64_t>()> freeSpace;
};

// The resumable upload: probe, chunks, completion with the hash check, and removal.
class Uploads {
 public:
  Uploads(Storage& db, const PhotoIndex& index, const ObjectStore& store, UploadArea& area, SpaceRules space,
          Clock clock)
      : db_(db), index_(index), store_(store), area_(area), space_(std::move(space)), clock_(std::move(clock)) {}

  ProbeAnswer probe(std::int64_t account, const std::string& sha);
  ChunkResult chunk(std::int64_t account, const std::string& sha, const ChunkHeaders& headers, std::string_view body);
  // Removes the account's photo (and thumbnail) and any partial upload of it; false when there was neither.
  bool remove(std::int64_t account, const std::string& sha);
  const SpaceRules& space() const { return space_; }

 private:
  std::optional<PartialUpload> resumable(std::int64_t account, const std::string& sha) const;
  bool roomFor(std::int64_t account, const std::string& sha, const ChunkHeaders& headers) const;
  ChunkResult complete(std::int64_t account, const std::string& sha, const ChunkHeaders& headers);

  Storage& db_;
  const PhotoIndex& index_;
  const ObjectStore& store_;
  UploadArea& area_;
  SpaceRules space_;
  Clock clock_;
  RunningHashes hashes_;
};

}  // namespace lumisafe::server
