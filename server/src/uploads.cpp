#include "server/uploads.hpp"

#include "common/content_hash.hpp"
#include "common/file_descriptor.hpp"
#include "server/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace lumisafe::server {

std::optional<PartialUpload> Uploads::resumable(std::int64_t account, const std::string& sha) const {
  std::optional<PartialUpload> partial = area_.find(account, sha);
  if (partial && partial->size >= partial->total) {
    // Every byte arrived but the hub stopped before storing the file. Reporting the full size would let
    // the client count the file as stored; asking again for the last byte brings the completion back.
    const FileDescriptor handle(::open(partial->file.c_str(), O_WRONLY | O_CLOEXEC));
    if (partial->total == 0 || !handle ||
        ::ftruncate(handle.get(), static_cast<off_t>(partial->total - 1)) != 0) {
      area_.discard(account, sha);
      return std::nullopt;
    }
    partial->size = partial->total - 1;
  }
  return partial;
}

ProbeAnswer Uploads::probe(std::int64_t account, const std::string& sha) {
  std::lock_guard lock(area_.lockFor(account, sha));
  const std::unique_ptr<UploadLock> shared = db_.lockUpload(account, sha);
  if (auto photo = index_.find(account, sha)) return {true, static_cast<std::uint64_t>(photo->size)};
  if (auto partial = resumable(account, sha)) return {false, partial->size};
  return {false, 0};
}

bool Uploads::roomFor(std::int64_t account, const std::string& sha, const ChunkHeaders& headers) const {
  if (space_.quota > 0) {
    const auto stored = static_cast<std::uint64_t>(index_.totals(account).bytes);
    if (stored + area_.bytesBesides(account, sha) + headers.total > space_.quota) return false;
  }
  if (space_.freeSpace) {
    if (auto free = space_.freeSpace(); free && *free < (headers.total - headers.offset) + space_.keepFree)
      return false;
  }
  return true;
}

ChunkResult Uploads::chunk(std::int64_t account, const std::string& sha, const ChunkHeaders& headers,
                           std::string_view body) {
  std::lock_guard lock(area_.lockFor(account, sha));
  const std::unique_ptr<UploadLock> shared = db_.lockUpload(account, sha);
  if (auto photo = index_.find(account, sha)) {
    // Already complete: point the client at the end, so it stops sending.
    if (static_cast<std::uint64_t>(photo->size) != headers.total)
      return {ChunkOutcome::Invalid, 0, "X-Total не совпадает с размером сохранённого файла"};
    return {ChunkOutcome::WrongOffset, headers.total};
  }
  std::optional<PartialUpload> partial = resumable(account, sha);
  if (partial && partial->total != headers.total) {
    // The content behind one hash has one size; a different total means the earlier attempt was wrong.
    // Start over rather than mix the two.
    area_.discard(account, sha);
    hashes_.drop(account, sha);
    partial.reset();
  }
  const std::uint64_t received = partial ? partial->size : 0;
  if (headers.offset != received) return {ChunkOutcome::WrongOffset, received};
  if (body.empty()) return {ChunkOutcome::Invalid, received, "Пустой кусок"};
  if (body.size() > headers.total - headers.offset)
    return {ChunkOutcome::Invalid, received, "Кусок выходит за X-Total"};
  if (!roomFor(account, sha, headers)) return {ChunkOutcome::NoSpace, received};

  const std::optional<FileStamp> before = partial ? stampOf(partial->file) : std::nullopt;
  switch (area_.write(account, sha, headers.total, headers.offset, body)) {
    case WriteOutcome::Ok: {
      const std::optional<PartialUpload> written = area_.find(account, sha);
      hashes_.add(account, sha, headers.offset, body, before, written ? stampOf(written->file) : std::nullopt);
      break;
    }
    case WriteOutcome::NoSpace:
      return {ChunkOutcome::NoSpace, received};
    case WriteOutcome::Failed:
      return {ChunkOutcome::Failed, received};
  }
  const std::uint64_t now = headers.offset + body.size();
  if (now < headers.total) return {ChunkOutcome::Stored, now};
  return complete(account, sha, headers);
}

ChunkResult Uploads::complete(std::int64_t account, const std::string& sha, const ChunkHeaders& headers) {
  const std::optional<PartialUpload> partial = area_.find(account, sha);
  if (!partial || partial->size != headers.total) return {ChunkOutcome::Failed, partial ? partial->size : 0};
  {
    const FileDescriptor handle(::open(partial->file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle || ::fsync(handle.get()) != 0) return {ChunkOutcome::Failed, partial->size};
  }
  // The hash is the file's name everywhere: a file that does not match it is never stored.
  std::optional<std::string> actual = hashes_.finish(account, sha, partial->size, stampOf(partial->file));
  if (!actual) actual = contentHash(partial->file);
  if (actual != sha) {
    area_.discard(account, sha);
    return {ChunkOutcome::Mismatch, 0};
  }
  const Photo photo{sha,
                    headers.name,
                    headers.mime,
                    headers.taken,
                    static_cast<std::int64_t>(headers.total),
                    headers.device,
                    clock_(),
                    headers.takenOffset};
  // Inside a write transaction, so that removing the last holder of this content, here or by the
  // operator's command in another process, cannot delete the file between its adoption and the new row.
  if (!db_.addPhoto(account, photo, [&] { return store_.adopt(partial->file, sha); }))
    return {ChunkOutcome::Failed, partial->size};
  return {ChunkOutcome::Completed, headers.total};
}

bool Uploads::remove(std::int64_t account, const std::string& sha) {
  std::lock_guard lock(area_.lockFor(account, sha));
  const std::unique_ptr<UploadLock> shared = db_.lockUpload(account, sha);
  hashes_.drop(account, sha);
  const bool hadPartial = area_.discard(account, sha);
  switch (db_.removePhoto(account, sha, [&] { store_.remove(sha); })) {
    case PhotoRemoval::Removed:
      return true;
    case PhotoRemoval::Absent:
      return hadPartial;
    case PhotoRemoval::Failed:
      break;
  }
  return false;
}

}  // namespace lumisafe::server
